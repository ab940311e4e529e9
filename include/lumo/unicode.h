// UTF-8 and code points, character properties, glyphs and the
// bidirectional visual order.
#ifndef LUMO_UNICODE_H
#define LUMO_UNICODE_H 1

#include <lumo/term.h>
#include <lumo/types.h>

// Bidirectional classes.
enum lumo_bidi_type {
  LUMO_BIDI_TYPE_L = 0,
  LUMO_BIDI_TYPE_LRE,
  LUMO_BIDI_TYPE_LRO,
  LUMO_BIDI_TYPE_R,
  LUMO_BIDI_TYPE_AL,
  LUMO_BIDI_TYPE_RLE,
  LUMO_BIDI_TYPE_RLO,
  LUMO_BIDI_TYPE_PDF,
  LUMO_BIDI_TYPE_EN,
  LUMO_BIDI_TYPE_ES,
  LUMO_BIDI_TYPE_ET,
  LUMO_BIDI_TYPE_AN,
  LUMO_BIDI_TYPE_CS,
  LUMO_BIDI_TYPE_NSM,
  LUMO_BIDI_TYPE_BN,
  LUMO_BIDI_TYPE_B,
  LUMO_BIDI_TYPE_S,
  LUMO_BIDI_TYPE_WS,
  LUMO_BIDI_TYPE_ON,
};

// Arabic joining types.
enum lumo_join_type {
  LUMO_JOIN_TYPE_NONJOINING = 0,
  LUMO_JOIN_TYPE_LEFT = 1,
  LUMO_JOIN_TYPE_RIGHT = 2,
  LUMO_JOIN_TYPE_DUAL = 3,
  LUMO_JOIN_TYPE_CAUSING = 4,
  LUMO_JOIN_TYPE_TRANSPARENT = 5,
};

// Combining types beyond the canonical combining classes.
#define LUMO_UNICODE_COMB_NONE 0
#define LUMO_UNICODE_COMB_ARABIC_FATHATAN 27
#define LUMO_UNICODE_COMB_ARABIC_SUKUN 32
#define LUMO_UNICODE_COMB_ARABIC_SHADDA 33
#define LUMO_UNICODE_COMB_ME 253
#define LUMO_UNICODE_COMB_MC 254
#define LUMO_UNICODE_COMB_MN 255

#define LUMO_UNICODE_GLYPH_ATTRIBUTE_MIRROR 0x01
#define LUMO_UNICODE_GLYPH_ATTRIBUTE_LEFT_JOINED 0x02
#define LUMO_UNICODE_GLYPH_ATTRIBUTE_RIGHT_JOINED 0x04
#define LUMO_UNICODE_GLYPH_ATTRIBUTE_LEFT_JOINED_EXPLICIT 0x08
#define LUMO_UNICODE_GLYPH_ATTRIBUTE_RIGHT_JOINED_EXPLICIT 0x10

// The mark count of a glyph is 8 bits wide; further marks are dropped.
#define LUMO_UNICODE_MAX_MARKS 255

// Embedding levels above this are not entered.
#define LUMO_BIDI_MAX_EXPLICIT_LEVEL 61

#define LUMO_UNICODE_VARIATION_SELECTOR_1 0xfe00
#define LUMO_UNICODE_VARIATION_SELECTOR_16 0xfe0f
#define LUMO_UNICODE_VARIATION_SELECTOR_17 0xe0100
#define LUMO_UNICODE_VARIATION_SELECTOR_256 0xe01ef

// Position of one code point on the screen: x is column * 2 + 1 (bit 0
// marks a filled entry), y the line within the printed text.
struct lumo_term_pos {
  unsigned x : 16;
  unsigned y : 16;
};

LUMO_BEGIN_DECLS

// Decodes UTF-8; srcsize (lumo_size_t)-1 stops at the first NUL.  Invalid
// bytes become '?'.  *srcend, when given, receives the first unconsumed
// byte.  Returns the number of code points written.
lumo_size_t lumo_utf8_to_ucs4(uint32_t *dest, lumo_size_t destsize, const uint8_t *src,
                              lumo_size_t srcsize, const uint8_t **srcend);
// Decodes a NUL-terminated string into a new array (one code point per
// byte of room); -1 when it cannot be allocated.
LUMO_EXPORT lumo_ssize_t lumo_utf8_to_ucs4_alloc(const char *src, uint32_t **ucs4,
                                                 uint32_t **last);
int lumo_is_valid_utf8(const uint8_t *src, lumo_size_t srcsize);
// 1-4 bytes written, -1 for a surrogate, -2 when dest_end leaves too
// little room.
int lumo_encode_utf8_character(uint8_t *dest, uint8_t *dest_end, uint32_t code);
// Always NUL-terminates within destsize; surrogates become '?'.
lumo_size_t lumo_ucs4_to_utf8(const uint32_t *src, lumo_size_t count, uint8_t *dest,
                              lumo_size_t destsize);
lumo_size_t lumo_get_num_of_utf8_bytes(const uint32_t *src, lumo_size_t count);
char *lumo_ucs4_to_utf8_alloc(const uint32_t *src, lumo_size_t count);

uint8_t lumo_unicode_get_comb_type(uint32_t code);
enum lumo_bidi_type lumo_unicode_get_bidi_type(uint32_t code);
int lumo_unicode_is_mirrored(uint32_t code);
enum lumo_join_type lumo_unicode_get_join_type(uint32_t code);
uint32_t lumo_unicode_mirror_code(uint32_t code);
uint32_t lumo_unicode_shape_code(uint32_t code, uint8_t attributes);

// Builds one glyph from the start of src; returns the code points used.
// The caller frees the glyph's mark array (lumo_unicode_destroy_glyph).
LUMO_EXPORT lumo_size_t lumo_unicode_aglomerate_comb(const uint32_t *src,
                                                     lumo_size_t count,
                                                     struct lumo_unicode_glyph *glyph);
const uint32_t *lumo_unicode_get_comb_start(const uint32_t *str, const uint32_t *pos);
const uint32_t *lumo_unicode_get_comb_end(const uint32_t *end, const uint32_t *pos);

static inline struct lumo_unicode_combining *
lumo_unicode_get_comb(struct lumo_unicode_glyph *glyph) {
  return glyph->ncomb > 1 ? glyph->combining_ptr : &glyph->combining_inline;
}
static inline const struct lumo_unicode_combining *
lumo_unicode_get_comb_const(const struct lumo_unicode_glyph *glyph) {
  return glyph->ncomb > 1 ? glyph->combining_ptr : &glyph->combining_inline;
}
LUMO_EXPORT void lumo_unicode_destroy_glyph(struct lumo_unicode_glyph *glyph);

typedef lumo_size_t (*lumo_unicode_width_fn)(const struct lumo_unicode_glyph *glyph,
                                             void *data);

// Splits logical text into lines of at most max_width columns and puts
// each in visual order.  *visual receives a new glyph array; returns its
// length, or -1 with the error set.
lumo_ssize_t lumo_bidi_logical_to_visual(const uint32_t *logical, lumo_size_t len,
                                         struct lumo_unicode_glyph **visual,
                                         lumo_unicode_width_fn getcharwidth,
                                         void *getcharwidth_arg, lumo_size_t max_width,
                                         lumo_size_t start_width, uint32_t contchar,
                                         struct lumo_term_pos *pos, int primitive_wrap);

LUMO_END_DECLS

#endif
