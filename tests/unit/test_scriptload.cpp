// The scriptload plug-in: running another configuration file in a new
// context, in the current one, or taking only its menu entries.
#include <gtest/gtest.h>

#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/menu.h>
#include <lumo/normal.h>
#include <lumo/script.h>

#include <string>
#include <vector>

#include "support/file_scope.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"
#include "support/menu_harness.h"

LUMO_EXTERN_C void lumo_mod_init_scriptload(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_scriptload(void);
LUMO_EXTERN_C void lumo_mod_init_echo(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_echo(void);

namespace {

const char other_cfg[] = "v=inner\n"
                         "echo hi\n"
                         "menuentry X { mark X }\n";

class Scriptload : public MenuHarness {
protected:
  Scriptload() {
    disks.add("mem0", std::vector<uint8_t>(8 * 512));
    memfs.register_fs();
    memfs.add("/other.cfg", other_cfg);
    lumo_mod_init_echo(nullptr);
    lumo_mod_init_scriptload(nullptr);
    lumo_env_set("v", "outer");
  }
  ~Scriptload() override {
    lumo_mod_fini_scriptload();
    lumo_mod_fini_echo();
  }

  // The menu entries of the current context, in order.
  std::string titles() {
    lumo_menu_t menu = lumo_env_get_menu();
    std::string s;
    for (lumo_menu_entry_t e = menu ? menu->entry_list : nullptr; e; e = e->next)
      s += std::string(e->title) + ";";
    return s;
  }

  FileScope files;
  MemDiskDriver disks;
  MemFs memfs{"memfs"};
};

TEST_F(Scriptload, ContextsAndMenus) {
  struct Case {
    const char *command;
    const char *v;       // the variable afterwards
    const char *runs;    // entries run from the file's own menu
    const char *entries; // the current menu afterwards
    bool shown;
    bool echo_runs;
  } cases[] = {
      {"scriptload", "outer", "X;", "O;", true, true},
      {"source", "inner", "", "O;X;", false, true},
      {".", "inner", "", "O;X;", false, true},
      // The extractor is still open while its menu is shown.
      {"extract_entries_scriptload", "outer", "", "O;", true, false},
      {"extract_entries_source", "outer", "", "O;X;", false, false},
  };
  for (const Case &c : cases) {
    lumo_env_set("v", "outer");
    define("menuentry O { mark O }\n");
    menu_trace().clear();
    OutputCapture::text().clear();
    // A menu shown runs its entry and is left; otherwise the keys stay.
    keys_.press({LUMO_TERM_ENTER, LUMO_TERM_ESC});
    std::string line = std::string(c.command) + " (mem0)/other.cfg";
    EXPECT_EQ(lumo_script_execute_sourcecode(line.c_str()), LUMO_ERR_NONE) << c.command;
    EXPECT_EQ(std::string(lumo_env_get("v")), c.v) << c.command;
    EXPECT_EQ(menu_trace(), c.runs) << c.command;
    EXPECT_EQ(titles(), c.entries) << c.command;
    EXPECT_EQ(printed().find("hi\n") != std::string::npos, c.echo_runs) << c.command;
    if (!c.echo_runs) {
      EXPECT_NE(printed().find("error: echo isn't allowed to execute in an extractor.\n"),
                std::string::npos)
          << c.command << ": " << printed();
    }
    EXPECT_EQ(keys_.left(), c.shown ? 0u : 2u) << c.command;
    EXPECT_EQ(lumo_extractor_level, 0);
    lumo_normal_free_menu(lumo_env_get_menu());
    KeyQueue fresh;
  }
}

TEST_F(Scriptload, ExtractedEntriesMakeAMenuWhenThereIsNone) {
  ASSERT_EQ(lumo_env_get_menu(), nullptr);
  lumo_script_execute_sourcecode("extract_entries_source (mem0)/other.cfg");
  EXPECT_EQ(titles(), "X;");
}

TEST_F(Scriptload, OneFileNameIsExpected) {
  for (const char *line : {"source", "scriptload a b"}) {
    OutputCapture::text().clear();
    lumo_script_execute_sourcecode(line);
    EXPECT_EQ(printed(), "error: filename expected.\n") << line;
  }
  // A file that is not there fails the command.
  for (const char *line : {"source (mem0)/missing.cfg", ". (mem0)/missing.cfg",
                           "scriptload (mem0)/missing.cfg"}) {
    OutputCapture::text().clear();
    EXPECT_EQ(lumo_script_execute_sourcecode(line), LUMO_ERR_FILE_NOT_FOUND) << line;
    EXPECT_EQ(printed(), "error: file `/missing.cfg' not found.\n") << line;
    lumo_errno = LUMO_ERR_NONE;
  }
}

} // namespace

// A line of a sourced file stopped by the nesting limit is reported, the
// rest of the file runs as it would at the top of lumo.cfg, and source
// ends with a failure status.
TEST_F(Scriptload, SourcedFileGoesOnAfterARunawayLine) {
  memfs.add("/deep.cfg", "echo before\n"
                         "function f { f; }\n"
                         "f\n"
                         "echo after $?\n");
  OutputCapture::text().clear();
  lumo_script_execute_sourcecode("source (mem0)/deep.cfg\necho status $?\n"
                                 "source (mem0)/other.cfg\necho status $?");
  EXPECT_EQ(printed(), "before\n"
                       "error: maximum recursion depth exceeded.\n"
                       "after 11\n"
                       "status 11\n"
                       "hi\n"
                       "status 0\n");
}

// A file that sources itself twice would start the descent again after
// every contained stop; the work stays bounded and the caller goes on.
TEST_F(Scriptload, SelfSourcingFileEnds) {
  memfs.add("/loop.cfg", "source (mem0)/loop.cfg\n"
                         "source (mem0)/loop.cfg\n");
  OutputCapture::text().clear();
  lumo_script_execute_sourcecode("source (mem0)/loop.cfg\necho next");
  std::string out = printed();
  const std::string message = "error: maximum recursion depth exceeded.\n";
  size_t stops = 0;
  for (size_t at = out.find(message); at != std::string::npos;
       at = out.find(message, at + 1))
    stops++;
  EXPECT_GE(stops, 2u) << out;
  EXPECT_LE(stops, 17u) << out;
  EXPECT_EQ(out.substr(out.size() - 5), "next\n");
}
