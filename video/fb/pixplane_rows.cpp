// Rows of 32-bit pixels converted, blended and drawn from a colour table:
// the loops behind the blits between the common layouts, on whole words
// with shifts and masks, one loop per pair of layouts; and the choice
// between them and their SSE2 and SSSE3 versions (pixplane_rows_sse2.cpp).
#include <lumo/cpu/sse.h>
#include <lumo/misc.h>

#include "pixplane_internal.h"

namespace lumo::pixplane {

namespace {

// Red and blue change places, green and the top byte stay: the byte order
// reversed, then the word turned by one byte.
uint32_t swap_red_blue(uint32_t v) {
  v = __builtin_bswap32(v);
  return (v >> 8) | (v << 24);
}

// x / 255 for x up to 255 * 255, in each 16-bit half of the word at once.
uint32_t div255_pair(uint32_t x) {
  return ((x + 0x00010001U + ((x >> 8) & 0x00ff00ffU)) >> 8) & 0x00ff00ffU;
}

constexpr uint32_t red_blue = 0x00ff00ffU;

// The source pixel s, in the destination's order, blended over d; the
// result's top byte is the source alpha or, for destinations without
// alpha, zero.
inline uint32_t blend_pixel(uint32_t d, uint32_t s, bool dst_alpha) {
  uint32_t a = s >> 24;
  // d * (255 - a) + s * a, as d * 255 + (s - d) * a: the halves of the
  // word hold their own channels, each in 0..255 * 255, so wrapping in the
  // middle of the sum leaves them exact.
  uint32_t drb = d & red_blue, srb = s & red_blue;
  uint32_t rb = (drb << 8) - drb + (srb - drb) * a;
  uint32_t dg = (d >> 8) & 0xff, sg = (s >> 8) & 0xff;
  uint32_t g = (dg << 8) - dg + (sg - dg) * a;
  g = (g + 1 + (g >> 8)) >> 8;
  return div255_pair(rb) | (g << 8) | (dst_alpha ? a << 24 : 0);
}

template <bool swap, bool set_alpha, bool clear_alpha>
void convert_loop(uint8_t *d, const uint8_t *s, unsigned int n) {
  auto one = [](uint32_t v) {
    if (swap)
      v = swap_red_blue(v);
    if (set_alpha)
      v |= 0xff000000U;
    if (clear_alpha)
      v &= 0x00ffffffU;
    return v;
  };
  const pixel32 *sp = reinterpret_cast<const pixel32 *>(s);
  pixel32 *dp = reinterpret_cast<pixel32 *>(d);
  unsigned int i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t v0 = sp[i], v1 = sp[i + 1], v2 = sp[i + 2], v3 = sp[i + 3];
    dp[i] = one(v0);
    dp[i + 1] = one(v1);
    dp[i + 2] = one(v2);
    dp[i + 3] = one(v3);
  }
  for (; i < n; i++)
    dp[i] = one(sp[i]);
}

template <bool swap, bool dst_alpha>
void blend_loop(uint8_t *d, const uint8_t *s, unsigned int n) {
  const pixel32 *sp = reinterpret_cast<const pixel32 *>(s);
  pixel32 *dp = reinterpret_cast<pixel32 *>(d);
  auto opaque = [](uint32_t v) {
    if (swap)
      v = swap_red_blue(v);
    return dst_alpha ? v : v & 0x00ffffffU;
  };
  auto one = [&](unsigned int k) {
    uint32_t v = sp[k], a = v >> 24;
    if (a == 255)
      dp[k] = opaque(v);
    else if (a != 0)
      dp[k] = blend_pixel(dp[k], swap ? swap_red_blue(v) : v, dst_alpha);
  };
  unsigned int i = 0;
  // Four pixels at a time where all four are clear or all opaque, as the
  // inside and outside of shapes are.
  for (; i + 4 <= n; i += 4) {
    uint32_t v0 = sp[i], v1 = sp[i + 1], v2 = sp[i + 2], v3 = sp[i + 3];
    if ((v0 | v1 | v2 | v3) < 0x01000000U)
      continue;
    if ((v0 & v1 & v2 & v3) >= 0xff000000U) {
      dp[i] = opaque(v0);
      dp[i + 1] = opaque(v1);
      dp[i + 2] = opaque(v2);
      dp[i + 3] = opaque(v3);
      continue;
    }
    for (unsigned int k = i; k < i + 4; k++)
      one(k);
  }
  for (; i < n; i++)
    one(i);
}

} // namespace

namespace plain {

void convert_row_32(uint8_t *d, const uint8_t *s, unsigned int n, bool swap,
                    bool src_alpha, bool dst_alpha) {
  bool set_alpha = !src_alpha && dst_alpha;
  if (swap) {
    if (!dst_alpha)
      convert_loop<true, false, true>(d, s, n);
    else if (set_alpha)
      convert_loop<true, true, false>(d, s, n);
    else
      convert_loop<true, false, false>(d, s, n);
  } else {
    if (!dst_alpha)
      convert_loop<false, false, true>(d, s, n);
    else if (set_alpha)
      convert_loop<false, true, false>(d, s, n);
    else
      convert_loop<false, false, false>(d, s, n);
  }
}

void blend_row_32(uint8_t *d, const uint8_t *s, unsigned int n, bool swap,
                  bool dst_alpha) {
  if (swap)
    dst_alpha ? blend_loop<true, true>(d, s, n) : blend_loop<true, false>(d, s, n);
  else
    dst_alpha ? blend_loop<false, true>(d, s, n) : blend_loop<false, false>(d, s, n);
}

} // namespace plain

void table_pixel_32(uint8_t *d, unsigned int v, const colour_table &t) {
  uint8_t a = t.alpha[v];
  if (a == 255 || !t.blend)
    store32(d, t.native[v]);
  else if (a != 0)
    store32(d, blend_pixel(load32(d), t.source[v], t.dst_alpha));
}

namespace plain {

void table_row_32(uint8_t *d, const uint8_t *s, unsigned int n, const colour_table &t) {
  unsigned int i = 0;
  // Four indices in one word: runs of a colour that is skipped, as the
  // empty cells of a text layer are, go by four at a time.
  for (; i + 4 <= n; i += 4, s += 4, d += 16) {
    if (t.has_clear && load32(s) == t.clear_word)
      continue;
    table_pixel_32(d, s[0], t);
    table_pixel_32(d + 4, s[1], t);
    table_pixel_32(d + 8, s[2], t);
    table_pixel_32(d + 12, s[3], t);
  }
  for (; i < n; i++, s++, d += 4)
    table_pixel_32(d, *s, t);
}

} // namespace plain

namespace {

// Probed on the first blit, then kept; tests and benchmarks may hold the
// loops lower.
bool probed;
rows_level best = rows_level::plain;
rows_level held = rows_level::ssse3;

} // namespace

const char *rows_level_name(rows_level level) {
  return level == rows_level::ssse3  ? "SSSE3"
         : level == rows_level::sse2 ? "SSE2"
                                     : "plain";
}

// SSE runs only in the renderer, which only the loader's own thread calls:
// no firmware event notification draws, so no XMM register these loops
// take belongs to code they interrupted.
rows_level rows_best() {
  if (!probed) {
    probed = true;
    best = has_ssse3()  ? rows_level::ssse3
           : has_sse2() ? rows_level::sse2
                        : rows_level::plain;
    lumo_dprintf("video", "pixplane: %s rows\n", rows_level_name(best));
  }
  return best;
}

rows_level rows_used() { return rows_best() < held ? best : held; }

void hold_rows(rows_level most) { held = most; }

void convert_row_32(uint8_t *d, const uint8_t *s, unsigned int n, bool swap,
                    bool src_alpha, bool dst_alpha) {
  if (rows_used() >= rows_level::sse2)
    sse2::convert_row_32(d, s, n, swap, src_alpha, dst_alpha);
  else
    plain::convert_row_32(d, s, n, swap, src_alpha, dst_alpha);
}

void blend_row_32(uint8_t *d, const uint8_t *s, unsigned int n, bool swap,
                  bool dst_alpha) {
  if (rows_used() >= rows_level::sse2)
    sse2::blend_row_32(d, s, n, swap, dst_alpha);
  else
    plain::blend_row_32(d, s, n, swap, dst_alpha);
}

void table_row_32(uint8_t *d, const uint8_t *s, unsigned int n, const colour_table &t) {
  const rows_level level = rows_used();
  if (level == rows_level::ssse3)
    ssse3::table_row_32(d, s, n, t);
  else if (level == rows_level::sse2)
    sse2::table_row_32(d, s, n, t);
  else
    plain::table_row_32(d, s, n, t);
}

} // namespace lumo::pixplane
