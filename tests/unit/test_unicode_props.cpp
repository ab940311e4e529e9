/*
 * Checks per-character properties and the gathering of a base character with its marks into one
 * glyph. The lookups take a single code point and must answer for any value. The Glyph helper
 * calls lumo_unicode_aglomerate_comb when constructed and releases the result when destroyed; the
 * tests then compare how many code points were consumed and in which order the marks were stored.
 * Marks are compared by combining class, because that class decides their order.
 */
#include <gtest/gtest.h>

#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/unicode.h>

#include <vector>

#include "support/no_heap.h"

namespace {

TEST(UnicodeProps, TableLookups) {
  // Classes 253 and 254 mark an enclosing and a spacing mark, to which Unicode itself gives class
  // 0; here 0 is left for characters that are no marks. 0x7fffffff lies beyond the last code
  // point, 0x10ffff, and must get the defaults.
  struct Case {
    uint32_t code;
    lumo_bidi_type bidi;
    uint8_t comb;
    int mirrored;
    lumo_join_type join;
  } cases[] = {
      {'a', LUMO_BIDI_TYPE_L, 0, 0, LUMO_JOIN_TYPE_NONJOINING},
      {'1', LUMO_BIDI_TYPE_EN, 0, 0, LUMO_JOIN_TYPE_NONJOINING},
      {'(', LUMO_BIDI_TYPE_ON, 0, 1, LUMO_JOIN_TYPE_NONJOINING},
      {' ', LUMO_BIDI_TYPE_WS, 0, 0, LUMO_JOIN_TYPE_NONJOINING},
      {'\n', LUMO_BIDI_TYPE_B, 0, 0, LUMO_JOIN_TYPE_NONJOINING},
      {0x0301, LUMO_BIDI_TYPE_NSM, 230, 0, LUMO_JOIN_TYPE_TRANSPARENT},
      {0x05d0, LUMO_BIDI_TYPE_R, 0, 0, LUMO_JOIN_TYPE_NONJOINING},
      {0x0627, LUMO_BIDI_TYPE_AL, 0, 0, LUMO_JOIN_TYPE_RIGHT},
      {0x0628, LUMO_BIDI_TYPE_AL, 0, 0, LUMO_JOIN_TYPE_DUAL},
      {0x0651, LUMO_BIDI_TYPE_NSM, 33, 0, LUMO_JOIN_TYPE_TRANSPARENT},
      {0x0660, LUMO_BIDI_TYPE_AN, 0, 0, LUMO_JOIN_TYPE_NONJOINING},
      {0x200d, LUMO_BIDI_TYPE_BN, 0, 0, LUMO_JOIN_TYPE_CAUSING},
      {0x202e, LUMO_BIDI_TYPE_RLO, 0, 0, LUMO_JOIN_TYPE_TRANSPARENT},
      {0x20dd, LUMO_BIDI_TYPE_NSM, 253, 0, LUMO_JOIN_TYPE_TRANSPARENT},
      {0x0903, LUMO_BIDI_TYPE_L, 254, 0, LUMO_JOIN_TYPE_NONJOINING},
      {0x4e00, LUMO_BIDI_TYPE_L, 0, 0, LUMO_JOIN_TYPE_NONJOINING},
      {0x1d167, LUMO_BIDI_TYPE_NSM, 1, 0, LUMO_JOIN_TYPE_TRANSPARENT},
      {0x10ffff, LUMO_BIDI_TYPE_L, 0, 0, LUMO_JOIN_TYPE_NONJOINING},
      {0x7fffffff, LUMO_BIDI_TYPE_L, 0, 0, LUMO_JOIN_TYPE_NONJOINING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    EXPECT_EQ(lumo_unicode_get_bidi_type(c.code), c.bidi);
    EXPECT_EQ(lumo_unicode_get_comb_type(c.code), c.comb);
    EXPECT_EQ(lumo_unicode_is_mirrored(c.code), c.mirrored);
    EXPECT_EQ(lumo_unicode_get_join_type(c.code), c.join);
  }
}

TEST(UnicodeProps, MirrorAndArabicForms) {
  EXPECT_EQ(lumo_unicode_mirror_code('('), uint32_t(')'));
  EXPECT_EQ(lumo_unicode_mirror_code(0x226e), 0x226fu);
  // A code without a mirror partner comes back unchanged, so callers need not test for one first.
  EXPECT_EQ(lumo_unicode_mirror_code('a'), uint32_t('a'));
  const uint8_t L = LUMO_UNICODE_GLYPH_ATTRIBUTE_LEFT_JOINED;
  const uint8_t R = LUMO_UNICODE_GLYPH_ATTRIBUTE_RIGHT_JOINED;
  // The joined sides choose the form of the letter: none is isolated, right is final, both is
  // medial and left is initial.
  EXPECT_EQ(lumo_unicode_shape_code(0x0628, 0), 0xfe8fu);
  EXPECT_EQ(lumo_unicode_shape_code(0x0628, R), 0xfe90u);
  EXPECT_EQ(lumo_unicode_shape_code(0x0628, L | R), 0xfe92u);
  EXPECT_EQ(lumo_unicode_shape_code(0x0628, L), 0xfe91u);
  // Alef has no medial form: the letter stays as it is.
  EXPECT_EQ(lumo_unicode_shape_code(0x0627, L | R), 0x0627u);
  EXPECT_EQ(lumo_unicode_shape_code('a', L), uint32_t('a'));
}

// Owns the marks of g, so the tests use it in place and do not copy it. used is the number of code
// points taken from the input, dropped ones included.
struct Glyph {
  lumo_unicode_glyph g = {};
  lumo_size_t used = 0;
  explicit Glyph(const std::vector<uint32_t> &codes) {
    used = lumo_unicode_aglomerate_comb(codes.data(), codes.size(), &g);
  }
  ~Glyph() { lumo_unicode_destroy_glyph(&g); }
  std::vector<unsigned> types() const {
    std::vector<unsigned> t;
    const lumo_unicode_combining *m = lumo_unicode_get_comb_const(&g);
    for (unsigned i = 0; i < g.ncomb; i++)
      t.push_back(m[i].type);
    return t;
  }
};

TEST(Glyphs, BaseMarksAndVariants) {
  // 'b' starts the next glyph, so two of the three codes are consumed.
  Glyph acute({'a', 0x0301, 'b'});
  EXPECT_EQ(acute.used, 2u);
  EXPECT_EQ(acute.g.base, uint32_t('a'));
  EXPECT_EQ(acute.types(), std::vector<unsigned>{230});
  EXPECT_EQ(lumo_unicode_get_comb_const(&acute.g)->code, 0x0301u);

  // A mark with no base before it is skipped but still counted, otherwise a caller advancing by
  // used would land on it again.
  Glyph leading({0x0301, 'x'});
  EXPECT_EQ(leading.used, 2u);
  EXPECT_EQ(leading.g.base, uint32_t('x'));
  EXPECT_EQ(leading.g.ncomb, 0);

  // Selectors are numbered across two ranges: 0xfe00 is 1, so 0xfe0f is 16, and 0xe0100 is 17, so
  // 0xe01ef is 17 + 239 = 256.
  Glyph vs16({0x2764, 0xfe0f});
  EXPECT_EQ(vs16.g.variant, 16u);
  Glyph vs256({'a', 0xe01ef});
  EXPECT_EQ(vs256.g.variant, 256u);

  // Control characters take no marks: the accent is left for the next call.
  Glyph control({'\t', 0x0301});
  EXPECT_EQ(control.used, 1u);
  EXPECT_EQ(control.g.base, uint32_t('\t'));

  lumo_unicode_glyph empty;
  EXPECT_EQ(lumo_unicode_aglomerate_comb(nullptr, 0, &empty), 0u);
}

TEST(Glyphs, MarkOrder) {
  // Marks are sorted by rising class, so the dot below (220) moves in front of the acute (230)
  // typed before it.
  EXPECT_EQ(Glyph({'a', 0x0301, 0x0323}).types(), (std::vector<unsigned>{220, 230}));
  // Shadda in front of the vowels, either way round.
  EXPECT_EQ(Glyph({0x0628, 0x064e, 0x0651}).types(), (std::vector<unsigned>{33, 30}));
  EXPECT_EQ(Glyph({0x0628, 0x0651, 0x064e}).types(), (std::vector<unsigned>{33, 30}));
  // An enclosing mark is a barrier: no later mark goes in front of the
  // marks that came before it.
  EXPECT_EQ(Glyph({'a', 0x0301, 0x20dd, 0x0323}).types(),
            (std::vector<unsigned>{230, 220, 253}));
}

TEST(Glyphs, MoreThan255MarksAreDropped) {
  std::vector<uint32_t> codes{'a'};
  codes.insert(codes.end(), 300, 0x0301);
  codes.push_back('b');
  Glyph g(codes);
  // 'a' and all 300 marks are consumed, including those over the limit, so the next glyph starts
  // at 'b' and not in the middle of the marks.
  EXPECT_EQ(g.used, 301u);
  EXPECT_EQ(g.g.ncomb, LUMO_UNICODE_MAX_MARKS);
}

TEST(Glyphs, MarkWithoutMemoryIsDropped) {
  lumo_unicode_glyph g;
  const uint32_t codes[] = {'a', 0x0301, 0x0302, 0x0303};
  {
    // The inner block ends the shortage before the glyph is checked and destroyed. One mark is
    // kept without the heap; the other two are dropped, yet still consumed, and no error is left
    // behind.
    NoHeap none;
    EXPECT_EQ(lumo_unicode_aglomerate_comb(codes, 4, &g), 4u);
  }
  EXPECT_EQ(g.ncomb, 1);
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  lumo_unicode_destroy_glyph(&g);
}

TEST(Glyphs, CombiningRunBounds) {
  const uint32_t s[] = {'a', 0x0301, 0xfe0f, 'b', 0x0302};
  // Walking back from 0xfe0f passes 0x0301 and stops at the base 'a'; 'b' is a base itself, so the
  // search stays there.
  EXPECT_EQ(lumo_unicode_get_comb_start(s, s + 2), s);
  EXPECT_EQ(lumo_unicode_get_comb_start(s, s + 3), s + 3);
  // The limit comes first in both functions, here the end of the text. The result is one past the
  // run: the next base, or the end itself.
  EXPECT_EQ(lumo_unicode_get_comb_end(s + 5, s + 1), s + 3);
  EXPECT_EQ(lumo_unicode_get_comb_end(s + 5, s + 4), s + 5);
  const uint32_t marks[] = {0x0301, 0x0302};
  // With no base at all, the search stops at the start of the text and does not step before it.
  EXPECT_EQ(lumo_unicode_get_comb_start(marks, marks + 1), marks);
}

} // namespace
