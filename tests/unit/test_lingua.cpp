// The lingua plug-in: catalogs compiled by msgfmt from the tree's .po
// files and catalogs crafted to break each check of the header, the
// string tables and the formats, over the memory file system.
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/lingua.h>
#include <lumo/misc.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "lingua/lingua_internal.h"
#include "support/env_scope.h"
#include "support/file_scope.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"
#include "support/no_heap.h"
#include "support/output_capture.h"
#include "support/run_command.h"

LUMO_EXTERN_C void lumo_mod_init_lingua(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_lingua(void);
LUMO_EXTERN_C void lumo_mod_init_unsqueeze(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_unsqueeze(void);
LUMO_EXTERN_C void lumo_mod_init_crcdigest(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_crcdigest(void);

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string catalog_of(const std::string &lang) {
  return slurp(std::string(LUMO_BUILD_DIR) + "/locale/" + lang + ".mo");
}

void put_u32(std::string &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++)
    out[at + i] = char(v >> (8 * i));
}

// An MO file of the pairs, which must be sorted: header, the two tables,
// then the strings, each with a terminator as msgfmt writes them.
std::string make_mo(const Pairs &pairs) {
  uint32_t n = uint32_t(pairs.size());
  std::string out(28 + 16 * n, '\0');
  put_u32(out, 0, lumo::lingua::mo_magic);
  put_u32(out, 8, n);
  put_u32(out, 12, 28);
  put_u32(out, 16, 28 + 8 * n);
  for (int table = 0; table < 2; table++)
    for (uint32_t i = 0; i < n; i++) {
      const std::string &s = table ? pairs[i].second : pairs[i].first;
      put_u32(out, 28 + 8 * (table * n + i), uint32_t(s.size()));
      put_u32(out, 28 + 8 * (table * n + i) + 4, uint32_t(out.size()));
      out += s;
      out += '\0';
    }
  return out;
}

class Lingua : public ::testing::Test {
protected:
  Lingua() : saved_hook(lumo_lingua) {
    disks.add("md0", std::vector<uint8_t>(8 * 512));
    memfs.register_fs();
    lumo_env_set("prefix", "(md0)/boot");
  }
  ~Lingua() override {
    if (loaded)
      lumo_mod_fini_lingua();
    EXPECT_EQ(lumo_lingua, saved_hook);
    lumo_lingua = saved_hook;
  }

  void load() {
    lumo_mod_init_lingua(nullptr);
    loaded = true;
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE) << lumo_errmsg;
  }

  static std::string tr(const char *message) { return lumo_lingua(message); }

  EnvScope env;
  FileScope files;
  MemDiskDriver disks;
  MemFs memfs{"memfs"};
  lumo_lingua_fn saved_hook;
  bool loaded = false;
};

TEST_F(Lingua, ShippedCatalogsTranslateAndFollowTheVariables) {
  memfs.add("/boot/locale/de.mo", catalog_of("de"));
  memfs.add("/boot/locale/fr.mo", catalog_of("fr"));
  memfs.add("/other/fr.mo", catalog_of("fr"));
  lumo_env_set("lang", "de");
  load();
  EXPECT_EQ(tr("Booting `%s'"), "Starte »%s«");
  EXPECT_EQ(tr("error: %s.\n"), "Fehler: %s.\n");
  EXPECT_EQ(tr("a message no catalog has"), "a message no catalog has");
  EXPECT_EQ(tr(""), "");

  // A region falls back on its language.
  lumo_env_set("lang", "de_CH");
  EXPECT_EQ(tr("--MORE--"), "--MEHR--");
  lumo_env_set("lang", "fr");
  EXPECT_EQ(tr("--MORE--"), "--PLUS--");

  // locale_dir replaces prefix/locale; an empty one gives it back.
  lumo_env_set("lang", "de");
  lumo_env_set("locale_dir", "(md0)/other");
  EXPECT_EQ(tr("--MORE--"), "--MORE--");
  lumo_env_set("lang", "fr");
  EXPECT_EQ(tr("--MORE--"), "--PLUS--");
  lumo_env_set("locale_dir", "");
  lumo_env_set("lang", "de");
  EXPECT_EQ(tr("--MORE--"), "--MEHR--");

  // A new prefix without catalogs leaves the messages as written.
  lumo_lingua_reread_prefix("(md0)/nowhere");
  EXPECT_EQ(tr("--MORE--"), "--MORE--");
  lumo_lingua_reread_prefix("(md0)/boot");
  EXPECT_EQ(tr("--MORE--"), "--MEHR--");
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);

  lumo_command_t cmd = lumo_command_find("lingua");
  ASSERT_NE(cmd, nullptr);
  char word[] = "Usage:";
  char *one[] = {word, nullptr};
  {
    OutputCapture out;
    EXPECT_EQ(cmd->func(cmd, 1, one), LUMO_ERR_NONE);
    EXPECT_EQ(out.text(), "Aufruf:\n");
  }
  char *two[] = {word, word, nullptr};
  EXPECT_EQ(cmd->func(cmd, 2, two), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "one argument expected");
}

TEST_F(Lingua, SecondaryCatalogAnswersWhatThePrimaryLacks) {
  memfs.add("/boot/locale/xx.mo", make_mo({{"one", "eins"}}));
  memfs.add("/extra/xx.mo", make_mo({{"one", "un"}, {"two", "deux"}}));
  lumo_env_set("lang", "xx");
  lumo_env_set("secondary_locale_dir", "(md0)/extra");
  load();
  EXPECT_EQ(tr("one"), "eins");
  EXPECT_EQ(tr("two"), "deux");
  lumo_env_set("secondary_locale_dir", "");
  EXPECT_EQ(tr("two"), "two");
}

TEST_F(Lingua, EnglishOrAMissingCatalogIsNoError) {
  memfs.add("/boot/locale/de.mo", catalog_of("de"));
  lumo_env_set("lang", "de");
  load();
  for (const char *lang : {"en_US", "en", "nl", "pt_BR"}) {
    OutputCapture out;
    lumo_env_set("lang", lang);
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE) << lang << ": " << lumo_errmsg;
    EXPECT_EQ(out.text(), "") << lang;
    EXPECT_EQ(tr("--MORE--"), "--MORE--") << lang;
  }
}

// The gzip form is read through the decompression filter, backward
// seeks of the search included.
TEST_F(Lingua, CompressedCatalogsAreReadThroughTheFilter) {
  char dir[] = "/tmp/lumo-lingua-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string gz = std::string(dir) + "/fr.mo.gz";
  CommandResult r =
      run_command("gzip -9 -c " + std::string(LUMO_BUILD_DIR) + "/locale/fr.mo > " + gz);
  ASSERT_EQ(r.status, 0) << r.output;
  std::string packed = slurp(gz);
  run_command("rm -rf " + std::string(dir));
  memfs.add("/boot/locale/fr.mo.gz", packed);
  lumo_mod_init_crcdigest(nullptr);
  lumo_mod_init_unsqueeze(nullptr);
  lumo_env_set("lang", "fr");
  load();
  EXPECT_EQ(tr("--MORE--"), "--PLUS--");
  EXPECT_EQ(tr("Usage:"), "Utilisation :");
  EXPECT_EQ(tr("Booting `%s'"), "Démarrage de « %s »");
  lumo_mod_fini_lingua();
  loaded = false;
  lumo_mod_fini_unsqueeze();
  lumo_mod_fini_crcdigest();
}

// Every original of catalogs of 1 to 40 strings is found by the search,
// and nothing between or beyond them is.
TEST_F(Lingua, SearchFindsEveryStringOfEveryCount) {
  for (int n = 1; n <= 40; n++) {
    Pairs pairs;
    for (int i = 0; i < n; i++) {
      std::string key = "k" + std::to_string(100 + 2 * i);
      pairs.push_back({key, "t" + key});
    }
    memfs.add("/cat.mo", make_mo(pairs));
    lumo::lingua::catalog c = {};
    ASSERT_EQ(lumo::lingua::load(&c, "cat", "(md0)", nullptr), LUMO_ERR_NONE);
    ASSERT_NE(c.cache, nullptr) << n;
    for (int i = 0; i < n; i++) {
      const char *t = lumo::lingua::lookup(&c, pairs[i].first.c_str());
      EXPECT_STREQ(t, pairs[i].second.c_str()) << n << " " << i;
      std::string between = "k" + std::to_string(101 + 2 * i);
      EXPECT_EQ(lumo::lingua::lookup(&c, between.c_str()), nullptr) << between;
    }
    EXPECT_EQ(lumo::lingua::lookup(&c, "a"), nullptr);
    lumo::lingua::close(&c);
  }
}

// A file that fails a check of its header is passed over without an error,
// and the next form of the name is tried.
TEST_F(Lingua, CatalogsWithBadHeadersAreIgnored) {
  std::string good = make_mo({{"hello", "hallo"}});
  std::string big_endian = good;
  for (int i = 0; i < 4; i++)
    big_endian[i] = good[3 - i];
  std::string revision = good;
  put_u32(revision, 4, 1);
  // 0x20000000 entries of 8 bytes wrap to 0 in 32 bits.
  std::string huge_count = good;
  put_u32(huge_count, 8, 0x20000000);
  std::string tables_past_end = good;
  put_u32(tables_past_end, 16, uint32_t(good.size()) - 4);
  std::string table_offset_wraps = good;
  put_u32(table_offset_wraps, 12, 0xfffffffc);
  const std::pair<const char *, std::string> cases[] = {
      {"big-endian", big_endian},
      {"revision", revision},
      {"count", huge_count},
      {"tables past the end", tables_past_end},
      {"offset wraps", table_offset_wraps},
      {"short", good.substr(0, 20)},
      {"empty", ""},
  };
  for (const auto &[what, bytes] : cases) {
    memfs.files.clear();
    memfs.add("/cat.mo", bytes);
    lumo::lingua::catalog c = {};
    EXPECT_EQ(lumo::lingua::load(&c, "cat", "(md0)", nullptr), LUMO_ERR_NONE) << what;
    EXPECT_EQ(c.cache, nullptr) << what;
    EXPECT_EQ(lumo::lingua::lookup(&c, "hello"), nullptr) << what;
    // The sound .gmo beside it is taken instead.
    memfs.add("/cat.gmo", good);
    ASSERT_EQ(lumo::lingua::load(&c, "cat", "(md0)", nullptr), LUMO_ERR_NONE) << what;
    EXPECT_STREQ(lumo::lingua::lookup(&c, "hello"), "hallo") << what;
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE) << what;
    lumo::lingua::close(&c);
  }
  EXPECT_EQ(memfs.opens, memfs.closes);
}

// A catalog with one string outside the file is not used at all, and
// the search gets no further than the header.
TEST_F(Lingua, CatalogsWithStringsOutsideTheFileAreIgnored) {
  Pairs pairs = {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}};
  std::string base = make_mo(pairs);
  uint32_t n = uint32_t(pairs.size());
  const struct {
    const char *what;
    size_t field; // offset in the file of the field changed
    uint32_t value;
  } cases[] = {
      {"original length wraps", 28 + 8 * 1, 0xffffffff},
      {"original past the end", 28 + 8 * 1 + 4, uint32_t(base.size())},
      {"translation length wraps", 28 + 8 * (n + 2), 0xffffffff},
      {"translation offset wraps", 28 + 8 * (n + 3) + 4, 0xfffffffe},
      {"last translation past the end", 28 + 8 * (2 * n - 1), 3},
  };
  for (const auto &c : cases) {
    std::string bytes = base;
    put_u32(bytes, c.field, c.value);
    memfs.files.clear();
    memfs.add("/cat.mo", bytes);
    lumo::lingua::catalog cat = {};
    EXPECT_EQ(lumo::lingua::load(&cat, "cat", "(md0)", nullptr), LUMO_ERR_NONE) << c.what;
    EXPECT_EQ(cat.cache, nullptr) << c.what;
    EXPECT_EQ(lumo::lingua::lookup(&cat, "a"), nullptr) << c.what;
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE) << c.what;
    lumo::lingua::close(&cat);
  }
  // The unchanged catalog is taken, its last string ending the file.
  memfs.files.clear();
  memfs.add("/cat.mo", base.substr(0, base.size() - 1));
  lumo::lingua::catalog cat = {};
  ASSERT_EQ(lumo::lingua::load(&cat, "cat", "(md0)", nullptr), LUMO_ERR_NONE);
  for (const auto &[original, translation] : pairs)
    EXPECT_STREQ(lumo::lingua::lookup(&cat, original.c_str()), translation.c_str());
  lumo::lingua::close(&cat);
  EXPECT_EQ(memfs.opens, memfs.closes);
}

// A translation is used as a format where its message is, so a catalog
// holding one that takes other arguments, or whose originals are out of
// order, is not used at all.
TEST_F(Lingua, CatalogsWithMismatchedFormatsOrDisorderAreIgnored) {
  const std::pair<std::string, std::string> good = {"%d items", "%d Dinge"};
  const struct {
    const char *what;
    Pairs pairs;
  } cases[] = {
      {"more arguments", {good, {"Booting `%s'", "%s%s%s%s"}}},
      {"another type", {good, {"error: %s.\n", "%d!\n"}}},
      {"a conversion in a plain text", {good, {"plain", "100%n"}}},
      {"arguments swapped", {good, {"%s and %d", "%d and %s"}}},
      {"positional", {good, {"%s", "%1$s"}}},
      {"out of order", {{"b", "B"}, good}},
      {"twice", {good, good}},
  };
  for (const auto &c : cases) {
    memfs.files.clear();
    memfs.add("/cat.mo", make_mo(c.pairs));
    lumo::lingua::catalog cat = {};
    EXPECT_EQ(lumo::lingua::load(&cat, "cat", "(md0)", nullptr), LUMO_ERR_NONE) << c.what;
    EXPECT_EQ(cat.cache, nullptr) << c.what;
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE) << c.what;
    lumo::lingua::close(&cat);
  }

  // Formats that agree are translated; a text that is no format but holds
  // a '%' keeps its own words.
  memfs.add("/boot/locale/xx.mo",
            make_mo({good, {"100%", "100 Prozent"}, {"plain", "schlicht"}}));
  memfs.add("/boot/locale/yy.mo", make_mo({good, {"Booting `%s'", "%s%s%s%s"}}));
  lumo_env_set("lang", "xx");
  load();
  EXPECT_EQ(tr("%d items"), "%d Dinge");
  EXPECT_EQ(tr("100%"), "100%");
  EXPECT_EQ(tr("plain"), "schlicht");
  lumo_env_set("lang", "yy");
  OutputCapture out;
  lumo_printf_("Booting `%s'", "Linux");
  EXPECT_EQ(out.text(), "Booting `Linux'");
  EXPECT_EQ(tr("%d items"), "%d items");
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
}

// Memory running out is the one failure a load reports.
TEST_F(Lingua, LackOfMemoryIsReported) {
  memfs.add("/cat.mo", make_mo({{"one", "eins"}}));
  lumo::lingua::catalog c = {};
  {
    NoHeap none;
    EXPECT_EQ(lumo::lingua::load(&c, "cat", "(md0)", nullptr), LUMO_ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(c.cache, nullptr);
  EXPECT_EQ(memfs.opens, memfs.closes);
  lumo_errno = LUMO_ERR_NONE;
}

TEST_F(Lingua, UnloadingPutsBackTheHook) {
  lumo_lingua_fn before = lumo_lingua;
  memfs.add("/boot/locale/xx.mo", make_mo({{"one", "eins"}}));
  lumo_env_set("lang", "xx");
  load();
  EXPECT_NE(lumo_lingua, before);
  lumo_mod_fini_lingua();
  loaded = false;
  EXPECT_EQ(lumo_lingua, before);
  // The variables no longer reload anything.
  lumo_env_set("lang", "xx");
  EXPECT_EQ(lumo_lingua, before);
}

} // namespace
