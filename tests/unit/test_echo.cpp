/*
 * Runs the echo command as a user of the command table would, and checks its registration, output,
 * help text and behaviour without heap. The fixture registers the command before each test and
 * removes it afterwards, and the helper turns a list of words into an argv for the registered
 * function, which parses the options and prints. Output gathers in one capture buffer shared by
 * all runs of a test, so it has to be cleared between cases. The last test also calls the inner
 * function found in the command's data, past the option parsing.
 */
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/optcall.h>

#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/no_heap.h"
#include "support/output_capture.h"

LUMO_EXTERN_C void lumo_mod_init_echo(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_echo(void);

namespace {

class Echo : public ::testing::Test {
protected:
  void SetUp() override {
    lumo_mod_init_echo(nullptr);
    cmd = lumo_command_find("echo");
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use cmd without
    // checking it.
    ASSERT_NE(cmd, nullptr);
  }
  void TearDown() override { lumo_mod_fini_echo(); }

  // The command takes writable strings, so the words are copied, and the copies must live until it
  // returns. The closing null is not counted in argc.
  lumo_err_t echo(const std::vector<std::string> &words) {
    std::vector<std::string> copies(words);
    std::vector<char *> argv;
    for (std::string &w : copies)
      argv.push_back(w.data());
    argv.push_back(nullptr);
    return cmd->func(cmd, static_cast<int>(words.size()), argv.data());
  }

  EnvScope env;
  OutputCapture out;
  lumo_command_t cmd = nullptr;
};

TEST_F(Echo, IsRegisteredAsAnOptionCommand) {
  EXPECT_STREQ(cmd->summary, "[-e|-n] STRING");
  EXPECT_STREQ(cmd->description, "Display a line of text.");
  EXPECT_EQ(cmd->flags, LUMO_COMMAND_FLAG_DASH_ARGS | LUMO_COMMAND_FLAG_OPTIONS_FIRST |
                            LUMO_COMMAND_FLAG_OPTIONS);
  EXPECT_EQ(cmd->prio, 1 | LUMO_COMMAND_ACTIVE);
  lumo_mod_fini_echo();
  EXPECT_EQ(lumo_command_find("echo"), nullptr);
  // Registers the command again for the fini in TearDown.
  lumo_mod_init_echo(nullptr);
}

TEST_F(Echo, PrintsItsArguments) {
  // Options end at the first word that is not one: -x and -5 are printed as text, and so is a -n
  // after them, while -- ends the options without being printed. With -e, an unknown escape such
  // as \q vanishes whole, as does a backslash at the end of a word. \c only suppresses the
  // newline; the text after it still appears, hence "xy z".
  const struct {
    std::vector<std::string> words;
    const char *text;
  } cases[] = {
      {{}, "\n"},
      {{"-n"}, ""},
      {{"a", "b"}, "a b\n"},
      {{"-n", "a"}, "a"},
      {{"a", "-n"}, "a -n\n"},
      {{"-x"}, "-x\n"},
      {{"-5", "-n"}, "-5 -n\n"},
      {{"--", "-n"}, "-n\n"},
      {{"100%d", "%s"}, "100%d %s\n"},
      {{"a\\tb"}, "a\\tb\n"},
      {{"-e", "a\\tb"}, "a\tb\n"},
      {{"-ne", "a\\tb"}, "a\tb"},
      {{"-n", "-e", "a\\nb"}, "a\nb"},
      {{"-e", "\\\\\\a\\f\\n\\r\\t\\v"}, "\\\a\f\n\r\t\v\n"},
      {{"-e", "\\\\t"}, "\\t\n"},
      {{"-e", "x\\cy", "z"}, "xy z"},
      {{"-e", "a\\qb"}, "ab\n"},
      {{"-e", "ab\\"}, "ab\n"},
      {{"-e", "a\\", "b"}, "a b\n"},
      {{"-e", "a", "-n"}, "a -n\n"},
  };
  for (const auto &c : cases) {
    std::string label;
    for (const std::string &w : c.words)
      label += " '" + w + "'";
    out.text().clear();
    EXPECT_EQ(echo(c.words), LUMO_ERR_NONE) << label;
    EXPECT_EQ(out.text(), c.text) << label;
  }
}

TEST_F(Echo, HelpListsTheTwoOptions) {
  EXPECT_EQ(echo({"--help"}), LUMO_ERR_NONE);
  EXPECT_EQ(out.text(),
            "Usage: echo [-e|-n] STRING\n"
            "Display a line of text.\n"
            "\n"
            "-n                      Do not output the trailing newline.\n"
            "-e                      Enable interpretation of backslash escapes.\n"
            "-h, --help              Display this help and exit.\n"
            "-u, --usage             Display the usage of this command and exit.\n");
}

TEST_F(Echo, AllocationFailurePrintsNothing) {
  auto *optcall = static_cast<lumo_optcall_t>(cmd->data);
  // One zeroed entry for each of the two options, meaning that neither was given.
  lumo_arg_list state[2] = {};
  lumo_optcall_context ctxt = {optcall, state, nullptr};
  char a[] = "a", b[] = "b";
  char *argv[] = {a, b, nullptr};
  // Lasts to the end of the test, so it also covers the second call, which fails in the option
  // parser's path through cmd->func. The helper's own vectors still work, as only the lumo heap is
  // shut.
  NoHeap no_heap;
  EXPECT_EQ(optcall->func(&ctxt, 2, argv), LUMO_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(out.text(), "");
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(echo({"a"}), LUMO_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(out.text(), "");
}

} // namespace
