// The real normal plug-in of the target build, loaded into this process
// with the plug-ins it needs, running a configuration from a FAT volume
// the way start-up runs it.
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/dl_symbol.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/term.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/key_terminal.h"
#include "support/mem_disk.h"
#include "support/record_terminal.h"
#include "support/run_command.h"

LUMO_EXTERN_C void lumo_mod_init_fat(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fat(void);

namespace {

// The "\r" ends of one line check that CRLF files read as LF files; the
// first line never reaches the engine, the indented comment does.
const char config[] = "#!ignored\n"
                      "   # an indented comment\n"
                      "function greet {\n"
                      "  echo \"hello $1\"\n"
                      "}\r\n"
                      "for x in a b; do greet $x; done\n"
                      "if [ \"$prefix\" = \"(hd0)/lumo\" ]; then\n"
                      "  echo in prefix\n"
                      "else\n"
                      "  echo elsewhere\n"
                      "fi\n"
                      "echo \"$config_file|$config_directory\"\n"
                      "export shown\n"
                      "nosuchcommand\n"
                      "echo 'two\n"
                      "# dropped even inside quotes\n"
                      "lines'\n"
                      "normal_exit\n";

// More files beside it: parse errors, a missing file sourced, one menu.
const char syntax_cfg[] = "menuentry \"first entry\" {\n"
                          "  true\n"
                          "}\n"
                          "if true; then\n"
                          "  echo a\n"
                          "fi fi\n"
                          "echo \"never closed\n"
                          "# counted, not read\n"
                          "menuentry \"swallowed\" { true }\n";

const char construct_cfg[] = "menuentry \"kept\" { true }\n"
                             "menuentry \"open\" {\n"
                             "  if true; then\n"
                             "    true\n"
                             "  fi\n";

const char source_cfg[] = "source (hd0)/lumo/nothere.cfg\n"
                          "echo \"status $?\"\n"
                          ". (hd0)/lumo/menu.cfg\n"
                          "echo \"status $?\"\n"
                          "normal_exit\n";

const char menu_cfg[] = "menuentry \"only entry\" { true }\n";

const char help_start[] = "Line editing: TAB lists possible completions";

const char expected[] = "hello a\n"
                        "hello b\n"
                        "in prefix\n"
                        "(hd0)/lumo/lumo.cfg|(hd0)/lumo\n"
                        "error: can't find command `nosuchcommand'.\n"
                        "two\n"
                        "lines\n";

std::vector<uint8_t> module_file(const std::string &name) {
  std::ifstream in(std::string(LUMO_BUILD_DIR) + "/i386-efi/" + name + ".mod",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class NormalMode : public ::testing::Test {
protected:
  void SetUp() override {
    if (!lumo_dl_resolve_symbol("lumo_malloc"))
      lumo_register_exported_symbols();
    char tmpl[] = "/tmp/lumo-normal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::ofstream(dir + "/lumo.cfg", std::ios::binary) << config;
    std::ofstream(dir + "/syntax.cfg", std::ios::binary) << syntax_cfg;
    std::ofstream(dir + "/construct.cfg", std::ios::binary) << construct_cfg;
    std::ofstream(dir + "/source.cfg", std::ios::binary) << source_cfg;
    std::ofstream(dir + "/menu.cfg", std::ios::binary) << menu_cfg;
    CommandResult r = run_command("cd " + dir +
                                  " && export MTOOLS_SKIP_CHECK=1 && "
                                  "mkfs.fat -C esp.img 2048 >/dev/null && "
                                  "mmd -i esp.img ::/lumo && "
                                  "mcopy -i esp.img lumo.cfg syntax.cfg construct.cfg "
                                  "source.cfg menu.cfg ::/lumo/");
    ASSERT_EQ(r.status, 0) << r.output;
    disks.add_file("hd0", dir + "/esp.img");
    lumo_mod_init_fat(nullptr);
    saved_outputs = lumo_term_outputs;
    lumo_term_outputs = screen.term();
    for (const char *name : {"optcall", "boot", "readahead", "calendar", "crypto", "minheap",
                             "net", "echo", "test", "lingua", "normal"}) {
      std::vector<uint8_t> image = module_file(name);
      ASSERT_FALSE(image.empty()) << name;
      lumo_dl_t mod = lumo_dl_load_core(image.data(), lumo_size_t(image.size()));
      ASSERT_NE(mod, nullptr) << name << ": " << lumo_errmsg;
      loaded.push_back(mod);
    }
  }

  void TearDown() override {
    for (auto mod = loaded.rbegin(); mod != loaded.rend(); ++mod) {
      while ((*mod)->ref_count > 0)
        lumo_dl_unref(*mod);
      EXPECT_EQ(lumo_dl_unload(*mod), 1) << (*mod)->name;
    }
    lumo_term_outputs = saved_outputs;
    lumo_mod_fini_fat();
    std::system(("rm -rf " + dir).c_str());
  }

  void run_normal(const char *file = nullptr) {
    lumo_command_t normal = lumo_command_find("normal");
    ASSERT_NE(normal, nullptr);
    std::string path = file ? std::string("(hd0)/lumo/") + file : "";
    char *argv[] = {path.data(), nullptr};
    EXPECT_EQ(normal->func(normal, file ? 1 : 0, argv), LUMO_ERR_NONE);
  }

  static size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + 1))
      n++;
    return n;
  }

  std::string dir;
  EnvScope env;
  MemDiskDriver disks;
  RecordTerminal screen{LUMO_TERM_CODE_TYPE_UTF8_LOGICAL};
  lumo_term_output_t saved_outputs = nullptr;
  void (*dumb_xputs)(const char *) = lumo_xputs;
  std::vector<lumo_dl_t> loaded;
};

TEST_F(NormalMode, RunsTheConfigurationUnderThePrefix) {
  EXPECT_NE(lumo_xputs, dumb_xputs); // normal's writer is installed
  lumo_env_set("prefix", "(hd0)/lumo");
  lumo_env_set("shown", "1");
  lumo_env_set("config_file", "outer");
  // A key ends the wait that the configuration's error brought.
  KeyTerminal keys;
  keys.press(' ');
  run_normal();
  EXPECT_TRUE(keys.keys().empty());
  // The command line shows its page; the exit the configuration asked for
  // ends it before the first prompt.
  std::string text = screen.text();
  EXPECT_EQ(text.substr(0, sizeof expected - 1), expected);
  EXPECT_NE(text.find(help_start, sizeof expected - 1), std::string::npos) << text;
  EXPECT_EQ(text.find("lumo>"), std::string::npos) << text;
  EXPECT_STREQ(lumo_env_get("config_file"), "outer");
  EXPECT_EQ(lumo_env_get("config_directory"), nullptr);
  EXPECT_STREQ(lumo_env_get("lumo_platform"), "efi");
  // Feature variables name only what this build does.
  EXPECT_STREQ(lumo_env_get("feature_menuentry_id"), "y");
  EXPECT_STREQ(lumo_env_get("feature_timeout_style"), "y");
  for (const char *missing :
       {"feature_ntldr", "feature_chainloader_bpb", "feature_all_video_module",
        "feature_nativedisk_cmd", "feature_default_font_path"})
    EXPECT_EQ(lumo_env_get(missing), nullptr) << missing;

  // Each level took back the exit asked for inside it, so none is left
  // pending: normal_exit outside normal mode is refused.
  lumo_command_t normal_exit = lumo_command_find("normal_exit");
  ASSERT_NE(normal_exit, nullptr);
  EXPECT_EQ(normal_exit->func(normal_exit, 0, nullptr), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "not in normal environment");
  lumo_errno = LUMO_ERR_NONE;
}

TEST_F(NormalMode, WithoutPrefixOrFileOnlyTheCommandLineRunsAndUnloadRestoresTheWriter) {
  // Each normal mode ends at its command line, which the typed exit leaves.
  KeyTerminal keys;
  keys.type("normal_exit\rnormal_exit\r");
  run_normal();
  std::string text = screen.text();
  EXPECT_NE(text.find(help_start), std::string::npos) << text;
  EXPECT_NE(text.find("lumo> normal_exit\n"), std::string::npos) << text;
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  lumo_command_t normal = lumo_command_find("normal");
  char missing[] = "(hd0)/none.cfg";
  char *argv[] = {missing, nullptr};
  EXPECT_EQ(normal->func(normal, 1, argv), LUMO_ERR_NONE);
  EXPECT_TRUE(keys.keys().empty());
  EXPECT_EQ(screen.text().find("error"), std::string::npos) << screen.text();
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);

  lumo_dl_t mod = loaded.back();
  loaded.pop_back();
  while (mod->ref_count > 0)
    lumo_dl_unref(mod);
  EXPECT_EQ(lumo_dl_unload(mod), 1);
  EXPECT_EQ(lumo_xputs, dumb_xputs);
  EXPECT_EQ(lumo_command_find("normal"), nullptr);
}

// Parse errors name the file and the line they were found on, and where
// the string or construct they ran into began; they stay on the screen
// until a key before the menu comes, with the entries read before them.
TEST_F(NormalMode, ParseErrorsNameTheirFileAndLinesAndWaitBeforeTheMenu) {
  KeyTerminal keys;
  keys.type(" cnormal_exit\r");
  run_normal("syntax.cfg");
  std::string text = screen.text();
  const char *errors[] = {
      "error: syntax.cfg:6: syntax error.\n",
      "error: syntax.cfg:6: Incorrect command.\n",
      // Wrapped at the width of the terminal.
      "error: syntax.cfg:9: unexpected end of file: unterminated string started at\n"
      "line 7.\n",
      "Press any key to continue...",
      "first entry",
  };
  size_t at = 0;
  for (const char *e : errors) {
    size_t found = text.find(e, at);
    ASSERT_NE(found, std::string::npos) << e << "\n" << text;
    at = found;
  }
  EXPECT_EQ(text.find("swallowed"), std::string::npos) << text;
  EXPECT_EQ(text.find("\na\n"), std::string::npos) << text;
  EXPECT_TRUE(keys.keys().empty());

  keys.type(" cnormal_exit\r");
  run_normal("construct.cfg");
  text = screen.text();
  EXPECT_NE(text.find("error: construct.cfg:5: unexpected end of file in `{' started at "
                      "line 2.\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("kept"), std::string::npos) << text;
  EXPECT_TRUE(keys.keys().empty());
}

TEST_F(NormalMode, SourcingAMissingFileFailsAndAFoundOneDoesNot) {
  std::vector<uint8_t> image = module_file("scriptload");
  lumo_dl_t mod = lumo_dl_load_core(image.data(), lumo_size_t(image.size()));
  ASSERT_NE(mod, nullptr) << lumo_errmsg;
  loaded.push_back(mod);
  KeyTerminal keys; // answers the wait after the error
  run_normal("source.cfg");
  std::string text = screen.text();
  EXPECT_NE(text.find("error: file `/lumo/nothere.cfg' not found.\n"), std::string::npos)
      << text;
  size_t first = text.find("status ");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.substr(first, 9), "status 0\n") << text;
  EXPECT_NE(text.find("status 0\n", first + 1), std::string::npos) << text;
}

// Leaving normal mode and entering it again reads the configuration into
// a menu of its own: the entries are there once, not twice.
TEST_F(NormalMode, EnteringAgainAfterAnExitShowsTheMenuOnce) {
  KeyTerminal keys;
  keys.type("cnormal_exit\r");
  run_normal("menu.cfg");
  size_t once = count(screen.text(), "only entry");
  ASSERT_GT(once, 0u) << screen.text();
  keys.type("cnormal_exit\r");
  run_normal("menu.cfg");
  EXPECT_EQ(count(screen.text(), "only entry"), 2 * once) << screen.text();
  EXPECT_TRUE(keys.keys().empty());
}

} // namespace
