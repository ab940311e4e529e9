/*
 * Tests the layer between terminals and byte streams, in both directions. Bytes fed into a
 * ByteInput come back as keys from getkey; parameter strings are expanded by lumo_ttyseq_tparm;
 * and a ByteOutput, once registered under a terminal type, collects the bytes that cursor, color
 * and screen calls send, which take() hands over. The last fixture starts the module and drives
 * its command against two registered terminals. lumo_errno is shared by the whole program, so a
 * test that provokes an error sets it back to none before going on.
 */
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/term.h>
#include <lumo/ttyseq.h>

#include <climits>
#include <string>
#include <vector>

#include "support/byte_port.h"
#include "support/command_call.h"
#include "support/output_capture.h"

// Declared here so that the fixture can start and stop the module by itself. The C linkage has to
// match, or the names would not link.
LUMO_EXTERN_C void lumo_mod_init_ttyseq(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_ttyseq(void);

namespace {

// Turns a function key's number into its key code, with n from 1 to 12. It uses a table because
// nothing here says that the codes follow one another.
constexpr int F(int n) {
  constexpr int keys[] = {LUMO_TERM_KEY_F1,  LUMO_TERM_KEY_F2,  LUMO_TERM_KEY_F3,
                          LUMO_TERM_KEY_F4,  LUMO_TERM_KEY_F5,  LUMO_TERM_KEY_F6,
                          LUMO_TERM_KEY_F7,  LUMO_TERM_KEY_F8,  LUMO_TERM_KEY_F9,
                          LUMO_TERM_KEY_F10, LUMO_TERM_KEY_F11, LUMO_TERM_KEY_F12};
  return keys[n - 1];
}

std::vector<int> raw(const std::string &s) {
  std::vector<int> keys;
  // Going through unsigned char keeps bytes above 0x7f, such as 0x9b, from turning into negative
  // key codes.
  for (unsigned char c : s)
    keys.push_back(c);
  return keys;
}

TEST(TtyseqKeys, DecodesBytesAndSequences) {
  const struct {
    // Some literals are split because a hex escape takes every hex digit after it: \x9bD in one
    // piece would be read as a single, too large number. 0x9b alone does the work of ESC and '['.
    const char *bytes;
    // The keys expected in order. Control bytes become LUMO_TERM_CTRL with a letter, so 1 is
    // Ctrl-a, but tab, newline, return and backspace stay as they are. A sequence without a key
    // gives one key per byte: ESC [ 0 1 3 q comes back as six keys.
    std::vector<int> keys;
  } cases[] = {
      {"a", {'a'}},
      {"\x01", {int(LUMO_TERM_CTRL | 'a')}},
      {"\x1a", {int(LUMO_TERM_CTRL | 'z')}},
      {"\t\n\r\b", {9, 10, 13, 8}},
      {"\x7f", {8}},
      {"\x1b[A", {LUMO_TERM_KEY_UP}},
      {"\x9b"
       "D",
       {LUMO_TERM_KEY_LEFT}},
      {"\x1b[4", {LUMO_TERM_KEY_DC}},
      {"\x1b[K", {LUMO_TERM_KEY_END}},
      {"\x1b[?", {LUMO_TERM_KEY_PPAGE}},
      {"\x1b[/", {LUMO_TERM_KEY_NPAGE}},
      {"\x1b[@", {LUMO_TERM_KEY_INSERT}},
      {"\x1bOP", {F(1)}},
      {"\x1bOM", {F(10)}},
      {"\x1bOp", {F(9)}},
      {"\x1bOF", {LUMO_TERM_KEY_END}},
      {"\x1bOH", {LUMO_TERM_KEY_HOME}},
      {"\x1bO[A", {LUMO_TERM_KEY_UP}},
      {"\x1b[OQ", {F(2)}},
      {"\x1b[[E", {F(5)}},
      {"\x1b[[A", {F(1)}},
      {"\x1b[001q", {F(1)}},
      {"\x1b[012q", {F(12)}},
      {"\x1b[1~", {LUMO_TERM_KEY_HOME}},
      {"\x1b[3~", {LUMO_TERM_KEY_DC}},
      {"\x1b[6~", {LUMO_TERM_KEY_NPAGE}},
      {"\x1b[8~", {LUMO_TERM_KEY_END}},
      {"\x1b[17~", {F(6)}},
      {"\x1b[21~", {F(10)}},
      {"\x1b[24~", {F(12)}},
      // No key for these: the bytes come through as they are.
      {"\x1b[15~", raw("\x1b[15~")},
      {"\x1b[2~", raw("\x1b[2~")},
      {"\x1b[25~", raw("\x1b[25~")},
      {"\x1b[013q", raw("\x1b[013q")},
      {"\x1b[000q", raw("\x1b[000q")},
      {"\x1b[[F", raw("\x1b[[F")},
      {"\x1bOz", raw("\x1bOz")},
      {"\x1bx", raw("\x1bx")},
      {"\x1b[1;5A", raw("\x1b[1;5A")},
      // Six bytes fill the buffer: the seventh is a key of its own.
      {"\x1bO[012q", raw("\x1bO[012q")},
      {"\x1b", {27}},
  };
  for (const auto &c : cases) {
    // Clock and input are new for each row, so neither leftover bytes nor elapsed time can affect
    // the next one.
    MillisecondClock clock;
    ByteInput in;
    in.feed(c.bytes);
    std::vector<int> got;
    // Reads until getkey reports nothing with 0, so surplus keys show up as a difference too.
    for (int key; (key = in.getkey()) != 0;)
      got.push_back(key);
    EXPECT_EQ(got, c.keys) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(TtyseqKeys, AByteLateByMoreThan100msEndsTheSequence) {
  MillisecondClock clock;
  ByteInput in;
  in.feed("\x1b[");
  // Without this gap the same three bytes would be the up key, as in the table above. With it, the
  // bytes already gathered are given out one by one and 'A' is an ordinary key.
  in.pause();
  in.feed("A");
  EXPECT_EQ(in.getkey(), 27);
  EXPECT_EQ(in.getkey(), '[');
  EXPECT_EQ(in.getkey(), 'A');
  EXPECT_EQ(in.getkey(), 0);
}

struct TparmCase {
  const char *str;
  // At most nine values, as the language names its parameters p1 to p9.
  std::vector<int> params;
  std::string expected;
};

std::string tparm(const TparmCase &c) {
  std::vector<int> p(c.params);
  // Fills the missing values with 0 so that nine arguments can be passed. The count handed over is
  // taken from the row itself, not from the padded copy.
  p.resize(9);
  return lumo_ttyseq_tparm(c.str, unsigned(c.params.size()), p[0], p[1], p[2], p[3], p[4],
                           p[5], p[6], p[7], p[8]);
}

TEST(TtyseqTparm, ExpandsTheParameterLanguage) {
  // The strings drive a small stack machine: %p1 pushes a parameter, %{12} a constant, and %d pops
  // a value and prints it. %i adds one to the first two parameters, so 4 and 9 print as 5 and 10.
  // Popping from an empty stack gives 0. Dividing by 0 gives 0, and so does INT_MIN / -1, whose
  // result does not fit an int. %l replaces a number by its printed length, 4 for -123. Of 21
  // constants pushed, the last is dropped, so 20 is printed.
  const TparmCase cases[] = {
      {"\x1b[%i%p1%d;%p2%dH", {4, 9}, "\x1b[5;10H"},
      {"\x1b[3%p1%dm\x1b[4%p2%dm", {7, 0}, "\x1b[37m\x1b[40m"},
      {"plain", {}, "plain"},
      {"%%", {}, "%"},
      {"%p1%d", {-5}, "-5"},
      {"%p1%5d|", {42}, "   42|"},
      {"%p1%:-5d|", {42}, "42   |"},
      {"%p1%:+d", {42}, "+42"},
      {"%p1%.3d", {42}, "042"},
      {"%p1%x %p1%X %p1%o", {255}, "ff FF 377"},
      {"%p1%#x %p1%#o", {8}, "0x8 010"},
      {"%p1%c", {65}, "A"},
      {"%'x'%c", {}, "x"},
      {"%p9%d", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "9"},
      {"%{12}%{30}%+%d", {}, "42"},
      {"%{12}%{30}%-%d", {}, "-18"},
      {"%{6}%{7}%*%d", {}, "42"},
      {"%{7}%{2}%/%d %{7}%{2}%m%d", {}, "3 1"},
      {"%{7}%{0}%/%d %{7}%{0}%m%d", {}, "0 0"},
      {"%p1%{-1}%/%d", {INT_MIN}, "0"},
      {"%{12}%{10}%&%d %{12}%{10}%|%d %{12}%{10}%^%d", {}, "8 14 6"},
      {"%{1}%{2}%<%d%{1}%{2}%>%d%{2}%{2}%=%d", {}, "101"},
      {"%{1}%{0}%A%d%{1}%{0}%O%d%{0}%!%d%{0}%~%d", {}, "011-1"},
      {"%p1%Pa%ga%ga%+%d", {21}, "42"},
      {"%p1%PZ%gZ%d", {5}, "5"},
      {"%p1%l%d", {-123}, "4"},
      {"%?%p1%tyes%eno%;", {1}, "yes"},
      {"%?%p1%tyes%eno%;", {0}, "no"},
      {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", {2}, "two"},
      {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", {3}, "other"},
      {"%?%p1%t%?%p2%tA%eB%;%eC%;!", {1, 0}, "B!"},
      {"%?%p1%t%?%p2%tA%eB%;%eC%;!", {0, 1}, "C!"},
      {"%d", {}, "0"},
      {"%{1}%{2}%{3}%{4}%{5}%{6}%{7}%{8}%{9}%{10}%{11}%{12}%{13}%{14}%{15}%{16}%{17}"
       "%{18}%{19}%{20}%{21}%d",
       {},
       "20"},
      {"%p", {}, ""},
      {"ab%", {}, "ab"},
      {"%{12", {}, ""},
      {"%?%t%e", {}, ""},
      {"%Q", {}, ""},
  };
  // The format is printed with its escapes spelled out, so a failure message does not send control
  // sequences to the screen.
  for (const TparmCase &c : cases)
    EXPECT_EQ(tparm(c), c.expected) << testing::PrintToString(std::string(c.str));
}

TEST(TtyseqTparm, NoneInGivesEmptyOutAndWidthsAreBounded) {
  EXPECT_STREQ(lumo_ttyseq_tparm(nullptr, 0), "");
  // A width or precision of 999999999 is cut so that the result has 256 characters; otherwise a
  // broken string could demand a huge amount of memory.
  EXPECT_EQ(std::string(lumo_ttyseq_tparm("%p1%999999999d", 1, 7)).size(), 256u);
  EXPECT_EQ(std::string(lumo_ttyseq_tparm("%p1%.999999999d", 1, 7)).size(), 256u);
}

class TtyseqOutput : public ::testing::Test {
protected:
  void SetUp() override {
    // The tests rely on this registration, so a failure here ends the test before its body runs.
    ASSERT_EQ(lumo_ttyseq_output_register(out.term(), "vt100"), 0);
  }

  // Sends one glyph straight to the driver, past the general text output. Control codes get width
  // 1 as well, so the driver has to recognize them by code and not by width.
  void put(uint32_t code) {
    lumo_unicode_glyph g = {};
    g.base = code;
    g.estimated_width = 1;
    lumo_ttyseq_putchar(out.term(), &g);
  }
  lumo_term_coordinate pos() { return lumo_ttyseq_getxy(out.term()); }

  ByteOutput out;
};

TEST_F(TtyseqOutput, TracksTheCursorAndWrapsOnlyPastTheWidth) {
  out.put_text(std::string(80, 'x'));
  // After 80 characters the cursor stands at column 80, just past the last one, and nothing has
  // wrapped yet. The line break is sent in front of the 81st character.
  EXPECT_EQ(pos().x, 80);
  EXPECT_EQ(pos().y, 0);
  EXPECT_EQ(out.take(), std::string(80, 'x'));
  put('y');
  EXPECT_EQ(out.take(), "\r\ny");
  EXPECT_EQ(pos().x, 1);
  EXPECT_EQ(pos().y, 1);

  const struct {
    uint16_t x, y;
    uint32_t code;
    uint16_t new_x, new_y;
  } moves[] = {
      {5, 3, 8, 4, 3},  {0, 3, 8, 0, 3},  {5, 3, 127, 4, 3},  {5, 3, 7, 5, 3},
      {5, 3, 13, 0, 3}, {5, 3, 10, 5, 4}, {5, 23, 10, 5, 23},
  };
  for (const auto &m : moves) {
    out.state()->pos = {m.x, m.y};
    put(m.code);
    EXPECT_EQ(pos().x, m.new_x) << m.code;
    EXPECT_EQ(pos().y, m.new_y) << m.code;
    // The byte is sent even where the tracked position stays put.
    EXPECT_EQ(out.take(), std::string(1, char(m.code)));
  }
}

TEST_F(TtyseqOutput, GotoxyChecksThePointAndFollowsTheType) {
  // Positions count from 0 and the sequence from 1, with the row first: x 4 and y 2 become 3;5.
  lumo_ttyseq_gotoxy(out.term(), {4, 2});
  EXPECT_EQ(out.take(), "\x1b[3;5H");
  // One past the last column and row is still accepted, as the cursor can rest there after a full
  // line; 81 is the first column refused.
  lumo_ttyseq_gotoxy(out.term(), {80, 24});
  EXPECT_EQ(out.take(), "\x1b[25;81H");
  lumo_ttyseq_gotoxy(out.term(), {81, 0});
  EXPECT_EQ(lumo_errno, LUMO_ERR_INTERNAL);
  EXPECT_STREQ(lumo_errmsg, "invalid point (81,0)");
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(out.take(), "");
  // A refused point leaves the tracked position where it was.
  EXPECT_EQ(pos().x, 80);

  ASSERT_EQ(lumo_ttyseq_set_current(out.term(), "dumb"), 0);
  out.state()->pos = {10, 5};
  // This type has no string for moving the cursor. One column to the left can be done with a
  // backspace; the other moves send nothing, but the position is still tracked.
  lumo_ttyseq_gotoxy(out.term(), {9, 5});
  EXPECT_EQ(out.take(), "\b");
  lumo_ttyseq_gotoxy(out.term(), {0, 0});
  lumo_ttyseq_gotoxy(out.term(), {3, 7});
  EXPECT_EQ(out.take(), "");
  EXPECT_EQ(pos().x, 3);
  EXPECT_EQ(pos().y, 7);
}

TEST_F(TtyseqOutput, EachTypeSendsItsStrings) {
  // The colors are global, so their values are kept and put back after the loop.
  const uint8_t normal = lumo_term_normal_color, highlight = lumo_term_highlight_color;
  lumo_term_normal_color = 0x07;
  // The low four bits are the foreground and the next three the background. 0x1e has foreground
  // 14, or 6 without the bright bit, and background 1. Terminals number colors with red and blue
  // swapped, so 6 becomes 3 and 1 becomes 4: hence 33 and 44.
  lumo_term_highlight_color = 0x1e;
  const struct {
    // The name that is read back can differ from the one set: ieee1275-nocursor is stored as
    // ieee1275 and differs in sending no cursor strings.
    const char *type, *stored;
    std::string cls, normal, highlight, cursor_on, cursor_off;
  } types[] = {
      {"vt100", "vt100", "\x1b[H\x1b[J\x1b[1;1H", "\x1b[m", "\x1b[7m", "\x1b[?25h",
       "\x1b[?25l"},
      {"vt100-color", "vt100-color", "\x1b[H\x1b[J\x1b[1;1H", "\x1b[37m\x1b[40m",
       "\x1b[33m\x1b[44m", "\x1b[?25h", "\x1b[?25l"},
      {"arc", "arc",
       "\x9b"
       "2J\x9b"
       "1;1H",
       "\x9b"
       "37m\x9b"
       "40m",
       "\x9b"
       "33m\x9b"
       "44m",
       "", ""},
      {"ieee1275", "ieee1275", "\f\x1b[2J\x1b[1;1H", "\x1b[37m\x1b[40m",
       "\x1b[33m\x1b[44m", "\x1b[?25h", "\x1b[?25l"},
      {"ieee1275-nocursor", "ieee1275", "\f\x1b[2J\x1b[1;1H", "\x1b[37m\x1b[40m",
       "\x1b[33m\x1b[44m", "", ""},
      {"dumb", "dumb", "", "", "", "", ""},
  };
  for (const auto &t : types) {
    ASSERT_EQ(lumo_ttyseq_set_current(out.term(), t.type), 0) << t.type;
    EXPECT_STREQ(lumo_ttyseq_get_current(out.term()), t.stored);
    // Throws away anything sent while the type changed, so the next check sees the output of the
    // init call alone.
    out.take();
    lumo_ttyseq_output_init(out.term());
    EXPECT_EQ(out.take(), t.cls) << t.type;
    lumo_ttyseq_setcolorstate(out.term(), LUMO_TERM_COLOR_NORMAL);
    EXPECT_EQ(out.take(), t.normal) << t.type;
    lumo_ttyseq_setcolorstate(out.term(), LUMO_TERM_COLOR_STANDARD);
    EXPECT_EQ(out.take(), t.normal) << t.type;
    lumo_ttyseq_setcolorstate(out.term(), LUMO_TERM_COLOR_HIGHLIGHT);
    EXPECT_EQ(out.take(), t.highlight) << t.type;
    // 7 is not one of the color states, so nothing may be sent.
    lumo_ttyseq_setcolorstate(out.term(), static_cast<lumo_term_color_state>(7));
    EXPECT_EQ(out.take(), "") << t.type;
    lumo_ttyseq_setcursor(out.term(), 1);
    EXPECT_EQ(out.take(), t.cursor_on) << t.type;
    lumo_ttyseq_setcursor(out.term(), 0);
    EXPECT_EQ(out.take(), t.cursor_off) << t.type;
  }
  lumo_term_normal_color = normal;
  lumo_term_highlight_color = highlight;
}

TEST_F(TtyseqOutput, AnUnknownTypeLeavesADumbTerminalWithoutName) {
  EXPECT_EQ(lumo_ttyseq_set_current(out.term(), "xterm"), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "unknown ttyseq type `xterm'");
  lumo_errno = LUMO_ERR_NONE;
  // The earlier vt100 type is gone as well: no name is left, and the calls below find no strings
  // to send.
  EXPECT_EQ(lumo_ttyseq_get_current(out.term()), nullptr);
  lumo_ttyseq_cls(out.term());
  lumo_ttyseq_setcursor(out.term(), 1);
  lumo_ttyseq_setcolorstate(out.term(), LUMO_TERM_COLOR_HIGHLIGHT);
  EXPECT_EQ(out.take(), "");
}

TEST(TtyseqRegistry, UnregisteringAStrangerFails) {
  ByteOutput a("a"), b("b");
  ASSERT_EQ(lumo_ttyseq_output_register(a.term(), "vt100"), 0);
  EXPECT_EQ(lumo_ttyseq_output_unregister(b.term()), LUMO_ERR_INTERNAL);
  EXPECT_STREQ(lumo_errmsg, "terminal not found");
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_ttyseq_output_register(b.term(), "nonsense"), LUMO_ERR_BAD_ARGUMENT);
  lumo_errno = LUMO_ERR_NONE;
  // The failed registration must not have left an entry behind, so this terminal is still unknown.
  EXPECT_EQ(lumo_ttyseq_output_unregister(b.term()), LUMO_ERR_INTERNAL);
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_ttyseq_output_unregister(a.term()), 0);
  EXPECT_EQ(lumo_ttyseq_get_current(a.term()), nullptr);
}

// Starts the module for each test and registers a vt100 and a dumb terminal, so that the command
// has two to list and change.
class TtyseqCommand : public ::testing::Test {
protected:
  void SetUp() override {
    lumo_mod_init_ttyseq(nullptr);
    cmd = lumo_command_find("ttyseq");
    // The tests read fields through this pointer, so the test cannot go on without it.
    ASSERT_NE(cmd, nullptr);
    ASSERT_EQ(lumo_ttyseq_output_register(line.term(), "vt100"), 0);
    ASSERT_EQ(lumo_ttyseq_output_register(console.term(), "dumb"), 0);
  }
  // Runs before the fixture's members are destroyed, so both terminals still exist while the
  // module shuts down.
  void TearDown() override { lumo_mod_fini_ttyseq(); }

  lumo_err_t run(std::vector<std::string> words) {
    lumo_err_t err = lumo_test_call_command(cmd, std::move(words));
    // Copies the text before the error is cleared. After a success it is empty, so the message of
    // an earlier call cannot be taken for a new one.
    message = err ? lumo_errmsg : "";
    lumo_errno = LUMO_ERR_NONE;
    return err;
  }

  ByteOutput line{"serial_com0"};
  ByteOutput console{"console"};
  OutputCapture output;
  lumo_command_t cmd = nullptr;
  std::string message;
};

TEST_F(TtyseqCommand, ListsAndChangesTerminals) {
  EXPECT_STREQ(cmd->summary, "[[-a|-u|-v] [-g WxH] [TERM] [TYPE]]");
  EXPECT_STREQ(cmd->description, "Set ttyseq type of TERM to TYPE.\n");
  // The line gets a size so that it is listed as 80x24; the console has none and shows 0x0. The
  // console was registered second but is listed first.
  line.state()->size = {80, 24};
  console.term()->flags = LUMO_TERM_CODE_TYPE_CP437;
  ASSERT_EQ(run({}), 0);
  EXPECT_EQ(OutputCapture::text(), "Current ttyseq types:\n"
                                   "console: dumb\tCP-437\t0x0\n"
                                   "serial_com0: vt100\tASCII\t80x24\n");

  ASSERT_EQ(run({"-g", "100x40", "-u", "serial_com0", "vt100-color"}), 0);
  EXPECT_EQ(line.state()->size.x, 100);
  EXPECT_EQ(line.state()->size.y, 40);
  // The code type is one group of bits in flags, so the mask leaves the other bits out of the
  // comparison.
  EXPECT_EQ(line.term()->flags & LUMO_TERM_CODE_TYPE_MASK,
            LUMO_TERM_CODE_TYPE_UTF8_LOGICAL);
  EXPECT_STREQ(lumo_ttyseq_get_current(line.term()), "vt100-color");

  // Naming a terminal without options makes it ASCII; a zero height keeps
  // the size.
  ASSERT_EQ(run({"--geometry=120x0", "serial_com0"}), 0);
  EXPECT_EQ(line.term()->flags & LUMO_TERM_CODE_TYPE_MASK, LUMO_TERM_CODE_TYPE_ASCII);
  // The 100 comes from the run before: with a height of 0, the width of 120 is not used either.
  EXPECT_EQ(line.state()->size.x, 100);
  // No terminal was registered as ofconsole; the command takes the name for console.
  ASSERT_EQ(run({"-v", "ofconsole"}), 0);
  EXPECT_EQ(console.term()->flags & LUMO_TERM_CODE_TYPE_MASK,
            LUMO_TERM_CODE_TYPE_UTF8_VISUAL);
}

TEST_F(TtyseqCommand, RefusesBadRequests) {
  // 100 lacks the height, and 70000 does not fit the 16 bits of a coordinate; both get the same
  // message.
  const struct {
    std::vector<std::string> words;
    const char *message;
  } cases[] = {
      {{"-g", "100", "serial_com0"}, "incorrect terminal dimensions specification"},
      {{"-g", "100x70000", "serial_com0"}, "incorrect terminal dimensions specification"},
      {{"serial_com1"}, "terminal serial_com1 isn't found or it's not handled by ttyseq"},
      {{"serial_com0", "vt52"}, "unknown ttyseq type `vt52'"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(run(c.words), LUMO_ERR_BAD_ARGUMENT) << c.message;
    EXPECT_EQ(message, c.message);
  }
  // The rows with bad dimensions name this terminal, so its size still being 0 shows that nothing
  // was stored before the refusal.
  EXPECT_EQ(line.state()->size.x, 0);
}

} // namespace
