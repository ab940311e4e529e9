/*
 * Checks what a terminal receives when Unicode text is printed to it, first by single code points
 * and strings, then by whole lines laid out for right-to-left scripts. A RecordTerminal is built
 * for one code type, its term() goes to the print call, and bases() or glyphs then tells what
 * arrived. visual_bases packs these steps for the reordering tests, and one test calls the layout
 * function directly to look at its result. Each test makes its own terminals, so no recorded
 * output carries over.
 */
#include <gtest/gtest.h>

#include <lumo/mm.h>
#include <lumo/normal_term.h>

#include <string>
#include <vector>

#include "support/record_terminal.h"

namespace {

TEST(TextOutput, FallbacksForAsciiAndCodePage437) {
  struct Case {
    uint32_t code;
    // For UTF-8 just the lead byte is listed: 0xe2 opens the three-byte forms, 0xc3 the two-byte
    // form of U+00E9, and 'x' stands for itself. U+00E9 expects '?' on both single-byte terminals.
    uint32_t ascii, cp437, utf8_first;
  } cases[] = {
      {0x2192, '>', 26, 0xe2},  {0x2190, '<', 27, 0xe2},  {0x2517, '+', 192, 0xe2},
      {0x2503, '|', 179, 0xe2}, {0x00e9, '?', '?', 0xc3}, {'x', 'x', 'x', 'x'},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    RecordTerminal ascii(LUMO_TERM_CODE_TYPE_ASCII), cp437(LUMO_TERM_CODE_TYPE_CP437),
        utf8(LUMO_TERM_CODE_TYPE_UTF8_LOGICAL), glyphs(LUMO_TERM_CODE_TYPE_VISUAL_GLYPHS);
    lumo_putcode(c.code, ascii.term());
    lumo_putcode(c.code, cp437.term());
    lumo_putcode(c.code, utf8.term());
    lumo_putcode(c.code, glyphs.term());
    EXPECT_EQ(ascii.bases(), std::vector<uint32_t>{c.ascii});
    EXPECT_EQ(cp437.bases(), std::vector<uint32_t>{c.cp437});
    // Stops the test here if nothing was recorded, since the next line reads element 0.
    ASSERT_FALSE(utf8.bases().empty());
    EXPECT_EQ(utf8.bases()[0], c.utf8_first);
    EXPECT_EQ(glyphs.bases(), std::vector<uint32_t>{c.code});
  }
}

TEST(TextOutput, Utf8BytesCarryTheWidthOnTheFirstByte) {
  RecordTerminal rec(LUMO_TERM_CODE_TYPE_UTF8_LOGICAL);
  lumo_putcode(0x2192, rec.term());
  ASSERT_EQ(rec.bases(), (std::vector<uint32_t>{0xe2, 0x86, 0x92}));
  // The three bytes make one character on screen. With the width on the lead byte and 0 on the
  // next, the column moves by 1, not by 3.
  EXPECT_EQ(rec.glyphs[0].estimated_width, 1);
  EXPECT_EQ(rec.glyphs[1].estimated_width, 0);
  EXPECT_EQ(rec.x, 1u);
}

TEST(TextOutput, CombiningCodePointAloneShowsNothing) {
  RecordTerminal rec(LUMO_TERM_CODE_TYPE_UTF8_LOGICAL);
  lumo_putcode(0x0301, rec.term());
  EXPECT_TRUE(rec.glyphs.empty());
}

TEST(TextOutput, NewlineIsFollowedByCarriageReturnAndTabsFillToTheStop) {
  RecordTerminal rec(LUMO_TERM_CODE_TYPE_ASCII);
  // After "ab" the column is 2, so the tab becomes six spaces and 'c' lands in column 8.
  lumo_puts_terminal("ab\tc\n", rec.term());
  EXPECT_EQ(rec.bases(), (std::vector<uint32_t>{'a', 'b', ' ', ' ', ' ', ' ', ' ', ' ',
                                                'c', '\n', '\r'}));
}

TEST(TextOutput, MarksGoOnlyToUtf8Terminals) {
  RecordTerminal ascii(LUMO_TERM_CODE_TYPE_ASCII), utf8(LUMO_TERM_CODE_TYPE_UTF8_LOGICAL);
  // The bytes cc 81 are U+0301, a combining mark on the 'e'. The ASCII terminal loses the mark but
  // keeps its base.
  lumo_puts_terminal("e\xcc\x81!", ascii.term());
  lumo_puts_terminal("e\xcc\x81!", utf8.term());
  EXPECT_EQ(ascii.text(), "e!");
  EXPECT_EQ(utf8.bases(), (std::vector<uint32_t>{'e', 0xcc, 0x81, '!'}));
}

// Attributes are appended in the order of the returned bases, so the caller passes an empty vector
// if the indexes are to match.
std::vector<uint32_t> visual_bases(const std::vector<uint32_t> &text,
                                   std::vector<uint8_t> *attributes = nullptr) {
  RecordTerminal rec(LUMO_TERM_CODE_TYPE_VISUAL_GLYPHS);
  lumo_print_ucs4(text.data(), text.data() + text.size(), 0, 0, rec.term());
  if (attributes)
    for (const lumo_unicode_glyph &g : rec.glyphs)
      attributes->push_back(g.attributes);
  return rec.bases();
}

TEST(Bidi, HebrewInsideLatinIsReversed) {
  EXPECT_EQ(visual_bases({'a', ' ', 0x05d0, 0x05d1, 0x05d2, ' ', 'b'}),
            (std::vector<uint32_t>{'a', ' ', 0x05d2, 0x05d1, 0x05d0, ' ', 'b'}));
}

TEST(Bidi, NumbersKeepTheirOrderInRightToLeftText) {
  // The first strong letter is Hebrew, so the whole line runs right to left and the last letter
  // comes out leftmost, while 12 still reads as 12.
  EXPECT_EQ(visual_bases({0x05d0, ' ', '1', '2', ' ', 0x05d1}),
            (std::vector<uint32_t>{0x05d1, ' ', '1', '2', ' ', 0x05d0}));
}

TEST(Bidi, MirroredBracketsInRightToLeftText) {
  std::vector<uint8_t> attr;
  auto b = visual_bases({0x05d0, '(', 0x05d1, ')'}, &attr);
  // The brackets change places but keep their code points; the mirror attribute at indexes 0 and 2
  // tells the drawing side to flip the shape.
  EXPECT_EQ(b, (std::vector<uint32_t>{')', 0x05d1, '(', 0x05d0}));
  EXPECT_TRUE(attr[0] & LUMO_UNICODE_GLYPH_ATTRIBUTE_MIRROR);
  EXPECT_TRUE(attr[2] & LUMO_UNICODE_GLYPH_ATTRIBUTE_MIRROR);
}

TEST(Bidi, ArabicLetterBetweenDualJoinersTakesItsMedialForm) {
  RecordTerminal rec(LUMO_TERM_CODE_TYPE_UTF8_VISUAL);
  const std::vector<uint32_t> beh3 = {0x0628, 0x0628, 0x0628};
  lumo_print_ucs4(beh3.data(), beh3.data() + 3, 0, 0, rec.term());
  // Visual order, left to right: final, medial, initial.
  std::string utf8;
  for (uint32_t b : rec.bases())
    utf8 += char(b);
  // These are the UTF-8 bytes of the presentation forms U+FE90, U+FE92 and U+FE91.
  EXPECT_EQ(utf8, "\xef\xba\x90\xef\xba\x92\xef\xba\x91");
}

TEST(Bidi, OverrideAndTagsProduceNoGlyph) {
  // U+202E forces "ab" to run right to left until U+202C ends the override, so 'c' keeps its
  // place.
  EXPECT_EQ(visual_bases({0x202e, 'a', 'b', 0x202c, 'c'}),
            (std::vector<uint32_t>{'b', 'a', 'c'}));
  EXPECT_EQ(visual_bases({'a', 0xe0001, 'b'}), (std::vector<uint32_t>{'a', 'b'}));
}

TEST(Bidi, DeepEmbeddingsDoNotOverflowTheLevels) {
  // Two hundred nested embeddings go well past the depth the bidirectional algorithm allows; just
  // the two letters may remain.
  std::vector<uint32_t> text(200, 0x202b);
  text.push_back(0x05d0);
  text.push_back('a');
  EXPECT_EQ(visual_bases(text).size(), 2u);
}

TEST(Bidi, GlyphWithManyMarksStaysOneGlyph) {
  std::vector<uint32_t> text{'a'};
  text.insert(text.end(), 1000, 0x0301);
  lumo_unicode_glyph *visual = nullptr;
  lumo_ssize_t n = lumo_bidi_logical_to_visual(
      text.data(), text.size(), &visual,
      [](const lumo_unicode_glyph *, void *) -> lumo_size_t { return 1; }, nullptr, 10, 0,
      0, nullptr, 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(visual[0].ncomb, LUMO_UNICODE_MAX_MARKS);
  // The glyph is destroyed before the array that holds it is freed, as the call reads the element.
  lumo_unicode_destroy_glyph(&visual[0]);
  lumo_free(visual);
}

TEST(TextOutput, StringWidth) {
  RecordTerminal rec(LUMO_TERM_CODE_TYPE_UTF8_LOGICAL);
  rec.wide(0x4e00);
  const std::vector<uint32_t> text = {'a', 0x0301, '\t', 0x4e00};
  // 'a' counts 1, its mark 0 and the wide character 2. The tab counts a full 8 columns, not the 7
  // left up to the next stop.
  EXPECT_EQ(lumo_getstringwidth(text.data(), text.data() + text.size(), rec.term()),
            1u + 8 + 2);
}

} // namespace
