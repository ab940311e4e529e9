/*
 * Checks how text is wrapped, counted and placed on a terminal, using a recording terminal in
 * place of a real one. Each test goes through all four code types, since logical and visual text
 * must break at the same places. The room for text is the terminal's width less one column and
 * less both margins. Counting and printing have to agree on the lines, also where nothing fits.
 */
#include <gtest/gtest.h>

#include <lumo/normal_term.h>

#include <string>
#include <vector>

#include "support/record_terminal.h"

namespace {

// Widens each char to one code point, so it is meant for ASCII text only.
std::vector<uint32_t> codes(const std::string &s) {
  return std::vector<uint32_t>(s.begin(), s.end());
}

const unsigned kLogical[] = {LUMO_TERM_CODE_TYPE_ASCII, LUMO_TERM_CODE_TYPE_UTF8_LOGICAL};
const unsigned kAll[] = {LUMO_TERM_CODE_TYPE_ASCII, LUMO_TERM_CODE_TYPE_UTF8_LOGICAL,
                         LUMO_TERM_CODE_TYPE_UTF8_VISUAL,
                         LUMO_TERM_CODE_TYPE_VISUAL_GLYPHS};

TEST(Wrap, BreaksAtTheSpaceAndDropsIt) {
  for (unsigned type : kAll) {
    SCOPED_TRACE(type);
    RecordTerminal rec(type, 11); // 10 columns of text
    auto text = codes("abcd efghijklm");
    lumo_print_ucs4(text.data(), text.data() + text.size(), 0, 0, rec.term());
    // "abcd efghij" would need 11 columns, so the line ends at the space and the nine letters
    // after it fit on the next.
    EXPECT_EQ(rec.text(), "abcd\nefghijklm");
  }
}

TEST(Wrap, MarginsIndentEveryLine) {
  for (unsigned type : kAll) {
    SCOPED_TRACE(type);
    RecordTerminal rec(type, 12); // 12 - 1 - 2 - 3 = 6 columns
    auto text = codes("one two three");
    lumo_print_ucs4(text.data(), text.data() + text.size(), 2, 3, rec.term());
    EXPECT_EQ(rec.text(), "  one\n  two\n  three");
  }
}

TEST(Wrap, CountLines) {
  RecordTerminal rec(LUMO_TERM_CODE_TYPE_ASCII, 80);
  for (unsigned type : kAll) {
    // One terminal serves for all types here because counting prints nothing, as the check after
    // the loop confirms.
    rec.term()->flags = type;
    auto two = codes("ab\ncd");
    EXPECT_EQ(
        lumo_ucs4_count_lines(two.data(), two.data() + two.size(), 0, 0, rec.term()), 2u);
    EXPECT_EQ(lumo_ucs4_count_lines(two.data(), two.data(), 0, 0, rec.term()), 0u);
  }
  EXPECT_TRUE(rec.glyphs.empty());
}

// Margins wider than the terminal leave no room at all; every line still
// takes one character, so the text ends.
TEST(Wrap, NoRoomBetweenTheMarginsStillAdvances) {
  for (unsigned type : kAll) {
    SCOPED_TRACE(type);
    // 10 - 1 - 6 - 6 is -3 columns, which must neither stop the text from advancing nor turn into
    // a huge unsigned width.
    RecordTerminal rec(type, 10);
    auto text = codes("abc");
    lumo_print_ucs4(text.data(), text.data() + text.size(), 6, 6, rec.term());
    std::string seen;
    for (char c : rec.text())
      if (c != ' ' && c != '\n')
        seen += c;
    EXPECT_EQ(seen, "abc");
    EXPECT_EQ(
        lumo_ucs4_count_lines(text.data(), text.data() + text.size(), 6, 6, rec.term()),
        3u);
  }
}

TEST(Wrap, DoubleWidthGlyphOnAOneColumnLine) {
  for (unsigned type : kAll) {
    SCOPED_TRACE(type);
    RecordTerminal rec(type, 2); // one column
    // The glyph takes two columns and never fits on a line of one, yet each gets a line of its own
    // and the letter a third. Rows count from 0, so printing ends on row 2.
    rec.wide(0x4e00);
    const std::vector<uint32_t> text = {0x4e00, 0x4e00, 'a'};
    EXPECT_EQ(
        lumo_ucs4_count_lines(text.data(), text.data() + text.size(), 0, 0, rec.term()),
        3u);
    lumo_print_ucs4(text.data(), text.data() + text.size(), 0, 0, rec.term());
    EXPECT_EQ(rec.y, 2u);
  }
}

TEST(Wrap, ContinuationMarkAndLineWindow) {
  for (unsigned type : kAll) {
    SCOPED_TRACE(type);
    RecordTerminal rec(type, 6); // 5 columns
    auto text = codes("abcdefghijkl");
    // The text wraps to abcde, fghij and kl. One line is skipped and one printed, and its mark
    // goes into the column that wrapping leaves free.
    lumo_print_ucs4_menu(text.data(), text.data() + text.size(), 0, 0, rec.term(), 1, 1,
                         '\\', nullptr);
    // Visual terminals keep the line's own '\n' glyph.
    bool visual = type == LUMO_TERM_CODE_TYPE_UTF8_VISUAL ||
                  type == LUMO_TERM_CODE_TYPE_VISUAL_GLYPHS;
    EXPECT_EQ(rec.text(), visual ? "fghij\\\n" : "fghij\\");
  }
}

TEST(Wrap, PositionsOfEachCodePoint) {
  for (unsigned type : kAll) {
    SCOPED_TRACE(type);
    RecordTerminal rec(type, 6);
    auto text = codes("ab cdefg");
    // The extra entry takes the position just past the last character.
    std::vector<lumo_term_pos> pos(text.size() + 1);
    lumo_print_ucs4_menu(text.data(), text.data() + text.size(), 0, 0, rec.term(), 0, -1,
                         0, pos.data());
    // x is twice the column plus one: column 0 gives 1, column 1 gives 3, and the end of the
    // second line, column 5, gives 11.
    EXPECT_EQ(pos[0].x, 1u);
    EXPECT_EQ(pos[1].x, 3u);
    EXPECT_EQ(pos[3].x, 1u); // 'c' starts the second line
    EXPECT_EQ(pos[3].y, 1u);
    EXPECT_EQ(pos[8].y, 1u);
    EXPECT_EQ(pos[8].x, 5u * 2 + 1);
  }
}

} // namespace
