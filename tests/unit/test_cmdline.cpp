// The line editor on screen-model terminals with scripted keys: editing
// keys, the kill buffer, the history ring, drawing of long lines, Tab
// completion in the editor and the command-line loop.
#include <gtest/gtest.h>

#include <lumo/cmdline.h>
#include <lumo/command.h>
#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/term.h>

#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/key_terminal.h"
#include "support/screen_terminal.h"

namespace {

constexpr int C(char letter) { return int(LUMO_TERM_CTRL | unsigned(letter)); }

class Cmdline : public ::testing::Test {
protected:
  void SetUp() override {
    saved_outputs = lumo_term_outputs;
    saved_xputs = lumo_xputs;
    lumo_term_outputs = screen.term();
    lumo_xputs = lumo_xputs_normal;
    lumo_set_history(50);
  }
  void TearDown() override {
    lumo_set_history(0);
    lumo_xputs = saved_xputs;
    lumo_term_outputs = saved_outputs;
  }

  // The keys, then the line the editor returns ("<none>" for none).
  std::string edit(const std::vector<int> &input) {
    for (int k : input)
      keys.press(k);
    char *line = lumo_cmdline_get("lumo>");
    std::string r = line ? line : "<none>";
    lumo_free(line);
    EXPECT_TRUE(keys.keys().empty());
    return r;
  }
  std::string type(const std::string &text, std::vector<int> after = {'\r'}) {
    std::vector<int> input(text.begin(), text.end());
    input.insert(input.end(), after.begin(), after.end());
    return edit(input);
  }

  EnvScope env;
  ScreenTerminal screen{80, 25};
  KeyTerminal keys;
  lumo_term_output_t saved_outputs = nullptr;
  void (*saved_xputs)(const char *) = nullptr;
};

TEST_F(Cmdline, EditingKeys) {
  const int L = LUMO_TERM_KEY_LEFT, R = LUMO_TERM_KEY_RIGHT, BS = LUMO_TERM_BACKSPACE;
  struct Case {
    std::vector<int> keys;
    const char *line;
  } cases[] = {
      {{'a', 'b', 'c', '\r'}, "abc"},
      {{'a', 'b', 'c', '\n'}, "abc"},
      {{'a', 'b', 'c', L, L, 'X', '\r'}, "aXbc"},
      {{'a', 'b', 'c', C('b'), C('b'), C('f'), 'X', '\r'}, "abXc"},
      {{'a', 'b', L, L, L, 'X', R, R, R, 'Y', '\r'}, "XabY"},
      {{'a', 'b', 'c', LUMO_TERM_KEY_HOME, 'X', LUMO_TERM_KEY_END, 'Y', '\r'}, "XabcY"},
      {{'a', 'b', 'c', C('a'), 'X', C('e'), 'Y', '\r'}, "XabcY"},
      {{'a', 'b', 'c', L, BS, '\r'}, "ac"},
      {{'a', 'b', C('a'), BS, '\r'}, "ab"},
      {{'a', 'b', 'c', C('a'), LUMO_TERM_KEY_DC, '\r'}, "bc"},
      {{'a', 'b', 'c', L, C('d'), C('d'), C('d'), '\r'}, "ab"},
      {{'a', 'b', 'c', L, C('k'), '\r'}, "ab"},
      {{'a', 'b', 'c', L, C('u'), '\r'}, "c"},
      // Outside 32-126 nothing is typed.
      {{'a', 1, 31, 127, 0xe9, 0x263a, LUMO_TERM_KEY_F1, C('z'), LUMO_TERM_KEY_PPAGE, 'b',
        '\r'},
       "ab"},
      {{'\r'}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    EXPECT_EQ(edit(c.keys), c.line);
  }
}

TEST_F(Cmdline, EscapeAbandonsTheLine) {
  EXPECT_EQ(type("abc", {LUMO_TERM_ESC}), "<none>");
  // Nothing of it went into the history.
  EXPECT_EQ(edit({LUMO_TERM_KEY_UP, '\r'}), "");
}

TEST_F(Cmdline, KillBufferRestoresTheLineAndOutlivesIt) {
  std::vector<int> keys = {LUMO_TERM_KEY_HOME};
  for (int i = 0; i < 6; i++)
    keys.push_back(LUMO_TERM_KEY_RIGHT);
  keys.insert(keys.end(), {C('k'), C('y'), '\r'});
  EXPECT_EQ(type("hello world", keys), "hello world");
  EXPECT_EQ(edit({'>', C('y'), '<', '\r'}), ">world<");
  EXPECT_EQ(type("abc", {C('u'), 'x', C('y'), '\r'}), "xabc");
}

TEST_F(Cmdline, DrawsPromptAndLineAndKeepsTheScreenInStep) {
  type("ls -l", {LUMO_TERM_KEY_HOME, 'X', LUMO_TERM_KEY_DC, LUMO_TERM_KEY_DC, '\r'});
  EXPECT_EQ(screen.row(0), "lumo> X -l");
  // The next prompt starts on the next row.
  type("echo", {LUMO_TERM_ESC});
  EXPECT_EQ(screen.row(1), "lumo> echo");
  EXPECT_EQ(screen.y, 1u);
  EXPECT_EQ(screen.x, 10u);
}

TEST_F(Cmdline, LongLinesUseRowsOfAllButTheLastColumn) {
  // 20 columns: rows of 19, the prompt takes 6.
  ScreenTerminal narrow(20, 4);
  screen.term()->next = narrow.term();
  std::string text = "abcdefghijklmnopqrstuvwxyz0123456789"; // 36
  for (char c : text)
    keys.press(c);
  keys.press(LUMO_TERM_KEY_HOME);
  keys.press('<');
  // Cursor placement must agree with the rows the text went to.
  for (int i = 0; i < 13; i++)
    keys.press(LUMO_TERM_KEY_RIGHT);
  keys.press('|');
  keys.press(LUMO_TERM_KEY_END);
  keys.press(LUMO_TERM_BACKSPACE);
  keys.press('\r');
  char *line = lumo_cmdline_get("lumo>");
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "<abcdefghijklm|nopqrstuvwxyz012345678");
  lumo_free(line);
  screen.term()->next = nullptr;
  EXPECT_EQ(narrow.row(0), "lumo> <abcdefghijkl");
  EXPECT_EQ(narrow.row(1), "m|nopqrstuvwxyz0123");
  EXPECT_EQ(narrow.row(2), "45678");
  EXPECT_EQ(screen.row(0), "lumo> <abcdefghijklm|nopqrstuvwxyz012345678");
}

TEST_F(Cmdline, LinesPastTheBottomRowScrollAndTheCursorFollows) {
  ScreenTerminal small(10, 3);
  lumo_term_outputs = small.term();
  small.y = 2; // the prompt starts on the last row
  for (char c : std::string("abcdefghijkl"))
    keys.press(c);
  keys.press(LUMO_TERM_KEY_HOME);
  keys.press('-');
  keys.press('\r');
  char *line = lumo_cmdline_get(">");
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "-abcdefghijkl");
  lumo_free(line);
  // Rows of 9: the line's second row scrolled the prompt up by one, the
  // insertion redrew both rows there, and Enter went below the line.
  EXPECT_EQ(small.rows(), (std::vector<std::string>{"> -abcdef", "ghijkl", ""}));
}

TEST_F(Cmdline, HistoryKeepsTheNewestAndEditsOfOlderEntries) {
  for (int i = 1; i <= 52; i++)
    type("line" + std::to_string(i));
  type("", {'\r'}); // empty lines are not recorded
  // Each accepted line becomes the newest entry again.
  EXPECT_EQ(edit({LUMO_TERM_KEY_UP, '\r'}), "line52");

  // 50 slots: the line being edited and the 49 newest lines, so the
  // oldest left is line5 (line52 ... line5, line52 again in front).
  std::vector<int> far(60, LUMO_TERM_KEY_UP);
  far.push_back('\r');
  EXPECT_EQ(edit(far), "line5");
  // Entries now: line5, line52, line52, line51, line50, ...
  EXPECT_EQ(edit({C('p'), C('p'), C('n'), '\r'}), "line5");

  // Entries: line5, line5, line52, line52, line51, line50, ...  An edit of
  // an older entry stays there while the user moves on.
  std::vector<int> edited(5, LUMO_TERM_KEY_UP);
  edited.insert(edited.end(),
                {LUMO_TERM_BACKSPACE, 'X', LUMO_TERM_KEY_UP, LUMO_TERM_KEY_DOWN, '\r'});
  EXPECT_EQ(edit(edited), "line5X");
  // Down on the newest entry keeps what is being typed.
  EXPECT_EQ(type("new", {LUMO_TERM_KEY_DOWN, '\r'}), "new");
}

TEST_F(Cmdline, HistoryResizeKeepsTheNewestAndSizeZeroRecordsNothing) {
  for (const char *l : {"a", "b", "c", "d"})
    type(l);
  lumo_set_history(3); // the empty entry, "d" and "c"
  EXPECT_EQ(edit({LUMO_TERM_KEY_UP, LUMO_TERM_KEY_UP, LUMO_TERM_KEY_UP, '\r'}), "c");

  lumo_set_history(0);
  EXPECT_EQ(type("x", {LUMO_TERM_KEY_UP, 'y', LUMO_TERM_KEY_DOWN, C('p'), '\r'}), "xy");
  EXPECT_EQ(type("z"), "z");
  lumo_set_history(50);
  EXPECT_EQ(edit({LUMO_TERM_KEY_UP, '\r'}), "");
}

lumo_err_t nop(lumo_command_t, int, char **) { return LUMO_ERR_NONE; }

TEST_F(Cmdline, TabListsCandidatesAndRedrawsTheLine) {
  lumo_register_command("ls", nop, nullptr, "");
  lumo_register_command("lsmod", nop, nullptr, "");
  EXPECT_EQ(type("ls", {LUMO_TERM_TAB, '\r'}), "ls");
  EXPECT_EQ(screen.rows()[0], "lumo> ls");
  EXPECT_EQ(screen.rows()[1], "Possible commands are:");
  EXPECT_EQ(screen.rows()[2], " ls lsmod");
  EXPECT_EQ(screen.rows()[3], "lumo> ls");
  EXPECT_EQ(screen.rows()[4], "");

  EXPECT_EQ(type("lsm", {C('i'), 'x', '\r'}), "lsmod x");
  // A space already after the cursor is stepped over, not doubled.
  EXPECT_EQ(type("lsm x", {C('a'), C('f'), C('f'), C('f'), LUMO_TERM_TAB, 'y', '\r'}),
            "lsmod yx");
}

int exit_requests;

lumo_err_t quit(lumo_command_t, int, char **) {
  lumo_normal_exit_level++;
  exit_requests++;
  return LUMO_ERR_NONE;
}

std::vector<std::string> &ran() {
  static std::vector<std::string> lines;
  return lines;
}

lumo_err_t remember(lumo_command_t, int argc, char **argv) {
  ran().push_back(argc ? argv[0] : "");
  return LUMO_ERR_NONE;
}

TEST_F(Cmdline, LoopRunsLinesUntilAnExitIsAsked) {
  lumo_register_command("quit", quit, nullptr, "");
  lumo_register_command("note", remember, nullptr, "");
  ran().clear();
  exit_requests = 0;
  // Escape at the outer prompt only prompts again; an open quote takes a
  // continuation line.
  keys.press(LUMO_TERM_ESC);
  keys.type("note one\rnote 'two\rlines'\rquit\r");
  lumo_cmdline_run(0, 1);
  EXPECT_EQ(lumo_normal_exit_level, 1);
  lumo_normal_exit_level = 0;
  EXPECT_EQ(exit_requests, 1);
  EXPECT_EQ(ran(), (std::vector<std::string>{"one", "two\nlines"}));
  EXPECT_TRUE(keys.keys().empty());
  std::string page = screen.screen();
  EXPECT_NE(page.find("   Line editing: TAB lists possible completions"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("ESC at any time exits."), std::string::npos);
  EXPECT_NE(page.find("\n> lines'\n"), std::string::npos) << page;
}

// Escape at the continuation prompt drops the unfinished command: nothing
// of it runs, the input is reported as ended early and the loop goes on.
TEST_F(Cmdline, EscapeAtAContinuationDropsTheUnfinishedCommand) {
  lumo_command_t quit_cmd = lumo_register_command("quit", quit, nullptr, "");
  lumo_command_t note_cmd = lumo_register_command("note", remember, nullptr, "");
  ran().clear();
  for (const char *open : {"note 'two\r", "if note x; then\r"}) {
    keys.type(open);
    keys.press(LUMO_TERM_ESC);
  }
  keys.type("note three\rquit\r");
  lumo_cmdline_run(0, 1);
  lumo_normal_exit_level = 0;
  lumo_unregister_command(note_cmd);
  lumo_unregister_command(quit_cmd);
  EXPECT_EQ(ran(), (std::vector<std::string>{"three"}));
  EXPECT_TRUE(keys.keys().empty());
  std::string page = screen.screen();
  EXPECT_EQ(page.find("out of memory"), std::string::npos) << page;
  size_t first = page.find("error: unexpected end of file.");
  ASSERT_NE(first, std::string::npos) << page;
  EXPECT_NE(page.find("error: unexpected end of file.", first + 1), std::string::npos)
      << page;
}

TEST_F(Cmdline, NestedLoopEndsOnEscape) {
  keys.press(LUMO_TERM_ESC);
  lumo_cmdline_run(1, 0);
  EXPECT_EQ(lumo_normal_exit_level, 0);
  EXPECT_TRUE(keys.keys().empty());
  EXPECT_NE(screen.screen().find("ESC at any time exits."), std::string::npos);
  EXPECT_TRUE(screen.cursor_on);
}

} // namespace
