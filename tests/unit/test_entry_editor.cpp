// The menu entry editor: its page on every terminal, editing keys, wrapped
// and scrolled text, completion pages, running the edited text and
// leaving with the entry unchanged.
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/menu.h>
#include <lumo/normal.h>
#include <lumo/term.h>

#include <deque>
#include <string>
#include <vector>

#include "support/menu_harness.h"
#include "support/screen_terminal.h"

namespace {

// Keys are kept as int, the type getkey returns, which also leaves room for the negative snap.
constexpr int ctrl(char c) { return int(LUMO_TERM_CTRL | uint32_t(c)); }
constexpr int key(uint32_t k) { return int(k); }
constexpr int esc = LUMO_TERM_ESC;
constexpr int up = key(LUMO_TERM_KEY_UP), down = key(LUMO_TERM_KEY_DOWN);
constexpr int left = key(LUMO_TERM_KEY_LEFT), right = key(LUMO_TERM_KEY_RIGHT);
constexpr int home = key(LUMO_TERM_KEY_HOME), end = key(LUMO_TERM_KEY_END);
// Not a key: the input takes a picture of every screen when it gets here.
constexpr int snap = -1;

std::vector<int> typed(const std::string &s) {
  std::vector<int> keys;
  // Read as unsigned char so that bytes from 0x80 up stay positive; as a signed char, 0xff would
  // be -1 and pass for snap.
  for (unsigned char c : s)
    keys.push_back(c);
  return keys;
}

// Joins key lists. A braced list can't be an operand of +, so callers have to spell out
// std::vector<int>{...}.
std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<int> times(int n, int k) { return std::vector<int>(size_t(n), k); }

// n cells of a screen row from column x, as UTF-8.
std::string cells(const std::string &row, int x, int n) {
  // Every code point counts as one column, whatever its length in bytes, so box characters and
  // arrows line up with ASCII text.
  std::string out;
  int column = 0;
  for (size_t i = 0; i < row.size();) {
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(row[i]);
    // The first byte of a UTF-8 character tells its length: from 0xf0 four bytes, from 0xe0 three,
    // from 0xc0 two, else one.
    if (c >= 0xf0)
      len = 4;
    else if (c >= 0xe0)
      len = 3;
    else if (c >= 0xc0)
      len = 2;
    if (column >= x && column < x + n)
      out += row.substr(i, len);
    i += len;
    column++;
  }
  // A row that ends too soon is filled up with blanks: cells("ab", 0, 4) gives "ab" and two
  // spaces. Tests can thus compare a cell past the end of the text with " ".
  while (int(out.size()) < n && column++ < x + n)
    out += ' ';
  return out;
}

// Keys for the editor, with pictures of the screens taken on the way.
// Running dry answers Escape and counts, so a loop that asks too often
// still ends.
class EditorKeys {
public:
  // Becomes the sole input for as long as the object lives. Since getkey finds its object through
  // one static pointer, two of these must not overlap; tests that need several put each in a scope
  // of its own.
  EditorKeys(std::vector<ScreenTerminal *> screens, std::vector<int> keys)
      : saved_(lumo_term_inputs) {
    self() = this;
    screens_ = std::move(screens);
    keys_.assign(keys.begin(), keys.end());
    term_.name = "editor-keys";
    term_.getkey = getkey;
    lumo_term_inputs = &term_;
  }
  // Puts back the inputs found at construction, so that the list does not keep a pointer to the
  // dead term_.
  ~EditorKeys() { lumo_term_inputs = saved_; }
  EditorKeys(const EditorKeys &) = delete;
  EditorKeys &operator=(const EditorKeys &) = delete;

  // pictures[n][t]: the n-th picture of terminal t.
  std::vector<std::vector<std::string>> pictures;
  // How often a key was asked for with none left. Zero means that the editor stopped asking no
  // later than at the last listed key.
  int dry = 0;
  // Keys not yet asked for; anything above zero at the end means that the editor left early.
  size_t left() const { return keys_.size(); }

private:
  static EditorKeys *&self() {
    static EditorKeys *k;
    return k;
  }
  static int getkey(lumo_term_input *) {
    EditorKeys *k = self();
    // A picture is taken when the next key is asked for, that is, once the editor has finished
    // drawing the result of the key before it. snap itself is never handed to the editor.
    while (!k->keys_.empty() && k->keys_.front() == snap) {
      k->keys_.pop_front();
      std::vector<std::string> shot;
      for (ScreenTerminal *s : k->screens_)
        shot.push_back(s->screen());
      k->pictures.push_back(shot);
    }
    // Also reached when snap was the last item: the picture is taken first, then Escape is
    // answered and counted.
    if (k->keys_.empty()) {
      k->dry++;
      return esc;
    }
    int c = k->keys_.front();
    k->keys_.pop_front();
    return c;
  }

  lumo_term_input term_ = {};
  lumo_term_input_t saved_;
  std::vector<ScreenTerminal *> screens_;
  std::deque<int> keys_;
};

class EntryEditor : public MenuHarness {
protected:
  // The tests' terminals are locals that are gone by now, so the list must not keep pointers to
  // them.
  ~EntryEditor() override { lumo_term_outputs = nullptr; }

  // An entry whose script is exactly source.
  lumo_menu_entry_t entry(const std::string &source, bool submenu = false) {
    // The first entry of a test creates the menu; later ones are appended to the same one.
    if (!lumo_env_get_menu())
      lumo_env_set_menu(static_cast<lumo_menu_t>(lumo_zalloc(sizeof(lumo_menu))));
    const char *args[] = {"T", nullptr};
    EXPECT_EQ(lumo_normal_add_menu_entry(1, args, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, source.c_str(), submenu),
              LUMO_ERR_NONE);
    // The new entry is the last of the list, so the walk to the tail finds it even when a test has
    // added others before.
    lumo_menu_entry_t e = lumo_env_get_menu()->entry_list;
    while (e->next)
      e = e->next;
    return e;
  }

  // Shows the screens as the only outputs, in order.
  void show_on(std::vector<ScreenTerminal *> screens) {
    lumo_term_outputs = nullptr;
    // Each terminal is put in front of the list, so going backwards keeps the given order: for {a,
    // b}, b goes in first and a then points to it.
    for (auto it = screens.rbegin(); it != screens.rend(); ++it) {
      (*it)->term()->next = lumo_term_outputs;
      lumo_term_outputs = (*it)->term();
    }
  }

  // Edits source with the keys, then Ctrl-x and Escape; what the edited
  // text did.
  std::string edit_and_run(const std::string &source, const std::vector<int> &keys) {
    ScreenTerminal screen;
    show_on({&screen});
    lumo_menu_entry_t e = entry(source);
    // Cleared so that the result holds the marks of this run alone.
    menu_trace().clear();
    // Ctrl-x runs the text and then the editor comes back, so the Escape is needed to leave it.
    EditorKeys input({&screen}, keys + std::vector<int>{ctrl('x'), esc});
    lumo_menu_entry_run(e);
    EXPECT_EQ(input.dry, 0);
    // Running an edited text must not write it back to the entry.
    EXPECT_EQ(std::string(e->sourcecode), source);
    return menu_trace();
  }
};

TEST_F(EntryEditor, ThePageShowsTheScriptInTheBoxWithTheHelp) {
  ScreenTerminal screen;
  show_on({&screen});
  lumo_menu_entry_t e = entry("mark one\n  mark two\n");
  // There is no Escape in the list; running dry supplies it. The rows read below are those left on
  // the screen after the editor has returned.
  EditorKeys input({&screen}, {snap});
  lumo_menu_entry_run(e);
  ASSERT_EQ(input.pictures.size(), 1u);
  // A page drawn without any entry, for two purposes: its geometry tells where the text begins,
  // and its rows show what an empty line has to look like.
  ScreenTerminal expect;
  lumo_menu_page geo;
  lumo_menu_init_page(0, 1, &geo, expect.term());
  std::vector<std::string> rows = screen.rows();
  // Starts one column left of the text to take in the box's border, which makes nine cells for the
  // eight letters.
  EXPECT_EQ(cells(rows[geo.top], geo.left - 1, 9), "┃mark one");
  EXPECT_EQ(cells(rows[geo.top + 1], geo.left - 1, 11), "┃  mark two");
  // The entry's final newline leaves an empty last line.
  EXPECT_EQ(rows[geo.top + 2], expect.row(geo.top + 2));
  EXPECT_EQ(rows[geo.top + 3], expect.row(geo.top + 3));
  EXPECT_NE(input.pictures[0][0].find("Screen editing: TAB lists completions."),
            std::string::npos)
      << input.pictures[0][0];
  // The cursor waits at the start of the first line.
  EXPECT_EQ(screen.x, unsigned(geo.left));
  EXPECT_EQ(screen.y, unsigned(geo.top));
  EXPECT_TRUE(screen.cursor_on);
}

TEST_F(EntryEditor, KeysEditTheText) {
  const int bs = LUMO_TERM_BACKSPACE, del = key(LUMO_TERM_KEY_DC);
  struct Case {
    const char *name;
    const char *source;
    std::vector<int> keys;
    // The trace left by running the edited text. Each mark adds its arguments and a semicolon, so
    // "mark ab" leaves "ab;" and a bare mark leaves ";".
    const char *runs;
  } cases[] = {
      {"typing at the end", "mark a", std::vector<int>{ctrl('e')} + typed(" b"), "a b;"},
      {"typing at the start", "mark a", std::vector<int>{end, home} + typed("mark x;"),
       "x;a;"},
      {"an empty entry has one line", "", typed("mark new"), "new;"},
      {"a final newline gives an empty line", "mark a\n",
       std::vector<int>{down} + typed("mark b"), "a;b;"},
      {"left and right", "mark ac", times(7, right) + std::vector<int>{left} + typed("b"),
       "abc;"},
      {"ctrl-b and ctrl-f", "mark ac",
       times(7, ctrl('f')) + std::vector<int>{ctrl('b')} + typed("b"), "abc;"},
      {"right at the end goes to the next line", "mark a\nmark b",
       times(7, right) + typed("mark x;"), "a;x;b;"},
      {"left at the start goes to the end of the previous line", "mark a\nmark b",
       std::vector<int>{down, home, left} + typed("x"), "ax;b;"},
      {"down keeps the column across a short line", "mark abc\nmark\nmark def",
       times(8, right) + std::vector<int>{down, down} + typed("Z"), "abc;;defZ;"},
      {"up on the first line goes to column 0", "mark a",
       times(3, right) + std::vector<int>{up} + typed("mark z;"), "z;a;"},
      {"down on the last line goes to the end", "mark a",
       std::vector<int>{down} + typed("b"), "ab;"},
      {"ctrl-p and ctrl-n", "mark a\nmark b",
       std::vector<int>{ctrl('n'), ctrl('n'), ctrl('p')} + typed("mark c;"), "c;a;b;"},
      {"delete in the line", "mark ab", times(5, right) + std::vector<int>{del}, "b;"},
      {"ctrl-d at the end of a line joins the next", "mark a\n b",
       std::vector<int>{ctrl('e'), ctrl('d')}, "a b;"},
      {"delete at the end of the last line", "mark a", std::vector<int>{end, del, del},
       "a;"},
      {"backspace in the line", "mark ab", std::vector<int>{end, bs}, "a;"},
      {"backspace at column 0 joins the previous line", "mark a\n b",
       std::vector<int>{down, home, bs}, "a b;"},
      {"backspace at the very start", "mark a", std::vector<int>{bs, ctrl('h')}, "a;"},
      {"two kills take a line and its newline", "mark abc\nmark def",
       std::vector<int>{ctrl('k'), ctrl('k')}, "def;"},
      {"the kills come back with ctrl-y", "mark abc\nmark def",
       std::vector<int>{ctrl('k'), ctrl('k'), ctrl('y')}, "abc;def;"},
      {"a kill after another key starts afresh", "mark xy",
       times(6, right) +
           std::vector<int>{ctrl('k'), left, ctrl('k'), ctrl('y'), ctrl('y')},
       "xx;"},
      {"a kill at the end of the last line", "mark a",
       std::vector<int>{end, ctrl('k'), ctrl('y')}, "a;"},
      {"enter splits the line", "mark a mark b", times(7, right) + std::vector<int>{'\r'},
       "a;b;"},
      {"ctrl-o opens a line above", "mark b",
       std::vector<int>{ctrl('o')} + typed("mark a"), "a;b;"},
      {"keys that leave the text alone", "mark a",
       std::vector<int>{end, ctrl('r'), ctrl('s'), ctrl('t'), ctrl('u'), ctrl('z'),
                        key(LUMO_TERM_KEY_F3), key(LUMO_TERM_KEY_PPAGE),
                        key(LUMO_TERM_KEY_INSERT), 0x7f, 0xe9, ctrl('l')},
       "a;"},
      {"combining marks move with their base", "mark e\xcc\x81x",
       std::vector<int>{end, left, left} + typed("Q"), "Qe\xcc\x81x;"},
      {"right steps over the marks", "mark e\xcc\x81x", times(6, right) + typed("Q"),
       "e\xcc\x81Qx;"},
  };
  // The edits are judged by what the text does when run. "mark " takes five columns, so five
  // rights stand before the first letter of the argument: with "mark ab", Delete there leaves
  // "b;". In the case of the kill that starts afresh, the first kill takes y, the left ends the
  // series, the second takes x alone, and two yanks give "xx;". A letter with its combining mark
  // is one step for the cursor, so two lefts from the end of the marked e and x land before the e.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(edit_and_run(c.source, c.keys), c.runs);
  }
}

// After each edit the screen is the page a fresh editor draws for the text
// it left: a row whose line became empty shows nothing of its old text.
TEST_F(EntryEditor, EditsThatEmptyALineLeaveNothingOnItsRow) {
  const int bs = LUMO_TERM_BACKSPACE;
  struct Case {
    const char *name;
    const char *source;
    std::vector<int> keys;
    // The text the edits should leave. It is the source for the second editor, whose untouched
    // page is the reference.
    const char *left;
  } cases[] = {
      {"backspace empties the line", "mark a\nx", std::vector<int>{down, end, bs},
       "mark a\n"},
      {"backspace joins two lines", "mark a\nb\n\nmark c",
       std::vector<int>{down, home, bs}, "mark ab\n\nmark c"},
      {"ctrl-k at the start of a line", "mark abc\nmark def", std::vector<int>{ctrl('k')},
       "\nmark def"},
      {"enter at the start of a line", "mark abc\nmark def", std::vector<int>{'\r'},
       "\nmark abc\nmark def"},
      {"enter in mid-text", "mark abc\nmark def", std::vector<int>{end, '\r'},
       "mark abc\n\nmark def"},
      {"ctrl-o in mid-text", "mark abc\nmark def",
       std::vector<int>{down, ctrl('o'), ctrl('o')}, "mark abc\n\n\nmark def"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> after, fresh;
    {
      // Each editor gets its own scope, so that the first input and terminal are gone before the
      // second pair is set up.
      ScreenTerminal screen;
      show_on({&screen});
      // The picture is taken after the last edit and before Escape, so it shows the editor's own
      // partial redrawing and not a page drawn anew.
      EditorKeys input({&screen}, c.keys + std::vector<int>{snap, esc});
      lumo_menu_entry_run(entry(c.source));
      ASSERT_EQ(input.pictures.size(), 1u);
      after = input.pictures[0];
    }
    {
      ScreenTerminal screen;
      show_on({&screen});
      EditorKeys input({&screen}, {snap, esc});
      // Added to the same menu as the edited entry; entry returns the new one, so the text of the
      // first does not matter here.
      lumo_menu_entry_run(entry(c.left));
      ASSERT_EQ(input.pictures.size(), 1u);
      fresh = input.pictures[0];
    }
    // Whole screens are compared, so remains of old text are found on rows other than the edited
    // one as well.
    EXPECT_EQ(after, fresh);
  }
}

TEST_F(EntryEditor, EscapeLeavesTheEntryAsItWas) {
  ScreenTerminal screen;
  show_on({&screen});
  lumo_menu_entry_t e = entry("mark a");
  {
    // Typing, a split and a kill, so that the text really differs from the stored one when Escape
    // throws it away.
    EditorKeys input({&screen}, typed("xyz") + std::vector<int>{'\r', ctrl('k'), esc});
    lumo_menu_entry_run(e);
    // All keys were used and none was missing: it was the listed Escape that left the editor, not
    // one supplied by running dry.
    EXPECT_EQ(input.left(), 0u);
    EXPECT_EQ(input.dry, 0);
  }
  EXPECT_STREQ(e->sourcecode, "mark a");
  EXPECT_EQ(menu_trace(), "");
  // The next opening starts from the stored text again.
  EXPECT_EQ(edit_and_run("mark a", {}), "a;");
}

TEST_F(EntryEditor, CtrlXRunsTheTextAndBootsWhatItLoaded) {
  struct Case {
    std::string source;
    int key;
    const char *runs;
    // What must appear besides the heading, or nullptr when the heading has to be the whole
    // output.
    const char *printed;
  } cases[] = {
      {"mark ran", ctrl('x'), "ran;", nullptr},
      {"mark ran", key(LUMO_TERM_KEY_F10), "ran;", nullptr},
      {"load\nmark loaded", ctrl('x'), "loaded;boot;", "error: the image came back.\n"},
      {"mark ran\nnosuchcommand", ctrl('x'), "ran;",
       "error: can't find command `nosuchcommand'.\n\nPress any key to continue...\n"},
  };
  for (const Case &c : cases) {
    ScreenTerminal screen;
    show_on({&screen});
    lumo_menu_entry_t e = entry(c.source);
    menu_trace().clear();
    // The printed text adds up over the cases like the trace, and both have to be empty for the
    // exact comparisons below.
    OutputCapture::text().clear();
    // F3 ends the pause after an error and does nothing in the editor.
    EditorKeys input({&screen}, {c.key, key(LUMO_TERM_KEY_F3), snap, esc});
    lumo_menu_entry_run(e);
    // The case with load sets a loader. It is dropped here, or a later case could boot it and add
    // "boot;" to its trace.
    lumo_loader_unset();
    EXPECT_EQ(menu_trace(), c.runs) << c.source;
    // rfind with position 0 can match at the very start alone, so this asks whether the output
    // begins with the heading.
    EXPECT_EQ(printed().rfind("  Booting a command list\n\n", 0), 0u) << printed();
    if (c.printed)
      EXPECT_NE(printed().find(c.printed), std::string::npos) << printed();
    else
      EXPECT_EQ(printed(), "  Booting a command list\n\n");
    // The editor comes back with the text.
    ASSERT_EQ(input.pictures.size(), 1u);
    // The first four letters are enough to know the text by: "mark" or "load", right after the
    // border.
    EXPECT_NE(input.pictures[0][0].find(std::string("┃") + c.source.substr(0, 4)),
              std::string::npos)
        << input.pictures[0][0];
    EXPECT_EQ(input.dry, 0);
  }
}

TEST_F(EntryEditor, ASubmenuRunsItsEntriesInANestedMenu) {
  ScreenTerminal screen;
  show_on({&screen});
  lumo_menu_entry_t e = entry("menuentry Inner { mark inner }\nmark outer", true);
  menu_trace().clear();
  // The nested menu: Enter runs its entry, Escape leaves it.
  EditorKeys input({&screen}, {ctrl('x'), '\r', esc, esc});
  lumo_menu_entry_run(e);
  // outer comes first, because the whole text has run by the time the nested menu opens and waits
  // for a key.
  EXPECT_EQ(menu_trace(), "outer;inner;");
  EXPECT_EQ(input.dry, 0);
  EXPECT_EQ(lumo_env_get_menu()->size, 1)
      << "the inner entry stays out of the outer menu";
}

TEST_F(EntryEditor, LongLinesWrapWithABackslash) {
  lumo_menu_page geo;
  {
    ScreenTerminal probe(40, 25);
    lumo_menu_init_page(0, 1, &geo, probe.term());
  }
  // Exactly as wide as the text area, the limit at which a line still fits on one row.
  const std::string full(size_t(geo.width), 'a');
  // The first line fills one row. The second is two characters longer and takes two rows, the last
  // holding "bc".
  const std::string source = full + "\n" + full + "bc";
  struct Case {
    std::vector<int> keys;
    // For {down, ctrl-e}, row 0 is the first line and rows 1 and 2 are the second, so its end
    // behind "bc" is at 2, 2.
    int x, y; // where the cursor ends, from the first entry cell
  } cases[] = {
      // At the end of a line that just fills its row the cursor stays on it.
      {{ctrl('e')}, geo.width, 0},
      {{down, ctrl('e')}, 2, 2},
      {{down, ctrl('a')}, 0, 1},
      {typed("z"), 1, 0},
  };
  for (const Case &c : cases) {
    ScreenTerminal screen(40, 25);
    show_on({&screen});
    lumo_menu_entry_t e = entry(source);
    EditorKeys input({&screen}, c.keys + std::vector<int>{esc});
    lumo_menu_entry_run(e);
    std::vector<std::string> rows = screen.rows();
    auto text_at = [&](int y, int n) {
      return cells(rows[size_t(geo.top + y)], geo.left, n);
    };
    // The one case that changes the text. Its z makes the first line a character too long, which
    // pushes an a onto a row of its own.
    bool typed_z = c.keys[0] == 'z';
    // A line that fills its row does not wrap until it grows.
    EXPECT_EQ(text_at(0, geo.width + 1),
              typed_z ? "z" + full.substr(1) + "\\" : full + " ");
    EXPECT_EQ(text_at(1, 2), typed_z ? "a " : "aa");
    // The second line starts one row lower once the first has wrapped.
    int second = typed_z ? 2 : 1;
    EXPECT_EQ(text_at(second, geo.width + 1), full + "\\");
    EXPECT_EQ(text_at(second + 1, 3), "bc ");
    EXPECT_EQ(screen.x, unsigned(geo.left + c.x));
    EXPECT_EQ(screen.y, unsigned(geo.top + c.y));
  }
}

std::string numbered_lines(int n) {
  std::string s;
  // The last line gets no newline, because that would add an empty line and throw off the tests
  // that count n lines.
  for (int i = 0; i < n; i++)
    s += "mark " + std::to_string(i) + (i + 1 < n ? "\n" : "");
  return s;
}

// The layout for a terminal of this size, measured on a separate terminal so that the page drawn
// for it does not touch the one under test.
lumo_menu_page page_of(unsigned w, unsigned h) {
  ScreenTerminal probe(w, h);
  lumo_menu_page geo;
  lumo_menu_init_page(0, 1, &geo, probe.term());
  return geo;
}

TEST_F(EntryEditor, TheWindowScrollsToTheCursorWithMarks) {
  lumo_menu_page geo = page_of(80, 25);
  ASSERT_GT(geo.rows, 2);
  // Right of the text come the column for the wrap backslash, the border if there is a box, and
  // then the column for the scroll marks.
  int mark_x = geo.left + geo.width + geo.boxed + 1;
  int last = geo.rows - 1;
  struct Case {
    const char *name;
    std::vector<int> keys;
    int first; // line shown in the top row
    bool above, below;
  } cases[] = {
      {"at the start", {}, 0, false, true},
      {"down to the last row", times(last, down), 0, false, true},
      {"one past it", times(geo.rows, down), 1, true, true},
      {"to the end", times(40, down), 30 - geo.rows, true, false},
      {"and back up", times(40, down) + times(40, up), 0, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScreenTerminal screen;
    show_on({&screen});
    lumo_menu_entry_t e = entry(numbered_lines(30));
    EditorKeys input({&screen}, c.keys + std::vector<int>{esc});
    lumo_menu_entry_run(e);
    std::vector<std::string> rows = screen.rows();
    // The expected text goes through cells too, so that both sides are padded to eight and a
    // longer number can't match by its first digits.
    for (int r = 0; r < geo.rows; r++)
      EXPECT_EQ(cells(rows[size_t(geo.top + r)], geo.left, 8),
                cells("mark " + std::to_string(c.first + r), 0, 8));
    EXPECT_EQ(cells(rows[size_t(geo.top)], mark_x, 1), c.above ? "↑" : " ");
    EXPECT_EQ(cells(rows[size_t(geo.top + last)], mark_x, 1), c.below ? "↓" : " ");
  }
}

TEST_F(EntryEditor, ALineLongerThanTheWindowScrollsWithinItself) {
  lumo_menu_page geo = page_of(80, 25);
  // Rows numbered by their first character.
  std::string line;
  // Three rows more than the window holds, so the end of the line can be reached only by scrolling
  // inside it.
  int nrows = geo.rows + 3;
  for (int r = 0; r < nrows; r++)
    line += std::string(size_t(geo.width), char('A' + r));
  ScreenTerminal screen;
  show_on({&screen});
  lumo_menu_entry_t e = entry(line);
  // The first picture shows the line from its start, the second after the jump to its end.
  EditorKeys input({&screen}, {snap, ctrl('e'), snap, esc});
  lumo_menu_entry_run(e);
  ASSERT_EQ(input.pictures.size(), 2u);
  int mark_x = geo.left + geo.width + geo.boxed + 1;
  struct Shown {
    // The row of the line that stands on top of the window: 0 at first, and nrows - geo.rows,
    // which is 3, once the last row has come into view.
    int first_row;
    bool above, below;
  } shown[] = {{0, false, true}, {nrows - geo.rows, true, false}};
  for (int p = 0; p < 2; p++) {
    std::vector<std::string> rows;
    std::string pic = input.pictures[size_t(p)][0];
    // Cuts the picture at its newlines. The piece after the last newline is taken as well, and at
    // then moves past the end to stop the loop.
    for (size_t at = 0; at <= pic.size();) {
      size_t nl = pic.find('\n', at);
      rows.push_back(
          pic.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      at = nl == std::string::npos ? pic.size() + 1 : nl + 1;
    }
    // Fills up to the height of the screen, so that the indexing below stays in range even if the
    // picture leaves out empty rows at the end.
    rows.resize(25);
    for (int r = 0; r < geo.rows; r++) {
      int row = shown[p].first_row + r;
      EXPECT_EQ(cells(rows[size_t(geo.top + r)], geo.left, 1),
                std::string(1, char('A' + row)))
          << "picture " << p << " row " << r;
      // Every full row but the line's last ends with the wrap mark.
      EXPECT_EQ(cells(rows[size_t(geo.top + r)], geo.left + geo.width, 1),
                row + 1 < nrows ? "\\" : " ");
    }
    EXPECT_EQ(cells(rows[size_t(geo.top)], mark_x, 1), shown[p].above ? "↑" : " ");
    EXPECT_EQ(cells(rows[size_t(geo.top + geo.rows - 1)], mark_x, 1),
              shown[p].below ? "↓" : " ");
  }
  // The line's last row is exactly full, so the cursor stays on it, one column past its last
  // letter, and does not wrap to a new row.
  EXPECT_EQ(screen.y, unsigned(geo.top + geo.rows - 1));
  EXPECT_EQ(screen.x, unsigned(geo.left + geo.width));
}

TEST_F(EntryEditor, AOneRowWindowShowsOneMarkForBothDirections) {
  unsigned height = 0;
  // Searches downwards for the tallest terminal whose window has a single row, so the test does
  // not depend on how many rows the frame and the help take.
  for (unsigned h = 24; h > 0 && !height; h--)
    if (page_of(80, h).rows == 1)
      height = h;
  ASSERT_NE(height, 0u);
  lumo_menu_page geo = page_of(80, height);
  int mark_x = geo.left + geo.width + geo.boxed + 1;
  struct Case {
    std::vector<int> keys;
    // With three lines and one row, the first line has text just below it, the second on both
    // sides and the third just above it.
    const char *mark;
  } cases[] = {
      {{}, "↓"},
      {{down}, "↕"},
      {{down, down}, "↑"},
  };
  for (const Case &c : cases) {
    ScreenTerminal screen(80, height);
    show_on({&screen});
    lumo_menu_entry_t e = entry(numbered_lines(3));
    EditorKeys input({&screen}, c.keys + std::vector<int>{esc});
    lumo_menu_entry_run(e);
    EXPECT_EQ(cells(screen.row(unsigned(geo.top)), mark_x, 1), c.mark) << c.keys.size();
    // Each key is one down, so the number of keys is also the number of the line shown.
    EXPECT_EQ(cells(screen.row(unsigned(geo.top)), geo.left, 6),
              "mark " + std::to_string(c.keys.size()));
  }
}

TEST_F(EntryEditor, EveryTerminalHasItsOwnLayoutAndScroll) {
  ScreenTerminal wide(80, 25), narrow(60, 16);
  show_on({&wide, &narrow});
  lumo_menu_page gw = page_of(80, 25), gn = page_of(60, 16);
  // The two layouts must really differ: the narrow one has fewer rows and can't hold the 70
  // letters on one row. Otherwise the test would prove nothing about separate scrolling.
  ASSERT_LT(gn.rows, gw.rows);
  ASSERT_LT(gn.width, 70);
  std::string source = std::string(70, 'w') + "\n" + numbered_lines(20);
  lumo_menu_entry_t e = entry(source);
  // Down to the line shown last on the narrow window.
  int steps = gn.rows - 1;
  EditorKeys input({&wide, &narrow}, times(steps, down) + std::vector<int>{esc});
  lumo_menu_entry_run(e);
  // The long line fits the wide window and wraps on the narrow one, which
  // then scrolls by the extra row.
  EXPECT_EQ(cells(wide.row(unsigned(gw.top)), gw.left, 71), std::string(70, 'w') + " ");
  EXPECT_EQ(cells(wide.row(unsigned(gw.top + 1)), gw.left, 6), "mark 0");
  // The narrow window lost the first row of the long line to the scroll.
  EXPECT_EQ(cells(narrow.row(unsigned(gn.top)), gn.left, 70 - gn.width + 1),
            std::string(size_t(70 - gn.width), 'w') + " ");
  EXPECT_EQ(cells(narrow.row(unsigned(gn.top + 1)), gn.left, 6), "mark 0");
  EXPECT_EQ(cells(narrow.row(unsigned(gn.top)), gn.left + gn.width + gn.boxed + 1, 1),
            "↑");
  EXPECT_EQ(cells(wide.row(unsigned(gw.top)), gw.left + gw.width + gw.boxed + 1, 1), " ");
  // No line above the cursor wraps on the wide window and nothing scrolls there, so each down was
  // one row.
  EXPECT_EQ(wide.y, unsigned(gw.top + steps));
  EXPECT_EQ(narrow.y, unsigned(gn.top + gn.rows - 1));
  EXPECT_EQ(cells(narrow.row(unsigned(narrow.y)), gn.left, 7),
            "mark " + std::to_string(steps - 1) + " ");
}

TEST_F(EntryEditor, TabListsCandidatesBelowTheHelpUntilTheNextKey) {
  ScreenTerminal screen;
  show_on({&screen});
  // Gives "mar" two candidates, mark and marker, so that Tab can complete the common part but has
  // to list the rest.
  lumo_register_command("marker", menu_test_mark, nullptr, "");
  lumo_menu_page geo = page_of(80, 25);
  lumo_menu_entry_t e = entry("");
  // Three pictures: with the list shown, after Ctrl-e has removed it, and after Tab on a new line
  // with "loa", which has one candidate.
  EditorKeys input({&screen}, typed("mar\t") + std::vector<int>{snap, ctrl('e'), snap} +
                                  typed("\r") + typed("loa\t") +
                                  std::vector<int>{snap, esc});
  lumo_menu_entry_run(e);
  ASSERT_EQ(input.pictures.size(), 3u);
  std::string listed = input.pictures[0][0];
  EXPECT_NE(listed.find("   Possible commands are:\n     mark marker"), std::string::npos)
      << listed;
  // The common part was completed.
  EXPECT_NE(listed.find("┃mark "), std::string::npos) << listed;
  EXPECT_EQ(input.pictures[1][0].find("Possible commands"), std::string::npos)
      << input.pictures[1][0];
  // A single candidate is inserted with its space.
  EXPECT_EQ(cells(screen.row(unsigned(geo.top + 1)), geo.left, 6), "load  ");
  // Behind the four letters of load and the inserted space.
  EXPECT_EQ(screen.x, unsigned(geo.left + 5));
}

TEST_F(EntryEditor, RepeatedTabsTurnThePagesOfALongList) {
  ScreenTerminal screen;
  show_on({&screen});
  std::vector<std::string> names;
  std::string all;
  for (int i = 0; i < 30; i++) {
    names.push_back("zq" + std::to_string(100 + i));
    // The list as one string with single spaces, in the order of registration: 30 names of five
    // characters and 29 spaces make 179.
    all += (i ? " " : "") + names.back();
  }
  for (const std::string &n : names)
    lumo_register_command(n.c_str(), menu_test_mark, nullptr, "");
  const size_t w = 80 - 8;
  // Rounded up: 179 characters in pieces of 72 make three pages.
  const size_t pages = (all.size() + w - 1) / w;
  // At least three, so that there is a middle page with an arrow on both sides.
  ASSERT_GE(pages, 3u);
  // Nothing to insert: every Tab after the first turns a page.
  lumo_menu_entry_t e = entry("zq1");
  std::vector<int> keys = {end};
  // One Tab more than there are pages, so that the last one has to turn from the final page back
  // to the first.
  for (size_t i = 0; i <= pages; i++)
    keys = keys + std::vector<int>{'\t', snap};
  EditorKeys input({&screen}, keys + std::vector<int>{esc});
  lumo_menu_entry_run(e);
  ASSERT_EQ(input.pictures.size(), pages + 1);
  for (size_t i = 0; i <= pages; i++) {
    size_t page = i % pages;
    // Pages are cut by width and not between names. Here 72 is twelve names with their spaces, so
    // the first page ends with a blank.
    std::string text = all.substr(page * w, w);
    // The left arrow's column is kept as a blank on the first page, so the text does not shift; on
    // the last page nothing follows the text.
    std::string want =
        std::string(page ? "←" : " ") + text + (page + 1 < pages ? "→" : "");
    // The page is the screen's last row of text.
    const std::string &pic = input.pictures[i][0];
    // Compared with the end of the picture, which also shows that nothing stands below the list.
    std::string tail = "\n    " + want;
    EXPECT_TRUE(pic.size() >= tail.size() &&
                pic.compare(pic.size() - tail.size(), tail.size(), tail) == 0)
        << "tab " << i << ":\n"
        << pic;
  }
}

TEST_F(EntryEditor, TheCommandLineOpensFromTheEditorAndComesBack) {
  ScreenTerminal screen;
  show_on({&screen});
  lumo_menu_entry_t e = entry("mark kept");
  menu_trace().clear();
  // Ctrl-c opens the command line and the first picture shows its help. The typed command runs
  // there, Escape goes back to the editor for the second picture, and the last Escape leaves it.
  EditorKeys input({&screen}, std::vector<int>{ctrl('c'), snap} + typed("mark typed\r") +
                                  std::vector<int>{esc, snap, esc});
  lumo_menu_entry_run(e);
  ASSERT_EQ(input.pictures.size(), 2u);
  EXPECT_NE(input.pictures[0][0].find("Line editing: TAB lists"), std::string::npos)
      << input.pictures[0][0];
  // The typed command ran alone: neither opening the command line nor coming back runs the
  // editor's text.
  EXPECT_EQ(menu_trace(), "typed;");
  EXPECT_NE(input.pictures[1][0].find("┃mark kept"), std::string::npos)
      << input.pictures[1][0];
  EXPECT_EQ(input.dry, 0);
}

// Terminals so small that the rows for the completion list lie below the
// screen, or that a page reaches the last cell: the list keeps off the
// text and the screen does not scroll.
TEST_F(EntryEditor, TinyTerminalsKeepTheirTextWhenTabLists) {
  // From a single row up to four, and down to three columns, where little or nothing is left for
  // the frame, the help and the list.
  struct Size {
    unsigned w, h;
  } sizes[] = {{80, 1}, {80, 2}, {20, 3}, {3, 3}, {10, 4}};
  for (const Size &sz : sizes) {
    SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
    lumo_menu_page geo = page_of(sz.w, sz.h);
    ScreenTerminal screen(sz.w, sz.h);
    show_on({&screen});
    lumo_menu_entry_t e = entry("m");
    // Two pictures, one with the list asked for and one after Ctrl-a has ended it, so both showing
    // and removing the list are gone through on each size.
    EditorKeys input({&screen}, std::vector<int>{end, '\t', snap, ctrl('a'), snap, esc});
    lumo_menu_entry_run(e);
    ASSERT_EQ(input.pictures.size(), 2u);
    // The entry's one letter must still be in the first text cell; a list drawn over it or a
    // screen that scrolled would have replaced it.
    std::string first = cells(screen.row(unsigned(geo.top)), geo.left, 1);
    EXPECT_EQ(first, "m") << screen.screen();
    EXPECT_LT(screen.y, sz.h);
    EXPECT_EQ(input.dry, 0);
  }
}

} // namespace
