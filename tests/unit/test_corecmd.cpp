/*
 * Runs the core commands as text lines and checks their return codes, their output and the error
 * message they leave, and looks them up by name to check how they are registered. The fixture
 * registers the commands before each test, so lookups and run both find them. Return codes come
 * back through run, printed text is read from the fixture's OutputCapture, and errors stay in the
 * globals lumo_errno and lumo_errmsg until something resets them.
 */
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/kernel.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/parser.h>

#include "support/env_scope.h"
#include "support/output_capture.h"

namespace {

lumo_err_t run(const char *line) {
  // The executor takes a writable line, so the literal is copied first and the copy freed
  // afterwards.
  char *copy = lumo_strdup(line);
  lumo_err_t err = lumo_rescue_execute_line(copy, nullptr, nullptr);
  lumo_free(copy);
  return err;
}

class CoreCommands : public ::testing::Test {
protected:
  void SetUp() override { lumo_register_core_commands(); }
  EnvScope env;
  OutputCapture out;
};

TEST_F(CoreCommands, AreRegisteredWithTheirHelpTexts) {
  struct {
    const char *name, *summary, *description;
    unsigned flags;
  } expected[] = {
      {"set", "[ENVVAR=VALUE]", "Set an environment variable.",
       LUMO_COMMAND_FLAG_EXTRACTOR},
      {"unset", "ENVVAR", "Remove an environment variable.", 0},
      {"ls", "[ARG]", "List devices or files.", 0},
      {"insmod", "MODULE", "Insert a module.", 0},
  };
  for (const auto &e : expected) {
    lumo_command_t cmd = lumo_command_find(e.name);
    ASSERT_NE(cmd, nullptr) << e.name;
    EXPECT_STREQ(cmd->summary, e.summary);
    EXPECT_STREQ(cmd->description, e.description);
    EXPECT_EQ(cmd->flags, e.flags);
    EXPECT_EQ(cmd->prio, LUMO_COMMAND_ACTIVE);
  }
}

// The image maker lets an early script run these without a plug-in.
TEST_F(CoreCommands, AreTheOnesTheImageMakerKnows) {
  for (const char *name : lumo_core_command_names) {
    lumo_command_t cmd = lumo_command_find(name);
    ASSERT_NE(cmd, nullptr) << name;
    EXPECT_EQ(cmd->prio, LUMO_COMMAND_ACTIVE) << name;
  }
}

TEST_F(CoreCommands, SetListsSortedAndAssigns) {
  run("set b=2 ignored");
  run("set a=\"x y\"");
  run("set c==3");
  run("set");
  // Names are listed in sorted order although b was set first. The third line splits at the first
  // equals sign, so c holds "=3", and the extra word after b=2 is dropped.
  EXPECT_EQ(out.text(), "a=x y\nb=2\nc==3\n");
  EXPECT_EQ(run("set novalue"), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "not an assignment");
}

TEST_F(CoreCommands, UnsetAndInsmodNeedAnArgument) {
  run("set a=1");
  EXPECT_EQ(run("unset a extra"), 0);
  EXPECT_EQ(lumo_env_get("a"), nullptr);
  for (const char *line : {"unset", "insmod"}) {
    // The first failure leaves lumo_errno set, so it is cleared before the next line is run.
    lumo_errno = 0;
    EXPECT_EQ(run(line), LUMO_ERR_BAD_ARGUMENT) << line;
    EXPECT_STREQ(lumo_errmsg, "one argument expected");
  }
}

TEST_F(CoreCommands, InsmodByNameNeedsThePrefix) {
  // A bare module name is looked for under prefix, so with that variable unset the command fails
  // before any path can be built.
  EXPECT_EQ(run("insmod nosuchmod"), LUMO_ERR_FILE_NOT_FOUND);
  EXPECT_STREQ(lumo_errmsg, "variable `prefix' isn't set");
}

} // namespace
