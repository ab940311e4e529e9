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

const char help_start[] = "Minimal KORVEL-like line editing is supported.";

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
    CommandResult r = run_command("cd " + dir +
                                  " && export MTOOLS_SKIP_CHECK=1 && "
                                  "mkfs.fat -C esp.img 2048 >/dev/null && "
                                  "mmd -i esp.img ::/lumo && "
                                  "mcopy -i esp.img lumo.cfg ::/lumo/lumo.cfg");
    ASSERT_EQ(r.status, 0) << r.output;
    disks.add_file("hd0", dir + "/esp.img");
    lumo_mod_init_fat(nullptr);
    saved_outputs = lumo_term_outputs;
    lumo_term_outputs = screen.term();
    for (const char *name : {"optcall", "boot", "readahead", "calendar", "crypto", "echo",
                             "test", "normal"}) {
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

  void run_normal() {
    lumo_command_t normal = lumo_command_find("normal");
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(normal->func(normal, 0, nullptr), LUMO_ERR_NONE);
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
  run_normal();
  // The command line shows its page; the exit the configuration asked for
  // ends it before the first prompt.
  std::string text = screen.text();
  EXPECT_EQ(text.substr(0, sizeof expected - 1), expected);
  EXPECT_NE(text.find(help_start, sizeof expected - 1), std::string::npos) << text;
  EXPECT_EQ(text.find("lumo>"), std::string::npos) << text;
  EXPECT_STREQ(lumo_env_get("config_file"), "outer");
  EXPECT_EQ(lumo_env_get("config_directory"), nullptr);
  EXPECT_STREQ(lumo_env_get("lumo_platform"), "efi");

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

} // namespace
