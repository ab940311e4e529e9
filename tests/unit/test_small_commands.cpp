// The small script commands eval, read, time and help.
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/kernel.h>
#include <lumo/normal.h>
#include <lumo/time.h>

#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/key_terminal.h"
#include "support/output_capture.h"
#include "support/screen_terminal.h"
#include "support/script_exec.h"

LUMO_EXTERN_C void lumo_mod_init_eval(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_init_read(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_read(void);
LUMO_EXTERN_C void lumo_mod_init_time(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_time(void);
LUMO_EXTERN_C void lumo_mod_init_help(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_help(void);

namespace {

// Calls the command's function directly, past the script parser, so a test sees its raw return
// value and the lumo_errmsg it left. The words are taken by value because argv needs writable char
// pointers, which stay valid until the call returns.
lumo_err_t run(const char *name, std::vector<std::string> words) {
  lumo_command_t cmd = lumo_command_find(name);
  EXPECT_NE(cmd, nullptr) << name;
  std::vector<char *> argv;
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  return cmd->func(cmd, int(words.size()), argv.data());
}

// The registry is the script runner's own, so eval goes with it.
ExecOutcome eval_script(const std::string &source) {
  return script_exec_checked(source, [] {
    lumo_register_core_commands();
    lumo_mod_init_eval(nullptr);
  });
}

TEST(Eval, JoinsItsWordsAndRunsThemInTheCallersScope) {
  // Single quotes keep `$a` unexpanded until eval runs the joined text `set a=1 ; args $a`, by
  // which time a is 1. The second [1] comes from the outer args, which can see a only if eval set
  // it in the caller's scope.
  ExecOutcome r = eval_script("eval 'set a=1' ';' 'args $a'; args $a");
  EXPECT_EQ(r.result, LUMO_ERR_NONE);
  EXPECT_EQ(r.output, "[1]\n[1]\n");
}

TEST(Eval, ResultIsTheLastCommandsUnlessTheTextEndsInANewline) {
  // An empty eval replaces the 3 left by fail with success. C++ turns \n into a real newline
  // before the script is parsed, so it reaches eval inside the quoted word, and the 7 is then not
  // the result.
  const struct {
    const char *source;
    lumo_err_t result;
  } cases[] = {
      {"fail 3; eval", LUMO_ERR_NONE}, // nothing to run
      {"eval fail 7", 7},
      {"eval 'fail 7\n'", LUMO_ERR_NONE},
  };
  for (const auto &c : cases)
    EXPECT_EQ(eval_script(c.source).result, c.result) << c.source;
}

class Read : public ::testing::Test {
protected:
  void SetUp() override { lumo_mod_init_read(nullptr); }
  void TearDown() override { lumo_mod_fini_read(); }
  EnvScope env;
  OutputCapture out;
  KeyTerminal keys;
};

TEST_F(Read, StoresTheBytesTypedBeforeTheLineEndAndEchoesThePrintableOnes) {
  const struct {
    const char *typed;
    bool named;
    const char *value;
    const char *echoed;
  } cases[] = {
      {"ab\r", true, "ab", "ab"},
      {"\r", true, "", ""},
      {"a\bc\xe9\n", true, "a\bc\xe9", "ac"},
      {"zz\r", false, nullptr, "zz"},
  };
  for (const auto &c : cases) {
    lumo_env_unset("x");
    out.text().clear();
    keys.type(c.typed);
    keys.type("later\r"); // not read: the line ended before
    EXPECT_EQ(
        run("read", c.named ? std::vector<std::string>{"x"} : std::vector<std::string>{}),
        LUMO_ERR_NONE);
    EXPECT_EQ(out.text(), c.echoed) << c.typed;
    const char *value = lumo_env_get("x");
    if (c.value)
      EXPECT_STREQ(value, c.value) << c.typed;
    else
      EXPECT_EQ(value, nullptr) << c.typed;
    KeyTerminal::keys().clear();
  }
}

TEST_F(Read, KeepsOnlyTheLowByteOfAKey) {
  keys.press(int(LUMO_TERM_CTRL) | 'q');
  keys.press('\r');
  EXPECT_EQ(run("read", {"x"}), LUMO_ERR_NONE);
  EXPECT_STREQ(lumo_env_get("x"), "q");
}

// Time of the fake clock in milliseconds; it moves only when a test sets it or slow adds to it,
// which makes elapsed times exact.
uint64_t fake_now;
uint64_t fake_clock() { return fake_now; }

// Takes as long as its argument says, and fails when told to.
lumo_err_t slow(lumo_command_t, int argc, char **argv) {
  // time hands on the words after the command's name, so `time slow 1234` gives slow an argv[0] of
  // 1234.
  fake_now += std::stoull(argv[0]);
  return argc > 1 ? lumo_error(LUMO_ERR_BAD_NUMBER, "slow and wrong") : LUMO_ERR_NONE;
}

class Time : public ::testing::Test {
protected:
  void SetUp() override {
    lumo_mod_init_time(nullptr);
    lumo_register_command("slow", slow, "", "");
    lumo_install_get_time_ms(fake_clock);
  }
  void TearDown() override {
    lumo_install_get_time_ms(nullptr);
    lumo_mod_fini_time();
  }
  EnvScope env;
  OutputCapture out;
};

TEST_F(Time, PrintsTheElapsedSecondsOfTheLow32BitsOfTheClock) {
  // In the last case the clock goes from 0x1fffffff0 to 0x200000010. Its low halves wrap from
  // 0xfffffff0 to 0x10, and their difference modulo 2^32 is still 32.
  const struct {
    uint64_t start;
    const char *ms;
    const char *printed;
  } cases[] = {
      {1000, "1234", "Elapsed time: 1.234 seconds \n"},
      {0, "5", "Elapsed time: 0.005 seconds \n"},
      {0x1fffffff0ULL, "32", "Elapsed time: 0.032 seconds \n"},
  };
  for (const auto &c : cases) {
    fake_now = c.start;
    out.text().clear();
    EXPECT_EQ(run("time", {"slow", c.ms}), LUMO_ERR_NONE);
    EXPECT_EQ(out.text(), c.printed) << c.ms;
  }
}

TEST_F(Time, ReturnsTheTimedCommandsError) {
  // The elapsed line is printed for a failing command too, and printing it leaves the error
  // message intact.
  EXPECT_EQ(run("time", {"slow", "1", "fail"}), LUMO_ERR_BAD_NUMBER);
  EXPECT_STREQ(lumo_errmsg, "slow and wrong");
  EXPECT_EQ(out.text(), "Elapsed time: 0.001 seconds \n");
}

TEST_F(Time, RefusesNoCommandAndUnknownNames) {
  EXPECT_EQ(run("time", {}), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "no command is specified");
  EXPECT_EQ(run("time", {"no such", "1"}), LUMO_ERR_UNKNOWN_COMMAND);
  EXPECT_STREQ(lumo_errmsg, "can't find command `no such'");
  EXPECT_EQ(out.text(), "");
}

TEST(TimeScript, CannotTimeAScriptFunction) {
  ExecOutcome r = script_exec_checked("function f { true; }; time f",
                                      [] { lumo_mod_init_time(nullptr); });
  EXPECT_EQ(r.result, LUMO_ERR_UNKNOWN_COMMAND);
  EXPECT_EQ(r.output, "error: can't find command `f'.\n");
}

lumo_err_t nothing(lumo_command_t, int, char **) { return LUMO_ERR_NONE; }

// Sends help's output to a fake screen 40 columns wide, so tests can check cell positions and the
// cursor. lumo_term_outputs must be put back in TearDown, before the screen member it points to is
// destroyed.
class Help : public ::testing::Test {
protected:
  void SetUp() override {
    saved_outputs = lumo_term_outputs;
    saved_xputs = lumo_xputs;
    lumo_term_outputs = screen.term();
    lumo_xputs = lumo_xputs_normal;
    lumo_mod_init_help(nullptr);
  }
  void TearDown() override {
    lumo_mod_fini_help();
    lumo_term_outputs = saved_outputs;
    lumo_xputs = saved_xputs;
  }
  void add(const char *name, const char *summary, const char *description = "") {
    lumo_register_command(name, nothing, summary, description);
  }
  EnvScope env;
  ScreenTerminal screen{40, 10};
  lumo_term_output_t saved_outputs = nullptr;
  void (*saved_xputs)(const char *) = nullptr;
};

// help itself is one of the listed commands.
TEST_F(Help, TwoCommandsMakeOneRow) {
  add("aa", "x");
  EXPECT_EQ(run("help", {}), LUMO_ERR_NONE);
  EXPECT_EQ(screen.screen(), "aa x                help [PATTERN ...]");
  EXPECT_EQ(screen.y, 1u);
  EXPECT_EQ(screen.x, 0u);
}

TEST_F(Help, ThreeCommandsMakeTwoRowsEachEndingInOneNewline) {
  add("aa", "x");
  // At priority 1 this bb wins over the later one from add. The three listed names fill one row
  // and half of the next.
  lumo_register_command_prio("bb", nothing, "yy", "", 1);
  add("bb", "shadowed"); // inactive: not listed
  EXPECT_EQ(run("help", {}), LUMO_ERR_NONE);
  EXPECT_EQ(screen.screen(), "aa x                bb yy\n"
                             "help [PATTERN ...]");
  EXPECT_EQ(screen.y, 2u);
  EXPECT_EQ(screen.x, 0u);
}

TEST_F(Help, ColumnsStopAtHalfTheWidthLessTwo) {
  // Half of 40 is 20, less two is 18: `long`, a space and the first 13 characters of the summary.
  // The entry for help is exactly 18 long and so is shown whole.
  add("long", "summary-that-goes-on-and-on");
  EXPECT_EQ(run("help", {}), LUMO_ERR_NONE);
  // 18 columns of each entry are shown; the right column starts at 20.
  EXPECT_EQ(screen.row(0), "help [PATTERN ...]  long summary-that-");
}

TEST_F(Help, PatternsShowTheUsageOfMatchingCommandsOncePerPattern) {
  add("eab", "S1", "D1");
  add("ecd", "S2", "D2");
  add("x", "S3", "D3");
  OutputCapture out;
  // A name that matches nothing fails the command once the rest is shown.
  EXPECT_EQ(run("help", {"x", "zzz", "e", "yyy"}), LUMO_ERR_UNKNOWN_COMMAND);
  EXPECT_STREQ(lumo_errmsg, "no command matches `zzz'");
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(out.text(), "Usage: x S3\nD3\n"
                        "\n\nUsage: eab S1\nD1\n"
                        "\n\nUsage: ecd S2\nD2\n");
  out.text().clear();
  EXPECT_EQ(run("help", {"e", "x"}), LUMO_ERR_NONE);
  EXPECT_EQ(run("help", {"zzz"}), LUMO_ERR_UNKNOWN_COMMAND);
  EXPECT_STREQ(lumo_errmsg, "no command matches `zzz'");
  lumo_errno = LUMO_ERR_NONE;
}

TEST_F(Help, OptionCommandsShowTheirOptions) {
  OutputCapture out;
  EXPECT_EQ(run("help", {"help"}), LUMO_ERR_NONE);
  EXPECT_EQ(out.text().rfind("Usage: help [PATTERN ...]\nShow a help message.\n", 0), 0u)
      << out.text();
}

} // namespace
