// Composing a displayable glyph from a base character and its combining
// marks: each mark is placed by its combining type around the box built
// so far, and the box, the pen advance and the scratch bitmap grow to hold
// it.  Boxes are (x offset, y offset, width, height) as in the file, y
// measured up from the baseline to the bottom row.
#include <lumo/err.h>
#include <lumo/font.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/unicode.h>

#include "font_internal.h"

namespace {

struct box {
  int x, y, w, h;
  int top() const { return y + h; }
};

box box_of(const lumo_font_glyph *g) {
  return {g->offset_x, g->offset_y, g->width, g->height};
}

// The mark glyphs of the last construction, and its composed glyph.
lumo_font_glyph **marks_scratch;
unsigned marks_capacity;
lumo_font_glyph *composed;
lumo_size_t composed_capacity;

int ascent_of(const lumo_font *font) { return font ? font->ascent : 0; }

bool below_type(uint8_t type, uint32_t code) {
  return (type >= 10 && type <= 18) || type == 20 || type == 22 || type == 220 ||
         type == 240 || type == 29 || type == 32 ||
         (type == 255 && code >= 0x07a8 && code <= 0x07a9);
}

bool above_type(uint8_t type, uint32_t code) {
  return type == 23 || type == 230 || type == 27 || type == 28 || type == 30 ||
         type == 31 || (type >= 33 && type <= 36) ||
         (type == 255 &&
          ((code >= 0x07a6 && code <= 0x07a7) || (code >= 0x07aa && code <= 0x07b0)));
}

// Sets every lit pixel of g into the composed glyph at g's box position
// (mirrored left to right when asked), dropping what falls outside.
void draw_into(lumo_font_glyph *out, const lumo_font_glyph *g, int x, int y,
               bool mirror) {
  const int top_row = (out->offset_y + out->height) - (y + g->height);
  const int left = x - out->offset_x;
  for (int row = 0; row < g->height; row++) {
    const int oy = top_row + row;
    if (oy < 0 || oy >= out->height)
      continue;
    for (int col = 0; col < g->width; col++) {
      const lumo_size_t bit = lumo_size_t(row) * g->width + col;
      if (!(g->bitmap[bit / 8] & (0x80 >> (bit % 8))))
        continue;
      const int ox = left + (mirror ? g->width - 1 - col : col);
      if (ox < 0 || ox >= out->width)
        continue;
      const lumo_size_t obit = lumo_size_t(oy) * out->width + ox;
      out->bitmap[obit / 8] |= uint8_t(0x80 >> (obit % 8));
    }
  }
}

struct placement {
  box composed;
  int advance;
};

// Places the marks around the base; draws them into out when given.
placement place_marks(const lumo_font_glyph *base, const lumo_unicode_glyph *g,
                      lumo_font_glyph *const *mark_glyphs, lumo_font_glyph *out) {
  const lumo_unicode_combining *comb = lumo_unicode_get_comb_const(g);
  const box b = box_of(base);
  placement p = {b, base->device_width};
  int right = b.x + b.w, lower_right = b.x + b.w, left = b.x;
  int widest = 0;

  for (unsigned i = 0; i < g->ncomb; i++) {
    const lumo_font_glyph *m = mark_glyphs[i];
    if (!m || comb[i].code == 0x034f)
      continue;
    const int mw = m->width, mh = m->height;
    const uint8_t type = uint8_t(comb[i].type);
    const int own_gap = m->offset_y - ascent_of(m->font) / 2 - 1;
    const int gap = own_gap > 0 ? own_gap : ascent_of(base->font) / 16 + 1;
    int x = p.composed.x + (p.composed.w - mw) / 2;
    int y;
    bool counts = true;
    if (type == 1 || type == 21) {
      y = p.composed.y + (p.composed.h - mh) / 2;
    } else if (below_type(type, comb[i].code)) {
      const int design = -(m->offset_y + mh);
      y = p.composed.y - (design > 0 ? design : ascent_of(base->font) / 16 + 1) - mh;
    } else if (above_type(type, comb[i].code)) {
      y = p.composed.top() + gap;
    } else if (type == 19) {
      if (g->base != 0x05d5)
        x = b.x - mw - (mw + 3) / 4;
      y = b.top() + gap;
    } else if (type == 24) {
      x = b.x + b.w - mw;
      y = b.top() + gap;
    } else if (type == 25) {
      x = p.composed.x + mw / 4;
      y = b.top() + gap;
    } else if (type == 202) {
      y = p.composed.y - mh;
    } else if (type == 214) {
      y = p.composed.top();
    } else if (type == 216 || type == 232) {
      x = right;
      right += mw;
      y = type == 216 ? b.top() - mh : b.top();
      counts = false;
    } else if (type == 222) {
      x = lower_right;
      lower_right += mw;
      y = -b.y - mh;
      counts = false;
    } else if (type == 228) {
      left -= mw;
      x = left;
      y = b.top();
      counts = false;
    } else {
      x = base->device_width + m->offset_x;
      y = m->offset_y;
      p.advance += m->device_width;
      counts = false;
    }
    if (counts && mw > widest)
      widest = mw;

    // The box keeps its right edge when its left edge moves out.
    if (x < p.composed.x) {
      p.composed.w += p.composed.x - x;
      p.composed.x = x;
    }
    if (y < p.composed.y) {
      p.composed.h += p.composed.y - y;
      p.composed.y = y;
    }
    if (x + mw - p.composed.x > p.composed.w)
      p.composed.w = x + mw - p.composed.x;
    if (y + mh > p.composed.top())
      p.composed.h = y + mh - p.composed.y;
    if (out)
      draw_into(out, m, x, y, false);
  }
  p.advance += (right > lower_right ? right : lower_right) - b.x - b.w;
  p.advance += b.x - left;
  if (p.advance < widest)
    p.advance = widest;
  return p;
}

// The base glyph of g: its dotless form under an accent above, its
// shaped variant when the font has one.
lumo_font_glyph *base_glyph(lumo_font_t font, const lumo_unicode_glyph *g) {
  uint32_t code = g->base;
  const lumo_unicode_combining *comb = lumo_unicode_get_comb_const(g);
  if (code == 'i' || code == 'j')
    for (unsigned i = 0; i < g->ncomb; i++)
      if (comb[i].type == 230) {
        code = code == 'i' ? 0x0131 : 0x0237;
        break;
      }
  const uint32_t variant = (g->attributes >> 1) & 3;
  lumo_font_glyph *glyph = nullptr;
  if (variant)
    glyph = lumo_font_get_glyph_with_fallback(font, code | variant << 30);
  if (!glyph)
    glyph = lumo_font_get_glyph_with_fallback(font, code);
  return glyph ? glyph : lumo_font_unknown_glyph();
}

// The mark glyphs of g in the scratch array, or nothing when the array
// cannot grow (the marks are then left out).
lumo_font_glyph **mark_glyphs(const lumo_font_glyph *base, const lumo_unicode_glyph *g) {
  if (g->ncomb > marks_capacity) {
    unsigned want = g->ncomb > 4 ? 2u * g->ncomb : 8u;
    auto *grown = static_cast<lumo_font_glyph **>(
        lumo_realloc(marks_scratch, want * sizeof(lumo_font_glyph *)));
    if (!grown) {
      lumo_errno = LUMO_ERR_NONE;
      return nullptr;
    }
    marks_scratch = grown;
    marks_capacity = want;
  }
  const lumo_unicode_combining *comb = lumo_unicode_get_comb_const(g);
  for (unsigned i = 0; i < g->ncomb; i++)
    marks_scratch[i] = lumo_font_get_glyph_with_fallback(base->font, comb[i].code);
  return marks_scratch;
}

bool fits16(int v) { return v >= -32768 && v <= 32767; }

bool plain(const lumo_unicode_glyph *g) { return g->ncomb == 0 && g->attributes == 0; }

} // namespace

void lumo_font_compose_fini(void) {
  lumo_free(marks_scratch);
  marks_scratch = nullptr;
  marks_capacity = 0;
  lumo_free(composed);
  composed = nullptr;
  composed_capacity = 0;
}

int lumo_font_get_constructed_device_width(lumo_font_t font,
                                           const lumo_unicode_glyph *g) {
  lumo_font_glyph *base = base_glyph(font, g);
  if (plain(g))
    return base->device_width;
  lumo_font_glyph **marks = g->ncomb ? mark_glyphs(base, g) : nullptr;
  if (!marks)
    return base->device_width;
  return place_marks(base, g, marks, nullptr).advance;
}

lumo_font_glyph *lumo_font_construct_glyph(lumo_font_t font,
                                           const lumo_unicode_glyph *g) {
  lumo_font_glyph *base = base_glyph(font, g);
  if (plain(g))
    return base;
  lumo_font_glyph **marks = nullptr;
  if (g->ncomb) {
    marks = mark_glyphs(base, g);
    if (!marks && !(g->attributes & LUMO_UNICODE_GLYPH_ATTRIBUTE_MIRROR))
      return base;
  }
  lumo_unicode_glyph alone = *g;
  if (!marks)
    alone.ncomb = 0;
  const placement p = place_marks(base, &alone, marks, nullptr);
  if (p.composed.w <= 0 || p.composed.h <= 0 ||
      p.composed.w > LUMO_FONT_MAX_COMPOSED_SIDE ||
      p.composed.h > LUMO_FONT_MAX_COMPOSED_SIDE || !fits16(p.composed.x) ||
      !fits16(p.composed.y) || !fits16(p.advance))
    return base;

  const lumo_size_t bytes =
      (lumo_size_t(p.composed.w) * lumo_size_t(p.composed.h) + 7) / 8;
  if (bytes > composed_capacity) {
    auto *grown =
        static_cast<lumo_font_glyph *>(lumo_malloc(sizeof(lumo_font_glyph) + 2 * bytes));
    if (!grown) {
      lumo_errno = LUMO_ERR_NONE;
      return base;
    }
    lumo_free(composed);
    composed = grown;
    composed_capacity = 2 * bytes;
  }
  *composed = {base->font,
               uint16_t(p.composed.w),
               uint16_t(p.composed.h),
               int16_t(p.composed.x),
               int16_t(p.composed.y),
               int16_t(p.advance)};
  lumo_memset(composed->bitmap, 0, bytes);
  draw_into(composed, base, base->offset_x, base->offset_y,
            g->attributes & LUMO_UNICODE_GLYPH_ATTRIBUTE_MIRROR);
  place_marks(base, &alone, marks, composed);
  return composed;
}
