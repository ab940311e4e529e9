// The text viewer drawn on a screen model: layouts of several terminal
// sizes, the highlight, scroll marks and the countdown.
#include <gtest/gtest.h>

#include <lumo/env.h>
#include <lumo/menu.h>
#include <lumo/mm.h>
#include <lumo/term.h>

#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/screen_terminal.h"

namespace {

// A menu of entries whose strings belong to the test.
class TestMenu {
public:
  // The titles are moved into place before any pointer is taken, and entries_ gets its full size
  // up front. Growing it later would move the entries and leave next and entry_list dangling.
  explicit TestMenu(std::vector<std::string> titles) : titles_(std::move(titles)) {
    entries_.resize(titles_.size());
    for (size_t i = 0; i < titles_.size(); i++) {
      entries_[i].title = titles_[i].data();
      // Three titles give the links 0 to 1 and 1 to 2, and entry 2 ends the list with null.
      entries_[i].next = i + 1 < titles_.size() ? &entries_[i + 1] : nullptr;
    }
    menu_.size = int(titles_.size());
    menu_.entry_list = entries_.empty() ? nullptr : &entries_[0];
  }
  static TestMenu numbered(int count) {
    std::vector<std::string> titles;
    for (int i = 0; i < count; i++)
      titles.push_back("entry " + std::to_string(i));
    // The result is built directly in the caller's variable. A member-wise copy would be wrong,
    // since its entries would still point at the strings and entries of the source.
    return TestMenu(titles);
  }
  lumo_menu *get() { return &menu_; }

private:
  std::vector<std::string> titles_;
  std::vector<lumo_menu_entry> entries_;
  lumo_menu menu_ = {};
};

// One viewer on a screen, finished when the test ends.
class Viewer {
public:
  // Creating the viewer already draws the page, so tests can read rows straight after this. The
  // result may be null; the calls below dereference it and need ok() to hold.
  Viewer(ScreenTerminal &screen, TestMenu &menu, int entry, int nested = 0)
      : viewer_(lumo_menu_text_viewer_new(screen.term(), entry, menu.get(), nested)) {}
  // fini runs before the free because both its address and its data argument are read from the
  // viewer structure.
  ~Viewer() {
    if (viewer_) {
      viewer_->fini(viewer_->data);
      lumo_free(viewer_);
    }
  }
  // A copy would run fini and free the same viewer twice.
  Viewer(const Viewer &) = delete;
  Viewer &operator=(const Viewer &) = delete;

  bool ok() const { return viewer_ != nullptr; }
  void choose(int entry) { viewer_->set_chosen_entry(entry, viewer_->data); }
  void countdown(int seconds) { viewer_->print_timeout(seconds, viewer_->data); }
  void clear_countdown() { viewer_->clear_timeout(viewer_->data); }

private:
  lumo_menu_viewer *viewer_;
};

std::string repeat(const std::string &s, int n) {
  std::string r;
  while (n-- > 0)
    r += s;
  return r;
}

// Fills with blanks up to the given number of code points.
std::string pad(std::string s, size_t width) {
  // UTF-8 continuation bytes have 10 as their top bits and are not counted, so the three bytes of
  // a frame character count as one column. A string already at or past the width comes back
  // unchanged, which also keeps the unsigned subtraction from wrapping.
  size_t count = 0;
  for (unsigned char c : s)
    count += (c & 0xc0) != 0x80;
  return s.append(width > count ? width - count : 0, ' ');
}

// An entry row of the 80-column box: the marker and title from column 2,
// the frame at columns 1 and 78, the scroll mark (if any) at column 79.
std::string boxed_row(const std::string &marker_and_title, const std::string &mark = "") {
  // One blank, the frame, 76 cells and the frame again fill columns 0 to 78, so the mark lands in
  // the last of the 80 columns.
  std::string r = " ┃" + pad(marker_and_title, 76) + "┃" + mark;
  return r.erase(r.find_last_not_of(' ') + 1);
}

class MenuText : public ::testing::Test {
protected:
  // As a fixture member it exists before the test body sets variables and goes away after the
  // body's viewer has been destroyed.
  EnvScope env;
};

// Fixes the reference layout: banner at row 1, frame at rows 3 and 17 with 13 entry rows between
// them, help at rows 19 to 21 and the countdown at row 22.
TEST_F(MenuText, PageOf80By25) {
  ScreenTerminal screen(80, 25);
  TestMenu menu({"alpha", "beta", "gamma"});
  Viewer viewer(screen, menu, 1);
  ASSERT_TRUE(viewer.ok());
  EXPECT_FALSE(screen.cursor_on);

  EXPECT_NE(screen.row(1).find("LUMO version "), std::string::npos);
  EXPECT_EQ(screen.row(3), " ┏" + repeat("━", 76) + "┓");
  EXPECT_EQ(screen.row(4), boxed_row(" alpha"));
  EXPECT_EQ(screen.row(5), boxed_row("*beta"));
  EXPECT_EQ(screen.row(6), boxed_row(" gamma"));
  for (unsigned y = 7; y <= 16; y++)
    EXPECT_EQ(screen.row(y), boxed_row("")) << y;
  EXPECT_EQ(screen.row(17), " ┗" + repeat("━", 76) + "┛");
  EXPECT_EQ(screen.row(18), "");
  EXPECT_EQ(screen.row(19),
            "      Use the ↑ and ↓ keys to select which entry is highlighted.");
  EXPECT_EQ(screen.row(20), "      Press enter to boot the selected OS, `e' to edit the "
                            "commands");
  EXPECT_EQ(screen.row(21), "      before booting or `c' for a command-line.");
  // The highlighted row is drawn in the highlight colour from the marker on.
  EXPECT_EQ(screen.color(2, 5), lumo_term_highlight_color);
  EXPECT_EQ(screen.color(2, 4), lumo_term_normal_color);

  viewer.countdown(5);
  EXPECT_EQ(screen.row(22),
            "   The highlighted entry will be executed automatically in 5s.");
  EXPECT_EQ(screen.row(23), "");
  // Printing the countdown puts the cursor back on the highlighted entry: row 4 + 1, and column
  // 77, the last of the 76 cells that start at column 2.
  EXPECT_EQ(screen.x, 77u);
  EXPECT_EQ(screen.y, 5u);
  viewer.clear_countdown();
  EXPECT_EQ(screen.row(22), "");
  // With a border, clearing the countdown leaves the box as it was; the borderless layout further
  // down gains a row instead.
  EXPECT_EQ(screen.row(16), boxed_row(""));
}

// The escape hint makes the help four lines long, so the bottom frame moves from row 17 to row 16
// and 12 entry rows remain.
TEST_F(MenuText, NestedMenuMentionsEscape) {
  ScreenTerminal screen(80, 25);
  TestMenu menu({"alpha"});
  Viewer viewer(screen, menu, 0, 1);
  // One more help line takes a row from the box.
  EXPECT_EQ(screen.row(16), " ┗" + repeat("━", 76) + "┛");
  EXPECT_EQ(screen.row(20),
            "      before booting or `c' for a command-line. ESC to return "
            "previous");
  EXPECT_EQ(screen.row(21), "      menu.");
}

TEST_F(MenuText, EditorPageHasItsOwnHelp) {
  ScreenTerminal screen(80, 25);
  lumo_menu_page geo;
  lumo_menu_init_page(0, 1, &geo, screen.term());
  // Searching backwards from position 0 can match at the start of the row alone, so this is a
  // prefix test that ignores the rest of the line.
  EXPECT_EQ(screen.row(19).rfind("      Screen editing: TAB lists completions.", 0), 0u)
      << screen.row(19);
  EXPECT_EQ(geo.rows, 13);
  EXPECT_EQ(geo.countdown_row, 22);
}

TEST_F(MenuText, TwentyColumnsUseTheShortCountdownWithoutBorder) {
  ScreenTerminal screen(20, 25);
  TestMenu menu({"alpha", "beta"});
  Viewer viewer(screen, menu, 0);
  EXPECT_EQ(screen.row(0), "*alpha");
  EXPECT_EQ(screen.row(1), " beta");
  viewer.countdown(7);
  EXPECT_EQ(screen.row(24), "   7s");
  // The second value is one digit longer, which shows that the row is written anew and no part of
  // the old text stays.
  viewer.countdown(10);
  EXPECT_EQ(screen.row(24), "   10s");
}

TEST_F(MenuText, NineColumnsPrintTheCountdownFlush) {
  ScreenTerminal screen(9, 25);
  TestMenu menu({"a"});
  Viewer viewer(screen, menu, 0);
  viewer.countdown(3);
  EXPECT_EQ(screen.row(24), "3s");
  EXPECT_EQ(screen.row(0), "*a"); // nothing scrolled
}

TEST_F(MenuText, ShortTerminalDropsTheBorderButKeepsBannerAndHelp) {
  ScreenTerminal screen(80, 10);
  TestMenu menu({"alpha", "beta"});
  Viewer viewer(screen, menu, 1);
  EXPECT_NE(screen.row(0).find("LUMO version"), std::string::npos);
  EXPECT_EQ(screen.row(1), " alpha");
  EXPECT_EQ(screen.row(2), "*beta");
  // Six blanks and "Use the" make 13 bytes, which stops short of the multi-byte arrow.
  EXPECT_EQ(screen.row(5).substr(0, 13), "      Use the");
  viewer.countdown(2);
  EXPECT_EQ(screen.row(8),
            "   The highlighted entry will be executed automatically in 2s.");
}

TEST_F(MenuText, DefaultBeyondTheWindowScrollsItToTheLastRow) {
  ScreenTerminal screen(80, 25);
  TestMenu menu = TestMenu::numbered(20);
  Viewer viewer(screen, menu, 15);
  // The window holds 13 rows, so entry 15 on the last one puts entry 15 - 12 = 3 on the first.
  // Entries are hidden on both sides, hence both marks.
  EXPECT_EQ(screen.row(4), boxed_row(" entry 3", "↑"));
  EXPECT_EQ(screen.row(15), boxed_row(" entry 14"));
  EXPECT_EQ(screen.row(16), boxed_row("*entry 15", "↓"));

  viewer.choose(19);
  // Here 19 - 12 = 7 comes first, and with no entry below the last row the down mark is gone.
  EXPECT_EQ(screen.row(4), boxed_row(" entry 7", "↑"));
  EXPECT_EQ(screen.row(16), boxed_row("*entry 19"));
  viewer.choose(0);
  EXPECT_EQ(screen.row(4), boxed_row("*entry 0"));
  EXPECT_EQ(screen.row(16), boxed_row(" entry 12", "↓"));
}

TEST_F(MenuText, OneVisibleRowShowsWhereMoreEntriesAre) {
  ScreenTerminal screen(80, 2);
  TestMenu menu({"a", "b", "c"});
  // The middle entry has a neighbour on either side and gets the two-way mark; the two ends get a
  // single arrow.
  Viewer viewer(screen, menu, 1);
  // No marker with a single row; the mark sits in the last column.
  EXPECT_EQ(screen.row(0), pad("b", 79) + "↕");
  viewer.choose(2);
  EXPECT_EQ(screen.row(0), pad("c", 79) + "↑");
  viewer.choose(0);
  EXPECT_EQ(screen.row(0), pad("a", 79) + "↓");
}

TEST_F(MenuText, ControlCharactersInTitlesBecomeSpaces) {
  ScreenTerminal screen(80, 25);
  // The literal is split after the escape character because the f of "four" is a hex digit and
  // would be read as part of \x1b.
  TestMenu menu({"one\ntwo\rthree\x1b"
                 "four\bfive"});
  Viewer viewer(screen, menu, 0);
  EXPECT_EQ(screen.row(4), boxed_row("*one two three four five"));
  EXPECT_EQ(screen.row(5), boxed_row(""));
}

TEST_F(MenuText, LongTitleIsCutWithAnArrow) {
  ScreenTerminal screen(80, 25);
  TestMenu menu({repeat("x", 100)});
  Viewer viewer(screen, menu, 0);
  // The marker, 74 letters and the arrow add up to the 76 cells inside the frame, so a long title
  // can't overwrite the border or run into the next row.
  EXPECT_EQ(screen.row(4), boxed_row("*" + repeat("x", 74) + "→"));
  EXPECT_EQ(screen.row(5), boxed_row(""));
}

TEST_F(MenuText, ClearedCountdownGivesSmallBorderlessLayoutsAnotherRow) {
  ScreenTerminal screen(80, 5);
  TestMenu menu = TestMenu::numbered(6);
  Viewer viewer(screen, menu, 0);
  // Of the five rows the last is kept for the countdown. Entries 0 to 3 are shown, and entries 4
  // and 5 below them cause the mark.
  EXPECT_EQ(screen.row(3), pad(" entry 3", 79) + "↓");
  viewer.countdown(4);
  EXPECT_EQ(screen.row(4),
            "   The highlighted entry will be executed automatically in 4s.");
  viewer.clear_countdown();
  EXPECT_EQ(screen.row(0), "*entry 0");
  EXPECT_EQ(screen.row(3), " entry 3");
  // The mark would go into the bottom right cell, which scrolls the page.
  EXPECT_EQ(screen.row(4), " entry 4");
  viewer.choose(5);
  // With five rows in use the window for entry 5 starts at 5 - 4 = 1.
  EXPECT_EQ(screen.row(0), pad(" entry 1", 79) + "↑");
  EXPECT_EQ(screen.row(4), "*entry 5");
}

TEST_F(MenuText, MovingInsideTheWindowRedrawsTwoRows) {
  ScreenTerminal screen(80, 25);
  // Thirteen entries fill the window exactly, so going from 1 to 2 cannot scroll. The bound is two
  // rows of 76 cells, 152 writes.
  TestMenu menu = TestMenu::numbered(13);
  Viewer viewer(screen, menu, 1);
  unsigned before = screen.writes;
  viewer.choose(2);
  unsigned two_rows = screen.writes - before;
  EXPECT_EQ(screen.row(5), boxed_row(" entry 1"));
  EXPECT_EQ(screen.row(6), boxed_row("*entry 2"));
  EXPECT_GT(two_rows, 0u);
  EXPECT_LE(two_rows, 2u * 76);

  // Leaving the window redraws all thirteen rows.
  TestMenu longer = TestMenu::numbered(14);
  // Entry 12 sits on the last row of window 0 to 12; choosing 13 shifts the window to 1 to 13, so
  // the content of each row changes.
  Viewer scrolled(screen, longer, 12);
  before = screen.writes;
  scrolled.choose(13);
  EXPECT_GE(screen.writes - before, 13u * 76);
}

TEST_F(MenuText, MenuColoursAreUsedOnlyWhileDrawing) {
  ScreenTerminal screen(80, 25);
  TestMenu menu({"alpha", "beta"});
  // The variables have to be set before the viewer exists, since its constructor draws the rows
  // that are checked.
  lumo_env_set("menu_color_normal", "white/blue");
  lumo_env_set("menu_color_highlight", "yellow/red");
  uint8_t normal = lumo_term_normal_color, highlight = lumo_term_highlight_color;
  Viewer viewer(screen, menu, 1);
  // The background is in the high four bits and the foreground in the low four: blue 1 and white
  // 15 give 0x1f, red 4 and yellow 14 give 0x4e.
  EXPECT_EQ(screen.color(3, 4), 0x1f);
  EXPECT_EQ(screen.color(3, 5), 0x4e);
  EXPECT_EQ(screen.color(1, 3), 0x1f);    // the frame
  EXPECT_EQ(screen.color(6, 19), normal); // the help text
  EXPECT_EQ(lumo_term_normal_color, normal);
  EXPECT_EQ(lumo_term_highlight_color, highlight);
}

// Records every cursor move and checks it against the screen.
struct GotoCheck {
  // The members are static because the terminal takes a plain function pointer, which cannot carry
  // an object along.
  static void (*forward)(lumo_term_output *, lumo_term_coordinate);
  static unsigned width, height, outside;
  static void gotoxy(lumo_term_output *t, lumo_term_coordinate p) {
    if (p.x >= width || p.y >= height)
      outside++;
    forward(t, p);
  }
};
void (*GotoCheck::forward)(lumo_term_output *, lumo_term_coordinate);
unsigned GotoCheck::width, GotoCheck::height, GotoCheck::outside;

TEST_F(MenuText, TinyTerminalsKeepTheCursorOnTheScreen) {
  struct Size {
    unsigned w, h;
  } sizes[] = {{1, 1}, {3, 2}, {10, 3}, {2, 1}, {1, 25}, {80, 1}, {5, 5}, {12, 4}};
  for (const Size &s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    ScreenTerminal screen(s.w, s.h);
    // The original function is saved before the hook goes in. In the other order gotoxy would
    // forward to itself without end.
    GotoCheck::forward = screen.term()->gotoxy;
    GotoCheck::width = s.w;
    GotoCheck::height = s.h;
    GotoCheck::outside = 0;
    screen.term()->gotoxy = GotoCheck::gotoxy;
    TestMenu menu = TestMenu::numbered(4);
    {
      // The inner scope ends the viewer while the hook is still installed, so cursor moves made by
      // fini are counted before the check.
      Viewer viewer(screen, menu, 2);
      ASSERT_TRUE(viewer.ok());
      viewer.countdown(9);
      viewer.choose(3);
      viewer.choose(0);
      viewer.clear_countdown();
      viewer.choose(3);
    }
    EXPECT_EQ(GotoCheck::outside, 0u);
  }
}

} // namespace
