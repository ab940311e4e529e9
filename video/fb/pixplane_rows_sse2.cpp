// The rows of pixplane_rows.cpp with SSE2, four pixels to a register, for
// processors that have it (rows_used()): the same results to the bit; and
// the rows drawn from a table with SSSE3's byte shuffles, which look up
// sixteen of the first 16 colours at once.
// The rest of the loader is built without SSE, so only the functions marked
// `simd` or `simd_ssse3` use it; they realign the stack, which IA-32 firmware need not
// keep to 16 bytes, for the registers they spill.  Loads and stores are unaligned; each
// loop returns the pixels it did, and the plain loops do the last few of the row.
#include <tmmintrin.h>

#include "pixplane_internal.h"

#define simd __attribute__((target("sse2"), force_align_arg_pointer))
#define simd_inline __attribute__((target("sse2"), always_inline)) inline
#define simd_ssse3 __attribute__((target("ssse3"), force_align_arg_pointer))

namespace lumo::pixplane {

namespace {

simd_inline __m128i load(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

simd_inline void store(uint8_t *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

simd_inline __m128i words(uint32_t v) { return _mm_set1_epi32(int(v)); }

// Red and blue change places: the 16-bit halves of each word exchanged
// put each where the other was; the bytes of `keep` (green, and the top
// byte if kept) come from the word as it is.
simd_inline __m128i swap_red_blue(__m128i v, uint32_t keep = 0xff00ff00U) {
  const __m128i turned = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xb1), 0xb1);
  return _mm_or_si128(_mm_and_si128(v, words(keep)),
                      _mm_and_si128(turned, words(0x00ff00ffU)));
}

// Where mask is set, a; elsewhere b.
simd_inline __m128i select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

template <bool swap, bool set_alpha, bool clear_alpha>
simd_inline __m128i convert(__m128i v) {
  if (swap)
    v = swap_red_blue(v, clear_alpha ? 0x0000ff00U : 0xff00ff00U);
  else if (clear_alpha)
    v = _mm_and_si128(v, words(0x00ffffffU));
  if (set_alpha)
    v = _mm_or_si128(v, words(0xff000000U));
  return v;
}

template <bool swap, bool set_alpha, bool clear_alpha>
simd unsigned int convert_loop(uint8_t *d, const uint8_t *s, unsigned int n) {
  unsigned int i = 0;
  for (; i + 16 <= n; i += 16, s += 64, d += 64) {
    __m128i v0 = load(s), v1 = load(s + 16), v2 = load(s + 32), v3 = load(s + 48);
    store(d, convert<swap, set_alpha, clear_alpha>(v0));
    store(d + 16, convert<swap, set_alpha, clear_alpha>(v1));
    store(d + 32, convert<swap, set_alpha, clear_alpha>(v2));
    store(d + 48, convert<swap, set_alpha, clear_alpha>(v3));
  }
  for (; i + 4 <= n; i += 4, s += 16, d += 16)
    store(d, convert<swap, set_alpha, clear_alpha>(load(s)));
  return i;
}

// Two pixels of 8-bit channels widened to 16 bits: d * (255 - a) + s * a,
// at most 255 * 255, then divided by 255 exactly as (x * 0x8081) >> 23.
simd_inline __m128i blend_half(__m128i d16, __m128i s16) {
  __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xff), 0xff);
  __m128i inverse = _mm_xor_si128(a, _mm_set1_epi16(0xff));
  __m128i x = _mm_add_epi16(_mm_mullo_epi16(d16, inverse), _mm_mullo_epi16(s16, a));
  return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(short(0x8081))), 7);
}

// Four source pixels, in the destination's order, blended over d as
// blend_pixel() does, none of them clear.
template <bool dst_alpha> simd_inline __m128i blend4(__m128i d, __m128i s) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = blend_half(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero));
  __m128i hi = blend_half(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero));
  __m128i mixed = _mm_and_si128(_mm_packus_epi16(lo, hi), words(0x00ffffffU));
  return dst_alpha ? _mm_or_si128(mixed, _mm_and_si128(s, words(0xff000000U))) : mixed;
}

template <bool swap, bool dst_alpha>
simd unsigned int blend_loop(uint8_t *d, const uint8_t *s, unsigned int n) {
  const __m128i zero = _mm_setzero_si128(), top = words(0xff000000U);
  unsigned int i = 0;
  for (; i + 4 <= n; i += 4, s += 16, d += 16) {
    __m128i v = load(s);
    const __m128i alpha = _mm_and_si128(v, top);
    const __m128i clear = _mm_cmpeq_epi32(alpha, zero);
    const unsigned int clear_bits = unsigned(_mm_movemask_epi8(clear));
    // All four clear or all four opaque, as the inside and outside of
    // shapes are: nothing to read from the destination.
    if (clear_bits == 0xffff)
      continue;
    if (swap)
      v = swap_red_blue(v);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, top)) == 0xffff) {
      store(d, dst_alpha ? v : _mm_andnot_si128(top, v));
      continue;
    }
    const __m128i was = load(d);
    const __m128i mixed = blend4<dst_alpha>(was, v);
    // Clear pixels leave the destination as it is, its top byte too.
    store(d, clear_bits ? select(clear, was, mixed) : mixed);
  }
  return i;
}

// The byte mask of sixteen pixels widened to 32 bits for four of them,
// those of group g.
simd_inline __m128i spread(__m128i m, unsigned int g) {
  const __m128i half = g < 2 ? _mm_unpacklo_epi8(m, m) : _mm_unpackhi_epi8(m, m);
  return g % 2 ? _mm_unpackhi_epi16(half, half) : _mm_unpacklo_epi16(half, half);
}

// Four pixels, group g of sixteen, of colour v but where they are clear:
// `clear` has a bit for each of the sixteen, and m a byte.  Unless all four
// are clear, the destination is read and the four stored at once, which
// costs less than branches on the mix of clear and drawn pixels.
simd_inline void fill_group(uint8_t *d, __m128i v, unsigned int clear, __m128i m,
                            unsigned int g) {
  const unsigned int bits = clear >> 4 * g & 15;
  if (bits != 15)
    store(d + 16 * g, select(spread(m, g), load(d + 16 * g), v));
}

simd_inline __m128i pair_of(const colour_table &t, unsigned int two) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&t.pairs[two]));
}

// What table_step() tests, read once: stores through d may change any
// byte, the table's included, as far as the compiler knows.
struct table_tests {
  bool has_clear;
  unsigned int whole_below;
  __m128i clear, last_whole, fifteen;
};

simd_inline table_tests tests_of(const colour_table &t) {
  return {t.has_clear, t.whole_below, _mm_set1_epi8(char(t.clear_word)),
          _mm_set1_epi8(char(t.whole_below - 1)), _mm_set1_epi8(15)};
}

// Whether the indices v are all of the first 16 colours.
simd_inline bool all_first(__m128i v, const table_tests &c) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, c.fifteen), c.fifteen)) ==
         0xffff;
}

// Sixteen indices v, from s, drawn to d: those of the clear index are
// skipped; sixteen clear ones, as the empty cells of a text layer are, cost
// no more.  Where the others are all one index, as cells of one colour and
// glyphs over a clear layer are, its colour fills them four at a time; else
// each four are looked up and stored at once.  Colours to blend go to the
// plain loop.  Sixteen of the first 16 colours, as cells of text and
// pictures in the standard colours are, are left to the caller, which
// looks them up as its build can: false then.
simd_inline bool table_step(uint8_t *d, const uint8_t *s, __m128i v, const table_tests &c,
                            const colour_table &t) {
  const __m128i m = c.has_clear ? _mm_cmpeq_epi8(v, c.clear) : _mm_setzero_si128();
  const unsigned int clear_bits = unsigned(_mm_movemask_epi8(m));
  if (clear_bits == 0xffff)
    return true;
  const unsigned int one = s[__builtin_ctz(~clear_bits)];
  const __m128i ones = _mm_cmpeq_epi8(v, words(one * 0x01010101U));
  if (_mm_movemask_epi8(_mm_or_si128(ones, m)) == 0xffff && one < c.whole_below) {
    const __m128i colour = words(t.native[one]);
    // Fours wholly drawn or wholly clear, as cells are, need no read.
    const bool whole_fours = ((clear_bits ^ clear_bits >> 1) & 0x7777) == 0;
    if (clear_bits == 0) {
#pragma GCC unroll 4
      for (unsigned int g = 0; g < 4; g++)
        store(d + 16 * g, colour);
    } else if (whole_fours) {
#pragma GCC unroll 4
      for (unsigned int g = 0; g < 4; g++)
        if (!(clear_bits >> 4 * g & 1))
          store(d + 16 * g, colour);
    } else {
#pragma GCC unroll 4
      for (unsigned int g = 0; g < 4; g++)
        fill_group(d, colour, clear_bits, m, g);
    }
    return true;
  }
  const __m128i whole = _mm_cmpeq_epi8(_mm_max_epu8(v, c.last_whole), c.last_whole);
  if (c.whole_below == 0 || _mm_movemask_epi8(_mm_or_si128(whole, m)) != 0xffff) {
    plain::table_row_32(d, s, 16, t);
    return true;
  }
  if (c.whole_below >= 16 && all_first(v, c))
    return false;
#pragma GCC unroll 4
  for (unsigned int g = 0; g < 4; g++) {
    const uint8_t *p = s + 4 * g;
    const __m128i v4 = _mm_set_epi32(int(t.native[p[3]]), int(t.native[p[2]]),
                                     int(t.native[p[1]]), int(t.native[p[0]]));
    if (clear_bits >> 4 * g & 15)
      fill_group(d, v4, clear_bits, m, g);
    else
      store(d + 16 * g, v4);
  }
  return true;
}

// Sixteen of the first 16 colours: two pixels to a lookup.
simd unsigned int table_loop(uint8_t *d, const uint8_t *s, unsigned int n,
                             const colour_table &t) {
  const table_tests c = tests_of(t);
  unsigned int i = 0;
  for (; i + 16 <= n; i += 16, s += 16, d += 64) {
    const __m128i v = load(s);
    if (table_step(d, s, v, c, t))
      continue;
    const __m128i twos =
        _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x0f)),
                     _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi16(0xf0)));
    alignas(16) uint16_t pair[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(pair), twos);
#pragma GCC unroll 4
    for (unsigned int g = 0; g < 4; g++)
      store(d + 16 * g,
            _mm_unpacklo_epi64(pair_of(t, pair[2 * g]), pair_of(t, pair[2 * g + 1])));
  }
  return i;
}

// Sixteen of the first 16 colours: each byte of their pixels looked up at
// once from its plane, and the four planes' bytes interleaved into pixels.
// They are tested for first, as the sixteen table_step() leaves.
simd_ssse3 unsigned int shuffle_loop(uint8_t *d, const uint8_t *s, unsigned int n,
                                     const colour_table &t) {
  const table_tests c = tests_of(t);
  const bool first_whole = c.whole_below >= 16;
  const __m128i p0 = load(t.planes[0]), p1 = load(t.planes[1]), p2 = load(t.planes[2]),
                p3 = load(t.planes[3]);
  unsigned int i = 0;
  for (; i + 16 <= n; i += 16, s += 16, d += 64) {
    const __m128i v = load(s);
    if (!(first_whole && all_first(v, c)) && table_step(d, s, v, c, t))
      continue;
    const __m128i b0 = _mm_shuffle_epi8(p0, v), b1 = _mm_shuffle_epi8(p1, v),
                  b2 = _mm_shuffle_epi8(p2, v), b3 = _mm_shuffle_epi8(p3, v);
    const __m128i lo01 = _mm_unpacklo_epi8(b0, b1), hi01 = _mm_unpackhi_epi8(b0, b1);
    const __m128i lo23 = _mm_unpacklo_epi8(b2, b3), hi23 = _mm_unpackhi_epi8(b2, b3);
    store(d, _mm_unpacklo_epi16(lo01, lo23));
    store(d + 16, _mm_unpackhi_epi16(lo01, lo23));
    store(d + 32, _mm_unpacklo_epi16(hi01, hi23));
    store(d + 48, _mm_unpackhi_epi16(hi01, hi23));
  }
  return i;
}

} // namespace

namespace sse2 {

void convert_row_32(uint8_t *d, const uint8_t *s, unsigned int n, bool swap,
                    bool src_alpha, bool dst_alpha) {
  bool set_alpha = !src_alpha && dst_alpha;
  unsigned int done;
  if (swap) {
    if (!dst_alpha)
      done = convert_loop<true, false, true>(d, s, n);
    else if (set_alpha)
      done = convert_loop<true, true, false>(d, s, n);
    else
      done = convert_loop<true, false, false>(d, s, n);
  } else {
    if (!dst_alpha)
      done = convert_loop<false, false, true>(d, s, n);
    else if (set_alpha)
      done = convert_loop<false, true, false>(d, s, n);
    else
      done = convert_loop<false, false, false>(d, s, n);
  }
  plain::convert_row_32(d + 4 * done, s + 4 * done, n - done, swap, src_alpha, dst_alpha);
}

void blend_row_32(uint8_t *d, const uint8_t *s, unsigned int n, bool swap,
                  bool dst_alpha) {
  unsigned int done;
  if (swap)
    done = dst_alpha ? blend_loop<true, true>(d, s, n) : blend_loop<true, false>(d, s, n);
  else
    done =
        dst_alpha ? blend_loop<false, true>(d, s, n) : blend_loop<false, false>(d, s, n);
  plain::blend_row_32(d + 4 * done, s + 4 * done, n - done, swap, dst_alpha);
}

void table_row_32(uint8_t *d, const uint8_t *s, unsigned int n, const colour_table &t) {
  unsigned int done = table_loop(d, s, n, t);
  plain::table_row_32(d + 4 * done, s + done, n - done, t);
}

} // namespace sse2

namespace ssse3 {

void table_row_32(uint8_t *d, const uint8_t *s, unsigned int n, const colour_table &t) {
  unsigned int done = shuffle_loop(d, s, n, t);
  plain::table_row_32(d + 4 * done, s + done, n - done, t);
}

} // namespace ssse3

} // namespace lumo::pixplane
