// The patmatch plug-in: wildcard components as regular expressions (each
// checked with musl's engine and the host C library's), expansion of words
// over FAT images made by mkfs.fat, mtools and sgdisk, and the "patmatch"
// command, run through the script engine.
// Before GoogleTest, which brings the host's <regex.h>.
#include <lumo/regex.h>

#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/script.h>
#include <lumo/wildcard.h>

#include <string>
#include <vector>

#include "commands/patmatch_internal.h"
#include "support/env_scope.h"
#include "support/fixture_set.h"
#include "support/image_disk.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"
#include "support/output_capture.h"
#include "support/regex_outcome.h"
#include "tests/support/heap_usage.h"

LUMO_EXTERN_C void lumo_mod_init_patmatch(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_patmatch(void);
LUMO_EXTERN_C void lumo_mod_init_fat(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fat(void);
LUMO_EXTERN_C void lumo_mod_init_guidslice(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_guidslice(void);

namespace {

using lumo::patmatch::component_regex;

std::string regex_of(const std::string &component) {
  char *re = component_regex(component.data(), component.size());
  std::string s = re ? re : "<none>";
  lumo_free(re);
  return s;
}

bool musl_matches(const std::string &pattern, const std::string &name) {
  lumo_regex_t re;
  EXPECT_EQ(lumo_regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NEWLINE | REG_NOSUB), 0)
      << pattern;
  bool yes = lumo_regexec(&re, name.c_str(), 0, nullptr, 0) == 0;
  lumo_regfree(&re);
  return yes;
}

TEST(WildcardPattern, ComponentsBecomeAnchoredExpressions) {
  const struct {
    const char *component;
    const char *regex;
  } cases[] = {
      {"*.cfg", "^.*\\.cfg$"},
      {"a***b", "^a.*b$"},
      {"?x", "^.x$"},
      {"a$b^c", "^a\\$b\\^c$"},
      {"(x)+{y}|@", "^\\(x\\)\\+\\{y\\}\\|@$"},
      // An escaped character is itself; a backslash at the end too.
      {"\\*\\@\\w", "^\\*@w$"},
      {"a\\", "^a\\\\$"},
      {"[a-c0-9]*", "^[a-c0-9].*$"},
      {"[!.]*", "^[^.].*$"},
      // Not bracket expressions: the brackets are themselves.
      {"[*", "^\\[.*$"},
      {"[]*", "^\\[\\].*$"},
      {"[a/b]*", "^\\[a/b\\].*$"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(regex_of(c.component), c.regex) << c.component;
  EXPECT_EQ(regex_of(std::string(lumo::patmatch::component_max, '*')), "^.*$");
  EXPECT_EQ(regex_of(std::string(lumo::patmatch::component_max + 1, '*')), "<none>");
}

// Each component's expression is matched by both engines; both must give
// the expected answer.
TEST(WildcardPattern, MatchesTheSameNamesInBothEngines) {
  const struct {
    const char *component;
    const char *name;
    bool match;
  } cases[] = {
      {"*.cfg", "lumo.cfg", true},
      {"*.cfg", ".cfg", true},
      {"*.cfg", "lumo.cfgx", false},
      {"*.cfg", "lumoxcfg", false},
      {"vmlinuz-*", "vmlinuz-6.1.0-13-amd64", true},
      {"vmlinuz-*", "initrd.img-6.1.0-13-amd64", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"?", "\xc3\xa9", true}, // one character of two bytes
      {"caf?.txt", "caf\xc3\xa9.txt", true},
      {"a$b*", "a$b.cfg", true},
      {"^x*", "^xy", true},
      {"a.b", "axb", false},
      {"a.b", "a.b", true},
      {"(x)*", "(x).txt", true},
      {"a+b", "aab", false},
      {"a+b", "a+b", true},
      {"a|b*", "a|bc", true},
      {"a|b*", "a", false},
      {"{a}*", "{a}", true},
      {"\\*x", "*x", true},
      {"\\*x", "ax", false},
      {"a\\", "a\\", true},
      {"a\\", "a", false},
      {"\\w*", "w1", true},
      {"\\w*", "1", false},
      {"[a-c]*", "b1", true},
      {"[a-c]*", "d1", false},
      {"[!a]*", "b", true},
      {"[!a]*", "a", false},
      {"[^a]", "b", true},
      {"[*", "[x", true},
      {"[]*", "[]x", true},
      {"**", "", true},
      {"*\\?", "what?", true},
      {"*\\?", "whatx", false},
  };
  for (const auto &c : cases) {
    std::string re = regex_of(c.component);
    SCOPED_TRACE(std::string(c.component) + " on " + c.name + " as " + re);
    EXPECT_EQ(musl_matches(re, c.name), c.match);
    RegexOutcome host = host_regex({re.c_str(), RX_EXTENDED | RX_NEWLINE, c.name});
    EXPECT_EQ(host.compile_error, 0);
    EXPECT_EQ(host.matched, c.match);
  }
}

// Forty stars against a name of 250 bytes that does not end as required:
// a backtracking matcher would try the ways to place the stars, far too
// many to finish.
TEST(WildcardPattern, ManyStarsMatchInPolynomialTime) {
  std::string component;
  for (int i = 0; i < 40; i++)
    component += "*a";
  component += "*b";
  std::string re = regex_of(component);
  EXPECT_FALSE(musl_matches(re, std::string(250, 'a')));
  EXPECT_TRUE(musl_matches(re, std::string(250, 'a') + "b"));
}

std::string wildcard_images() {
  static const std::string dir = lumo_fixture_set("wildcard", {"make-wildcard-images"});
  return dir;
}

// What the translator made of a word: the names, or "<none>" for no list.
std::vector<std::string> expanded(const char *word) {
  char **list = nullptr;
  lumo_err_t err = lumo::patmatch::expand(word, &list);
  EXPECT_EQ(err, LUMO_ERR_NONE) << lumo_errmsg;
  if (!list)
    return {"<none>"};
  std::vector<std::string> names;
  for (char **p = list; *p; p++) {
    names.push_back(*p);
    lumo_free(*p);
  }
  lumo_free(list);
  return names;
}

using Names = std::vector<std::string>;

// hd0: a FAT file system on the whole disk; hd1: a GPT disk with FAT on
// both partitions.
class WildcardImages : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(wildcard_images(), "") << "making the images failed";
    lumo_mod_init_guidslice(nullptr);
    lumo_mod_init_fat(nullptr);
    disks.add("hd0", wildcard_images() + "/flat.img");
    disks.add("hd1", wildcard_images() + "/gpt.img");
    lumo_env_set("root", "hd0");
    heap_before = lumo_test_heap_free_bytes();
  }
  void TearDown() override {
    lumo_disk_cache_invalidate_all();
    EXPECT_EQ(lumo_test_heap_free_bytes(), heap_before) << "heap blocks lost";
    lumo_mod_fini_fat();
    lumo_mod_fini_guidslice();
    lumo_errno = LUMO_ERR_NONE;
  }

  EnvScope env;
  ImageDiskDriver disks;
  size_t heap_before = 0;
};

TEST_F(WildcardImages, DevicesAndPartitions) {
  const struct {
    const char *word;
    Names names;
  } cases[] = {
      // Partitions only when the word starts with a parenthesis.
      {"*", {"(hd0)", "(hd1)"}},
      {"(hd*)", {"(hd0)", "(hd1)", "(hd1,gpt2)", "(hd1,gpt1)"}},
      {"(hd1,*)", {"(hd1,gpt2)", "(hd1,gpt1)"}},
      {"(*1)", {"(hd1)", "(hd1,gpt1)"}},
      {"(hd?,gpt?)", {"(hd1,gpt2)", "(hd1,gpt1)"}},
      {"(cd*)", {"<none>"}},
      // Only the devices on which the rest exists.
      {"(*)/boot/vmlinuz-6.1.0-13-amd64",
       {"(hd0)/boot/vmlinuz-6.1.0-13-amd64", "(hd1,gpt1)/boot/vmlinuz-6.1.0-13-amd64"}},
      {"(hd1,*)/marker", {"(hd1,gpt2)/marker"}},
      {"(*)/nowhere", {"<none>"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(expanded(c.word), c.names) << c.word;
}

TEST_F(WildcardImages, FilesInDirectories) {
  const struct {
    const char *word;
    Names names;
  } cases[] = {
      {"/EFI/BOOT/*.cfg", {"/EFI/BOOT/lumo.cfg", "/EFI/BOOT/other.cfg"}},
      {"(hd0)/boot/vmlinuz-*",
       {"(hd0)/boot/vmlinuz-6.1.0-13-amd64", "(hd0)/boot/vmlinuz-6.1.0-9-amd64"}},
      {"(hd1,gpt1)/boot/vmlinuz-*", {"(hd1,gpt1)/boot/vmlinuz-6.1.0-13-amd64"}},
      {"/boot/vmlinuz-6.1.0-[0-9]-*", {"/boot/vmlinuz-6.1.0-9-amd64"}},
      {"/boot/*img*", {"/boot/initrd.img-6.1.0-13-amd64"}},
      // Names with characters that are special in expressions.
      {"/a$b*", {"/a$b.cfg"}},
      {"/(x)*", {"/(x).txt"}},
      {"/a+*", {"/a+b"}},
      {"/a.?", {"/a.b"}},
      {"/\\[x]*", {"/[x].txt"}},
      {"/caf?-au-lait.txt", {"/caf\xc3\xa9-au-lait.txt"}},
      // The directory text loses every escape.
      {"/dir\\ with\\ space/*", {"/dir with space/x.cfg"}},
      // Several wildcard components (FAT lists the short name EFI in lower
      // case); the rest must exist, ignoring case on FAT.
      {"/*/BOOT/lumo.cfg", {"/efi/BOOT/lumo.cfg"}},
      {"/*/boot/LUMO.CFG", {"/efi/boot/LUMO.CFG"}},
      {"/*/*/*.cfg", {"/efi/boot/lumo.cfg", "/efi/boot/other.cfg"}},
      {"/*/lumo.cfg", {"/boot/lumo.cfg"}},
      // Matching nothing, or escaped, or not a path: no list.
      {"/EFI/BOOT/*.none", {"<none>"}},
      {"/empty/*", {"<none>"}},
      {"/nodir/*", {"<none>"}},
      {"(hd9)/*", {"<none>"}},
      {"(hd0/*", {"<none>"}},
      {"foo*", {"<none>"}},
      {"/boot/*\\", {"<none>"}},
      // No wildcard: the word without its escapes.
      {"/EFI/BOOT/\\*.cfg", {"/EFI/BOOT/*.cfg"}},
      {"/a\\ b", {"/a b"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(expanded(c.word), c.names) << c.word;
}

// Every directory lists the same many entries, so that a few stars make
// huge lists.
class WildcardBounds : public ::testing::Test {
protected:
  void SetUp() override {
    disks.add("hd0", std::vector<uint8_t>(64 * 512));
    memfs.register_fs();
    lumo_env_set("root", "hd0");
  }

  EnvScope env;
  MemDiskDriver disks;
  MemFs memfs{"memfs"};
};

TEST_F(WildcardBounds, HugeResultsFailWithAnError) {
  for (int i = 0; i < 300; i++)
    memfs.entries.push_back("directory-with-a-long-name-" + std::to_string(i) + "/");
  size_t heap_before = lumo_test_heap_free_bytes();
  const struct {
    const char *word;
    const char *message;
  } cases[] = {
      // 300 listings for the second component, or for the rest of the
      // word; 300 x 300 names.
      {"/*/d*-1", "wildcard `/*/d*-1' reads too many directories"},
      {"/*/x", "wildcard `/*/x' reads too many directories"},
      {"/*/*", "wildcard `/*/*' matches too many names"},
  };
  for (const auto &c : cases) {
    char **list = reinterpret_cast<char **>(1);
    EXPECT_EQ(lumo::patmatch::expand(c.word, &list), LUMO_ERR_OUT_OF_RANGE) << c.word;
    EXPECT_EQ(list, nullptr);
    EXPECT_STREQ(lumo_errmsg, c.message);
    lumo_errno = LUMO_ERR_NONE;
  }
  // Within the bounds: one listing.
  EXPECT_EQ(expanded("/d*-299/").size(), 1u);
  lumo_disk_cache_invalidate_all();
  EXPECT_EQ(lumo_test_heap_free_bytes(), heap_before);
}

TEST_F(WildcardBounds, TooManyNamesFailWithAnError) {
  for (uint32_t i = 0; i <= lumo::patmatch::matches_max; i++)
    memfs.entries.push_back("f" + std::to_string(i));
  char **list = nullptr;
  EXPECT_EQ(lumo::patmatch::expand("/*", &list), LUMO_ERR_OUT_OF_RANGE);
  EXPECT_EQ(list, nullptr);
  EXPECT_STREQ(lumo_errmsg, "wildcard `/*' matches too many names");
  lumo_errno = LUMO_ERR_NONE;
  memfs.entries.pop_back();
  EXPECT_EQ(expanded("/*").size(), lumo::patmatch::matches_max);
}

// Script text run with the plug-in loaded; args prints its arguments in
// brackets.
struct Outcome {
  lumo_err_t result;
  std::string output;
};

lumo_err_t print_args(lumo_command_t, int argc, char **argv) {
  std::string line;
  for (int i = 0; i < argc; i++)
    line += "[" + std::string(argv[i]) + "]";
  lumo_printf("%s\n", line.c_str());
  return LUMO_ERR_NONE;
}

Outcome run(const std::string &source) {
  lumo_disk_cache_invalidate_all();
  size_t heap_before = lumo_test_heap_free_bytes();
  Outcome r{};
  const char *root = lumo_env_get("root");
  std::string root_name = root ? root : "";
  {
    EnvScope scope;
    lumo_env_set("root", root_name.c_str());
    lumo_script_init();
    lumo_mod_init_patmatch(nullptr);
    lumo_command_t args = lumo_register_command("args", print_args, "", "");
    {
      OutputCapture out;
      r.result = lumo_script_execute_sourcecode(source.c_str());
      r.output = out.text();
    }
    lumo_unregister_command(args);
    lumo_mod_fini_patmatch();
    lumo_script_fini();
  }
  lumo_errno = LUMO_ERR_NONE;
  lumo_disk_cache_invalidate_all();
  EXPECT_EQ(lumo_test_heap_free_bytes(), heap_before) << source;
  return r;
}

TEST(Patmatch, InstallsAndRemovesTheTranslator) {
  EnvScope scope;
  lumo_mod_init_patmatch(nullptr);
  lumo_command_t cmd = lumo_command_find("patmatch");
  ASSERT_NE(cmd, nullptr);
  EXPECT_STREQ(cmd->summary, "PATMATCH STRING");
  EXPECT_STREQ(cmd->description, "Test if PATMATCH matches STRING.");
  EXPECT_NE(lumo_wildcard_translator, nullptr);
  lumo_mod_fini_patmatch();
  EXPECT_EQ(lumo_command_find("patmatch"), nullptr);
  EXPECT_EQ(lumo_wildcard_translator, nullptr);
}

TEST(Patmatch, StoresGroupsAndFails) {
  const struct {
    const char *source;
    const char *output;
    lumo_err_t result;
  } cases[] = {
      {"patmatch --set=1:a --set=b '([a-z]+)-([0-9]+)' abc-12; args $a $b $?",
       "[abc][abc][0]\n", 0},
      {"patmatch -s 2:n '([a-z]+)-([0-9]+)' abc-12; args $n", "[12]\n", 0},
      {"patmatch --set=0:all 'b+' abbbc; args $all", "[bbb]\n", 0},
      // A group that does not exist, or took no part, unsets the variable;
      // a number however large is not taken modulo anything.
      {"c=x; patmatch --set=3:c '(a)-(b)' a-b; args $c", "\n", 0},
      {"c=x; patmatch --set=4294967297:c '(a)' a; args $c", "\n", 0},
      {"c=x; patmatch --set=c 'a' a; args $c", "\n", 0},
      {"v=x; patmatch --set=1:v '(a)|(b)' b; args $v", "\n", 0},
      // No match: false, silently.
      {"patmatch 'x' abc; args $?", "[1]\n", 0},
      {"if patmatch '^a' abc; then args yes; else args no; fi", "[yes]\n", 0},
      // Mistakes are reported.
      {"patmatch --set=-1:a '(a)' a", "error: invalid variable name format -1:a.\n",
       LUMO_ERR_BAD_ARGUMENT},
      {"patmatch --set=1x:a '(a)' a", "error: invalid variable name format 1x:a.\n",
       LUMO_ERR_BAD_ARGUMENT},
      {"patmatch --set=:a '(a)' a", "error: invalid variable name format :a.\n",
       LUMO_ERR_BAD_ARGUMENT},
      {"patmatch '[' x; args $?", "error: Missing ']'.\n[18]\n", 0},
      {"patmatch a", "error: two arguments expected.\n", LUMO_ERR_BAD_ARGUMENT},
  };
  for (const auto &c : cases) {
    Outcome r = run(c.source);
    EXPECT_EQ(r.output, c.output) << c.source;
    EXPECT_EQ(r.result, c.result) << c.source;
  }
}

class WildcardScripts : public WildcardImages {};

TEST_F(WildcardScripts, WordsExpandInCommandsAndLoops) {
  const struct {
    const char *source;
    const char *output;
  } cases[] = {
      {"args /EFI/BOOT/*.cfg x", "[/EFI/BOOT/lumo.cfg][/EFI/BOOT/other.cfg][x]\n"},
      {"for f in (hd1,gpt1)/boot/vmlinuz-* /boot/vmlinuz-*; do args $f; done",
       "[(hd1,gpt1)/boot/vmlinuz-6.1.0-13-amd64]\n[/boot/vmlinuz-6.1.0-13-amd64]\n"
       "[/boot/vmlinuz-6.1.0-9-amd64]\n"},
      {"args (hd*)", "[(hd0)][(hd1)][(hd1,gpt2)][(hd1,gpt1)]\n"},
      // Quoted or escaped wildcards, words that match nothing and words
      // that are not paths stay as written, without their escapes.
      {"args \"/EFI/BOOT/*.cfg\" /EFI/BOOT/\\*.cfg '/b*'",
       "[/EFI/BOOT/*.cfg][/EFI/BOOT/*.cfg][/b*]\n"},
      {"args /none/* foo* a\\b", "[/none/*][foo*][ab]\n"},
      // A variable's value expands unquoted only.
      {"x=/EFI/BOOT/o*; args $x \"$x\"", "[/EFI/BOOT/other.cfg][/EFI/BOOT/o*]\n"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(run(c.source).output, c.output) << c.source;
}

// A word past the bounds fails its command line, which runs nothing.
TEST_F(WildcardBounds, FailingExpansionStopsTheCommandLine) {
  for (int i = 0; i < 300; i++)
    memfs.entries.push_back("d" + std::to_string(i) + "/");
  Outcome r = run("args /*/d1 x\nargs after $?");
  // The error is left pending for the engine to print.
  EXPECT_EQ(r.output.substr(0, 12), "[after][11]\n");
  EXPECT_NE(r.output.find("error: wildcard `/*/d1' reads too many directories.\n"),
            std::string::npos);
}

} // namespace
