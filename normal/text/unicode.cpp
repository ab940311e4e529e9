// Character properties and glyph building.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/unicode.h>

#include "unicode_data.h"

namespace {

uint32_t props(uint32_t code) {
  if (code >= LUMO_UNICODE_CODE_LIMIT)
    return 0;
  unsigned block = unicode_block_index[code >> LUMO_UNICODE_BLOCK_SHIFT];
  unsigned low = code & ((1U << LUMO_UNICODE_BLOCK_SHIFT) - 1);
  return unicode_props[unicode_blocks[block][low]];
}

bool is_variation_selector(uint32_t code) {
  return (code >= LUMO_UNICODE_VARIATION_SELECTOR_1 &&
          code <= LUMO_UNICODE_VARIATION_SELECTOR_16) ||
         (code >= LUMO_UNICODE_VARIATION_SELECTOR_17 &&
          code <= LUMO_UNICODE_VARIATION_SELECTOR_256);
}

bool is_arabic_vowel(uint8_t type) {
  return type >= LUMO_UNICODE_COMB_ARABIC_FATHATAN &&
         type <= LUMO_UNICODE_COMB_ARABIC_SUKUN;
}

// Where a new mark of this type goes among marks[barrier..n): before the
// first one of a greater type, keeping the shadda in front of the vowels.
unsigned mark_slot(const lumo_unicode_combining *marks, unsigned n, unsigned barrier,
                   uint8_t type) {
  for (unsigned i = barrier; i < n; i++) {
    uint8_t t = marks[i].type;
    if (type == LUMO_UNICODE_COMB_ARABIC_SHADDA && is_arabic_vowel(t))
      return i;
    if (is_arabic_vowel(type) && t == LUMO_UNICODE_COMB_ARABIC_SHADDA)
      continue;
    if (t > type)
      return i;
  }
  return n;
}

void add_mark(lumo_unicode_glyph *glyph, unsigned barrier, uint32_t code, uint8_t type) {
  unsigned n = glyph->ncomb;
  if (n >= LUMO_UNICODE_MAX_MARKS)
    return;
  lumo_unicode_combining *marks;
  if (n == 0) {
    marks = &glyph->combining_inline;
  } else {
    lumo_unicode_combining *old = n == 1 ? nullptr : glyph->combining_ptr;
    marks = static_cast<lumo_unicode_combining *>(
        lumo_realloc(old, (n + 1) * sizeof(*marks)));
    if (!marks) {
      lumo_errno = LUMO_ERR_NONE;
      return;
    }
    if (n == 1)
      marks[0] = glyph->combining_inline;
    glyph->combining_ptr = marks;
  }
  unsigned slot = mark_slot(marks, n, barrier, type);
  lumo_memmove(marks + slot + 1, marks + slot, (n - slot) * sizeof(*marks));
  marks[slot].code = code;
  marks[slot].type = type;
  glyph->ncomb = n + 1;
}

} // namespace

extern "C" {

uint8_t lumo_unicode_get_comb_type(uint32_t code) { return (props(code) >> 5) & 0xff; }

enum lumo_bidi_type lumo_unicode_get_bidi_type(uint32_t code) {
  return static_cast<lumo_bidi_type>(props(code) & 0x1f);
}

int lumo_unicode_is_mirrored(uint32_t code) { return (props(code) >> 13) & 1; }

enum lumo_join_type lumo_unicode_get_join_type(uint32_t code) {
  return static_cast<lumo_join_type>((props(code) >> 14) & 7);
}

uint32_t lumo_unicode_mirror_code(uint32_t code) {
  lumo_size_t lo = 0, hi = LUMO_ARRAY_SIZE(unicode_mirror_pairs);
  while (lo < hi) {
    lumo_size_t mid = lo + (hi - lo) / 2;
    if (unicode_mirror_pairs[mid].code < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < LUMO_ARRAY_SIZE(unicode_mirror_pairs) && unicode_mirror_pairs[lo].code == code)
    return unicode_mirror_pairs[lo].mirrored;
  return code;
}

uint32_t lumo_unicode_shape_code(uint32_t code, uint8_t attributes) {
  if (code < 0x600 || code > 0x6ff)
    return code;
  bool left = attributes & LUMO_UNICODE_GLYPH_ATTRIBUTE_LEFT_JOINED;
  bool right = attributes & LUMO_UNICODE_GLYPH_ATTRIBUTE_RIGHT_JOINED;
  // Forms in the table: isolated, final, medial, initial.
  unsigned form = left ? (right ? 2 : 3) : (right ? 1 : 0);
  for (const unicode_shape &s : unicode_arabic_shapes)
    if (s.code == code)
      return s.form[form] ? s.form[form] : code;
  return code;
}

void lumo_unicode_destroy_glyph(struct lumo_unicode_glyph *glyph) {
  if (glyph->ncomb > 1)
    lumo_free(glyph->combining_ptr);
  glyph->ncomb = 0;
}

lumo_size_t lumo_unicode_aglomerate_comb(const uint32_t *src, lumo_size_t count,
                                         struct lumo_unicode_glyph *glyph) {
  lumo_memset(glyph, 0, sizeof(*glyph));
  if (!count)
    return 0;
  if (src[0] < 32 || src[0] == 127) {
    glyph->base = src[0];
    glyph->estimated_width = 1;
    return 1;
  }
  bool have_base = false;
  unsigned barrier = 0;
  lumo_size_t i;
  for (i = 0; i < count; i++) {
    uint32_t code = src[i];
    if (code >= LUMO_UNICODE_VARIATION_SELECTOR_1 &&
        code <= LUMO_UNICODE_VARIATION_SELECTOR_16) {
      if (have_base)
        glyph->variant = code - LUMO_UNICODE_VARIATION_SELECTOR_1 + 1;
      continue;
    }
    if (code >= LUMO_UNICODE_VARIATION_SELECTOR_17 &&
        code <= LUMO_UNICODE_VARIATION_SELECTOR_256) {
      if (have_base)
        glyph->variant = code - LUMO_UNICODE_VARIATION_SELECTOR_17 + 17;
      continue;
    }
    uint8_t type = lumo_unicode_get_comb_type(code);
    if (type == LUMO_UNICODE_COMB_NONE) {
      if (have_base)
        break;
      glyph->base = code;
      glyph->estimated_width = 1;
      have_base = true;
      continue;
    }
    if (!have_base)
      continue;
    if (type >= LUMO_UNICODE_COMB_ME)
      barrier = glyph->ncomb;
    add_mark(glyph, barrier, code, type);
  }
  return i;
}

const uint32_t *lumo_unicode_get_comb_start(const uint32_t *str, const uint32_t *pos) {
  for (const uint32_t *p = pos;; p--) {
    if (!lumo_unicode_get_comb_type(*p) && !is_variation_selector(*p))
      return p;
    if (p == str)
      return str;
  }
}

const uint32_t *lumo_unicode_get_comb_end(const uint32_t *end, const uint32_t *pos) {
  for (const uint32_t *p = pos; p < end; p++)
    if (!lumo_unicode_get_comb_type(*p) && !is_variation_selector(*p))
      return p;
  return end;
}

} // extern "C"
