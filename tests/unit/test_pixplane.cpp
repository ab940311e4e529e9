// The renderer on every pixel layout, against a plain reference written
// here: fills and blits clipped at each edge, blending, colour mapping,
// scrolling, and sizes, viewports and palette indices from the edge of
// their ranges; the blits with each build of the rows the processor can
// run: plain, SSE2 and SSSE3.
#include <gtest/gtest.h>

#include <lumo/err.h>
#include <lumo/pixplane.h>

#include "video/fb/pixplane_internal.h"

#include <cstring>
#include <random>
#include <tuple>
#include <vector>

namespace {

// Each colour channel is a pair: the first number is its width in bits, the second the position of
// its lowest bit in the pixel value. A width of 0 means the layout has no such channel. info_of
// hands the pairs to the renderer and pack uses the same ones, so the two sides cannot disagree
// about a layout.
struct layout {
  const char *name;
  unsigned bpp;
  unsigned rs, rp, gs, gp, bs, bp, as, ap;
  bool indexed;
};

// Tests also pick entries by position: 0 and 1 as 32-bit sources and displays, 4 for the 16-bit
// colour mapping, 7 for indexed bitmaps and targets. Add new layouts at the end, or those tests
// change meaning.
const layout layouts[] = {
    {"rgba8888", 32, 8, 0, 8, 8, 8, 16, 8, 24, false},
    {"bgra8888", 32, 8, 16, 8, 8, 8, 0, 8, 24, false},
    {"rgb888", 24, 8, 0, 8, 8, 8, 16, 0, 0, false},
    {"bgr888", 24, 8, 16, 8, 8, 8, 0, 0, 0, false},
    {"rgb565", 16, 5, 0, 6, 5, 5, 11, 0, 0, false},
    {"bgr565", 16, 5, 11, 6, 5, 5, 0, 0, 0, false},
    {"rgb555", 15, 5, 10, 5, 5, 5, 0, 0, 0, false},
    {"index8", 8, 0, 0, 0, 0, 0, 0, 0, 0, true},
};

// GoogleTest finds this by argument-dependent lookup and prints a parameter by its name instead of
// a dump of the struct's bytes.
void PrintTo(const layout &l, std::ostream *os) { *os << l.name; }

// A full row of 37 pixels is not a multiple of four, so a loop that takes four pixels at a time is
// left with one over.
constexpr unsigned W = 37, H = 23;

// Describes a w by h surface in the given layout. For 15 bits per pixel the rounding gives (15 +
// 7) / 8 = 2 bytes. The pitch has 3 spare bytes, 37 * 3 + 3 = 114 for a 24-bit row, so code that
// steps by width instead of pitch draws in the wrong place. Callers whose rows are packed without
// a gap must set the pitch again.
lumo_video_mode_info info_of(const layout &l, unsigned w = W, unsigned h = H) {
  lumo_video_mode_info m = {};
  m.width = w;
  m.height = h;
  m.bpp = l.bpp;
  m.bytes_per_pixel = (l.bpp + 7) / 8;
  m.pitch = w * m.bytes_per_pixel + 3; // rows with padding
  m.mode_type = l.indexed ? LUMO_VIDEO_MODE_TYPE_INDEX_COLOR : LUMO_VIDEO_MODE_TYPE_RGB;
  m.red_mask_size = l.rs, m.red_field_pos = l.rp;
  m.green_mask_size = l.gs, m.green_field_pos = l.gp;
  m.blue_mask_size = l.bs, m.blue_field_pos = l.bp;
  m.reserved_mask_size = l.as, m.reserved_field_pos = l.ap;
  m.number_of_colors = 256;
  // Comes last because the format is worked out from the fields set above. Indexed sources with a
  // transparent index set their mode bit later, and so set the blit format by hand too.
  m.blit_format = lumo_video_get_blit_format(&m);
  return m;
}

// The reference: a colour packed and read back by the layout's masks.
uint32_t pack(const layout &l, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  // Keeps the top s bits of the channel and moves them to position p; an absent channel gives 0.
  // In the rgb565 layout here, 0xA8, 0x54, 0x00 becomes 0x15 | 0x15 << 5 = 0x2B5.
  auto f = [](uint8_t v, unsigned s, unsigned p) {
    return s ? uint32_t(v >> (8 - s)) << p : 0;
  };
  return f(r, l.rs, l.rp) | f(g, l.gs, l.gp) | f(b, l.bs, l.bp) | f(a, l.as, l.ap);
}

uint32_t read(const std::vector<uint8_t> &mem, const lumo_video_mode_info &m, unsigned x,
              unsigned y) {
  // Starts from zero because the copy fills just the pixel's own bytes. The unused upper bytes of
  // a 1, 2 or 3 byte pixel then stay clear, and the value can be compared with what pack returns.
  uint32_t v = 0;
  std::memcpy(&v, &mem[y * m.pitch + x * m.bytes_per_pixel], m.bytes_per_pixel);
  return v;
}

// Starts the renderer single-buffered on mem, so drawing lands in mem
// itself, with the 16 standard colours in the palette.
lumo_err_t start_on(lumo_video_mode_info *info, std::vector<uint8_t> &mem) {
  lumo_pixplane_init();
  // The mask names the double-buffering bit while the requested type leaves it clear, which is how
  // single buffering is asked for; the buffering tests pass 0 for both and get a hidden buffer.
  // The renderer keeps drawing through this pointer, so mem must not be resized before the
  // renderer is shut down.
  lumo_err_t err = lumo_pixplane_setup(0, LUMO_VIDEO_MODE_TYPE_DOUBLE_BUFFERED, info,
                                       mem.data(), nullptr, nullptr);
  std::vector<lumo_video_palette_data> std16(lumo_pixplanestd_colors,
                                             lumo_pixplanestd_colors + 16);
  // Sets entries 0 to 15 and no others. Tests that use higher indices either add entries from 16
  // on or expect an unset entry to act as the colour 0, 0, 0 with alpha 0.
  if (err == LUMO_ERR_NONE)
    lumo_pixplane_set_palette(0, 16, std16.data());
  return err;
}

using lumo::pixplane::rows_level;

// The builds of the rows this processor runs, each test once with each.
std::vector<rows_level> levels() {
  // The plain build is included whatever the processor is. The comparison relies on the
  // enumerators being ordered from plain to ssse3, so the number of test instances depends on the
  // machine.
  std::vector<rows_level> all = {rows_level::plain};
  for (rows_level l : {rows_level::sse2, rows_level::ssse3})
    if (l <= lumo::pixplane::rows_best())
      all.push_back(l);
  return all;
}

// Runs a test body with one layout and one build of the rows. SetUp fixes the build before the
// renderer starts, and TearDown shuts the renderer down before lifting that choice, so a later
// test does not inherit it. The bodies draw through the renderer's functions and read the result
// straight from mem.
class Renderer : public ::testing::TestWithParam<std::tuple<layout, rows_level>> {
protected:
  const layout &lay() const { return std::get<0>(GetParam()); }
  void SetUp() override {
    lumo_errno = LUMO_ERR_NONE;
    lumo::pixplane::hold_rows(std::get<1>(GetParam()));
    info = info_of(lay());
    // The 16 bytes past the last row are a guard that TearDown compares with 0xEE. A test that
    // fills mem itself must stop at pitch * H, or it destroys the guard. The gaps between rows are
    // not checked.
    mem.assign(info.pitch * H + 16, 0xEE);
    ASSERT_EQ(start_on(&info, mem), LUMO_ERR_NONE);
  }
  void TearDown() override {
    // Nothing is written past the last row.
    for (size_t i = info.pitch * H; i < mem.size(); i++)
      ASSERT_EQ(mem[i], 0xEE);
    lumo_pixplane_fini();
    // Passes the highest level that levels() knows, rather than restoring a remembered value.
    lumo::pixplane::hold_rows(rows_level::ssse3);
  }
  lumo_video_mode_info info;
  std::vector<uint8_t> mem;
};

struct rect {
  int x, y;
  unsigned w, h;
};

// Rectangles inside, across each edge, around everything, and outside.
const rect rects[] = {{3, 4, 5, 6},    {-4, 2, 9, 5},
                      {30, 3, 20, 4},  {5, -7, 4, 10},
                      {6, 20, 3, 40},  {-100, -100, 500, 500},
                      {40, 0, 3, 3},   {0, 30, 3, 3},
                      {-10, 0, 10, 5}, {0, 0, 0xFFFFFFFFU, 0xFFFFFFFFU}};

// The far edge is computed in 64 bits. With x = 0 and w = 0xFFFFFFFF the edge is 4294967295; as a
// signed 32-bit sum it would be -1 and the reference would call the whole target outside. The edge
// itself is excluded, so the rectangle at x = -10 with width 10 ends at 0 and touches nothing.
bool inside(const rect &r, int64_t x, int64_t y) {
  return x >= r.x && y >= r.y && x < int64_t(r.x) + r.w && y < int64_t(r.y) + r.h;
}

TEST_P(Renderer, FillMatchesTheReferenceAtEveryEdge) {
  const layout &l = lay();
  // Index 6 is where the standard palette holds 0xA8, 0x54, 0x00. The mapping is asserted before
  // drawing, so a wrong colour number is reported as such and not as a clipping error.
  uint32_t colour = l.indexed ? 6 : pack(l, 0xA8, 0x54, 0x00);
  ASSERT_EQ(lumo_pixplane_map_rgb(0xA8, 0x54, 0x00), colour);
  for (const rect &r : rects) {
    // Clears with the pixel value 0, not with opaque black, which in the layouts with alpha would
    // have the alpha bits set. The comparison below expects exactly 0 outside the rectangle.
    lumo_pixplane_fill_rect(0, 0, 0, W, H);
    lumo_pixplane_fill_rect(colour, r.x, r.y, r.w, r.h);
    for (unsigned y = 0; y < H; y++)
      for (unsigned x = 0; x < W; x++)
        ASSERT_EQ(read(mem, info, x, y), inside(r, x, y) ? colour : 0)
            << r.x << "," << r.y << " " << x << "," << y;
  }
}

TEST_P(Renderer, ViewportAndAreaClipAndMoveTheOrigin) {
  const layout &l = lay();
  uint32_t c = l.indexed ? 15 : pack(l, 0xFE, 0xFE, 0xFE);
  // The viewport covers columns 10 to 21 and rows 5 to 12. The region is given in target
  // coordinates, not relative to the viewport: it cuts the left side to column 14, whereas an
  // offset of 14 inside the viewport would start at 24 and leave nothing. The fill starts at -5,
  // -5 from the viewport's origin, which is 5, 0 on the target, so both clips have to act.
  lumo_pixplane_set_viewport(10, 5, 12, 8);
  lumo_pixplane_set_region(14, 0, 100, 100);
  lumo_pixplane_set_area_status(1);
  lumo_pixplane_fill_rect(c, -5, -5, 100, 100);
  for (unsigned y = 0; y < H; y++)
    for (unsigned x = 0; x < W; x++)
      ASSERT_EQ(read(mem, info, x, y), (x >= 14 && x < 22 && y >= 5 && y < 13) ? c : 0);
  // A width that wraps past the top is cut to the target.
  lumo_pixplane_set_area_status(0);
  // In 32 bits 10 + 0xFFFFFFF8 is 2, an end to the left of the start. The width must come back as
  // 37 - 10 = 27. The oversized fill afterwards has no check of its own here: if it ran on past
  // the last row, it would hit the guard bytes that TearDown looks at.
  lumo_pixplane_set_viewport(10, 0, 0xFFFFFFF8U, H);
  unsigned vx, vy, vw, vh;
  lumo_pixplane_get_viewport(&vx, &vy, &vw, &vh);
  EXPECT_EQ(vw, W - 10);
  lumo_pixplane_fill_rect(c, 0, 0, 0xFFFFFFFFU, H);
}

TEST_P(Renderer, BlitsConvertAndClipAgainstTheReference) {
  const layout &l = lay();
  if (l.indexed)
    GTEST_SKIP() << "index targets take the nearest colour; covered by MapsToPalette";
  // A source of random opaque colours, 32-bit RGBA.
  constexpr unsigned SW = 20, SH = 15;
  std::vector<uint8_t> src(SW * SH * 4);
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (size_t i = 0; i < src.size(); i++)
    src[i] = (i % 4 == 3) ? 255 : uint8_t(rng());
  lumo_video_bitmap bitmap = {info_of(layouts[0], SW, SH), src.data()};
  // The source rows are packed, 20 * 4 = 80 bytes apart, while info_of assumed 83.
  bitmap.mode_info.pitch = SW * 4;
  bitmap.mode_info.mode_type |= LUMO_VIDEO_MODE_TYPE_ALPHA;
  // x and y are the place on the target, ox and oy the first source pixel, w and h the size asked
  // for, which may reach far beyond the source.
  struct case_ {
    int x, y, ox, oy;
    unsigned w, h;
  } cases[] = {{2, 3, 0, 0, SW, SH},     {-5, -2, 0, 0, SW, SH},
               {30, 15, 2, 1, SW, SH},   {4, 4, -3, -2, 10, 10},
               {0, 0, 15, 12, 100, 100}, {1, 1, 0, 0, 0xFFFFFFFFU, 3}};
  for (const case_ &k : cases) {
    lumo_pixplane_fill_rect(0, 0, 0, W, H);
    lumo_pixplane_blit_bitmap(&bitmap, LUMO_VIDEO_BLIT_REPLACE, k.x, k.y, k.ox, k.oy, k.w,
                              k.h);
    for (unsigned y = 0; y < H; y++)
      for (unsigned x = 0; x < W; x++) {
        // Maps a target pixel back to its source pixel. A negative source offset leaves a gap
        // instead of moving the picture: with x = 4, ox = -3 and w = 10, columns 4 to 6 map to -3
        // to -1 and stay 0, and columns 7 to 13 show source columns 0 to 6. With offset 15, 12 and
        // size 100, just the last 5 columns and 3 rows of the source are left.
        int64_t sx = int64_t(x) - k.x + k.ox, sy = int64_t(y) - k.y + k.oy;
        bool covered = int64_t(x) >= k.x && int64_t(y) >= k.y && sx >= 0 && sy >= 0 &&
                       sx < SW && sy < SH && int64_t(x) - k.x < int64_t(k.w) &&
                       int64_t(y) - k.y < int64_t(k.h) && sx >= k.ox && sy >= k.oy;
        uint32_t want = 0;
        if (covered) {
          const uint8_t *p = &src[(sy * SW + sx) * 4];
          want = pack(l, p[0], p[1], p[2], p[3]);
        }
        ASSERT_EQ(read(mem, info, x, y), want)
            << k.x << "," << k.y << " at " << x << "," << y;
      }
  }
}

TEST_P(Renderer, BlendingFollowsTheFormula) {
  const layout &l = lay();
  if (l.indexed)
    GTEST_SKIP();
  lumo_pixplane_fill_rect(pack(l, 0, 0, 0), 0, 0, W, H);
  const uint8_t alphas[] = {0, 1, 128, 254, 255};
  for (unsigned i = 0; i < 5; i++) {
    uint8_t px[4] = {255, 255, 255, alphas[i]};
    lumo_video_bitmap bitmap = {info_of(layouts[0], 1, 1), px};
    bitmap.mode_info.pitch = 4;
    lumo_pixplane_blit_bitmap(&bitmap, LUMO_VIDEO_BLIT_BLEND, i, 0, 0, 0, 1, 1);
    // White over black at alpha a gives a itself. Narrow fields read black back as 7 or 3 rather
    // than 0, but packing drops the difference for these alphas: in 5 bits at alpha 128, (7 * 127
    // + 255 * 128) / 255 = 131, and both 131 >> 3 and 128 >> 3 are 16.
    uint8_t v = uint8_t(255 * alphas[i] / 255);
    uint8_t r, g, b, a;
    lumo_pixplane_unmap_color(read(mem, info, i, 0), &r, &g, &b, &a);
    uint32_t want = alphas[i] == 0 ? pack(l, 0, 0, 0) : pack(l, v, v, v, alphas[i]);
    EXPECT_EQ(read(mem, info, i, 0), want) << "alpha " << int(alphas[i]);
  }
  // Eight-bit channels return exactly 0x80. A 5-bit red holds 16 and would read back as 16 << 3 |
  // 7 = 0x87, so the narrower layouts are left out.
  if (l.bpp >= 24) {
    uint8_t r, g, b, a;
    lumo_pixplane_unmap_color(read(mem, info, 2, 0), &r, &g, &b, &a);
    EXPECT_EQ(r, 0x80);
  }
}

// The reference of one drawn pixel: the destination's value before, the
// source colour, and whether it is blended.
uint32_t draw_ref(const layout &l, uint32_t before, uint8_t r, uint8_t g, uint8_t b,
                  uint8_t a, bool blend) {
  if (!blend)
    return pack(l, r, g, b, a);
  // Clear pixels must return early. The formula would keep the colour but store alpha 0 over the
  // destination's own alpha bits.
  if (a == 0)
    return before;
  // The formula gives the same result here, as (d * 0 + c * 255) / 255 is c, so this is a shortcut
  // and not a separate rule.
  if (a == 255)
    return pack(l, r, g, b, 255);
  // Channels read back from the destination, the bits below a narrow
  // field filled with ones.
  auto widen = [&](unsigned s, unsigned p) {
    // Takes the s bits at position p. A 5-bit 0x15 then widens to 0xA8 | 7 = 0xAF.
    uint32_t v = (before >> p) & ((1U << s) - 1);
    return s >= 8 ? v : (v << (8 - s)) | ((1U << (8 - s)) - 1);
  };
  auto mix = [&](uint32_t d, uint8_t c) {
    // The division rounds down, and the renderer has to agree to the last bit: d = 200, c = 100, a
    // = 128 gives 38200 / 255 = 149, not 150.
    return uint8_t((d * (255 - a) + c * a) / 255);
  };
  // The alpha stored is the source's, not a combination of both alphas.
  return pack(l, mix(widen(l.rs, l.rp), r), mix(widen(l.gs, l.gp), g),
              mix(widen(l.bs, l.bp), b), a);
}

// Sources of both 32-bit orders, with and without alpha, replaced and
// blended over random pixels; rows of 22 pixels cut at the right edge.
TEST_P(Renderer, ConvertsAndBlends32BitSourcesOverRandomPixels) {
  const layout &l = lay();
  if (l.indexed)
    GTEST_SKIP() << "index targets take the nearest colour; covered by MapsToPalette";
  constexpr unsigned SW = 22, SH = 9;
  const layout sources[] = {
      layouts[0], layouts[1], {"bgrx8888", 32, 8, 16, 8, 8, 8, 0, 0, 0, false}};
  std::mt19937 rng(11);
  auto byte = [&] { return uint8_t(rng()); };
  for (const layout &sl : sources)
    for (int oper : {LUMO_VIDEO_BLIT_REPLACE, LUMO_VIDEO_BLIT_BLEND}) {
      std::vector<uint8_t> src(SW * SH * 4);
      // Alpha by groups of four blitted pixels: all clear, all opaque,
      // mixed, or next to either end.
      const uint8_t alphas[][2] = {{0, 0}, {255, 255}, {0, 1}, {254, 255}};
      unsigned mode = 0;
      for (size_t i = 0; i < src.size(); i++) {
        size_t col = i / 4 % SW;
        // The blit starts at source column 1, so a new group begins at columns 1, 5, 9 and so on.
        // That lines each group up with four pixels drawn together. If the source offset of the
        // blit changes, the 3 here must change with it.
        if (i % 4 == 0 && (col + 3) % 4 == 0)
          mode = rng() % 5;
        // Mode 4 takes a random byte for alpha and, being tested first, never reaches the table,
        // which has rows 0 to 3.
        src[i] = i % 4 != 3 || mode == 4 ? byte() : alphas[mode][rng() % 2];
      }
      lumo_video_bitmap bitmap = {info_of(sl, SW, SH), src.data()};
      bitmap.mode_info.pitch = SW * 4;
      for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < info.pitch; x++)
          mem[y * info.pitch + x] = byte();
      // Blending depends on what was there, so the reference needs the pixels from before the
      // blit.
      std::vector<uint8_t> before = mem;
      lumo_pixplane_blit_bitmap(&bitmap, oper, 20, 5, 1, 0, SW, SH);
      for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++) {
          uint32_t was = read(before, info, x, y), want = was;
          // No right bound is needed: the target ends at column 36, which is source column 17 of
          // 22.
          if (x >= 20 && y >= 5 && y < 5 + SH) {
            const uint8_t *p = &src[((y - 5) * SW + x - 20 + 1) * 4];
            // Red and blue are found by their bit position divided by 8, and green is byte 1 in
            // each of the three orders. The source without alpha has random fourth bytes, which
            // must be ignored and count as 255.
            uint8_t r = p[sl.rp / 8], g = p[1], b = p[sl.bp / 8], a = sl.as ? p[3] : 255;
            want = draw_ref(l, was, r, g, b, a, oper == LUMO_VIDEO_BLIT_BLEND);
          }
          ASSERT_EQ(read(mem, info, x, y), want)
              << sl.name << " oper " << oper << " at " << x << "," << y;
        }
    }
}

// 8-bit indexed sources, with and without a transparent index, through a
// palette of opaque, translucent and clear colours and indices past it.
TEST_P(Renderer, IndexedSourcesDrawThroughThePalette) {
  const layout &l = lay();
  if (l.indexed)
    GTEST_SKIP() << "index onto index copies the values";
  // Entries 16, 17 and 18 are the translucent, clear and opaque ones. Index 200 lies past them and
  // is never set.
  std::vector<lumo_video_palette_data> extra = {
      {0x10, 0x80, 0xF0, 128}, {0x33, 0x44, 0x55, 0}, {0xC0, 0x20, 0x08, 255}};
  lumo_pixplane_set_palette(16, 3, extra.data());
  constexpr unsigned SW = 30, SH = 6;
  // Runs of four of one index, as text cells have, and mixed words; cut
  // at the right edge.
  const uint8_t values[] = {LUMO_VIDEO_TRANSPARENT_INDEX, 7, 16, 17, 18, 0, 200};
  std::mt19937 rng(5);
  std::vector<uint8_t> src(SW * SH);
  for (size_t i = 0; i < src.size(); i += 4) {
    uint8_t run = values[rng() % 7];
    // Words starting at an odd multiple of four hold a single index. In the others about half the
    // bytes are drawn anew, so uniform and mixed words alternate.
    for (size_t k = i; k < i + 4 && k < src.size(); k++)
      src[k] = rng() % 2 || i % 8 ? run : values[rng() % 7];
  }
  for (bool alpha : {true, false})
    for (int oper : {LUMO_VIDEO_BLIT_REPLACE, LUMO_VIDEO_BLIT_BLEND}) {
      lumo_video_bitmap bitmap = {info_of(layouts[7], SW, SH), src.data()};
      bitmap.mode_info.pitch = SW;
      if (alpha) {
        bitmap.mode_info.mode_type |= LUMO_VIDEO_MODE_TYPE_ALPHA;
        bitmap.mode_info.blit_format = LUMO_VIDEO_BLIT_FORMAT_INDEXCOLOR_ALPHA;
      }
      for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < info.pitch; x++)
          mem[y * info.pitch + x] = uint8_t(rng());
      std::vector<uint8_t> before = mem;
      lumo_pixplane_blit_bitmap(&bitmap, oper, 10, 1, 0, 0, SW, SH);
      for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++) {
          uint32_t was = read(before, info, x, y), want = was;
          int index = -1;
          if (x >= 10 && y >= 1 && y < 1 + SH) {
            uint8_t v = src[(y - 1) * SW + x - 10];
            index = v;
            lumo_video_palette_data c = {0, 0, 0, 0};
            if (v < 16)
              c = lumo_pixplanestd_colors[v];
            else if (v < 19)
              c = extra[v - 16];
            // A source marked as having alpha is blended even when the operation is replace.
            // Without the mark, replace stores the palette colour as it is, so an unset index
            // writes 0, while blending leaves the pixel alone.
            bool blend = alpha || oper == LUMO_VIDEO_BLIT_BLEND;
            want = draw_ref(l, was, c.r, c.g, c.b, c.a, blend);
          }
          ASSERT_EQ(read(mem, info, x, y), want)
              << (alpha ? "alpha" : "plain") << " oper " << oper << " at " << x << ","
              << y << " index " << index;
        }
    }
}

TEST_P(Renderer, ScrollMovesRowsAndFillsTheRest) {
  const layout &l = lay();
  // Red rises by 8 a row, which is one step of a 5-bit field, so the 23 rows stay distinct in the
  // narrow layouts. Indices repeat after 16 rows, farther than the moves below.
  for (unsigned y = 0; y < H; y++)
    lumo_pixplane_fill_rect(l.indexed ? y % 16 : pack(l, y * 8, 0, 0), 0, y, W, 1);
  auto row_colour = [&](unsigned y) { return l.indexed ? y % 16 : pack(l, y * 8, 0, 0); };
  uint32_t fill = l.indexed ? 1 : pack(l, 0, 0, 0xA8);
  // A negative distance moves the picture up: row y now shows row y + 5, and the last 5 rows are
  // filled. The moves that follow add up, so after going down by 3, row 3 shows original row 5,
  // and row 10 shows 10 - 3 + 5 = 12.
  lumo_pixplane_scroll(fill, 0, -5);
  for (unsigned y = 0; y < H; y++)
    ASSERT_EQ(read(mem, info, 3, y), y < H - 5 ? row_colour(y + 5) : fill) << y;
  lumo_pixplane_scroll(fill, 0, 3);
  EXPECT_EQ(read(mem, info, 3, 2), fill);
  EXPECT_EQ(read(mem, info, 3, 3), row_colour(5));
  lumo_pixplane_scroll(fill, -2, 0);
  EXPECT_EQ(read(mem, info, W - 1, 10), fill);
  EXPECT_EQ(read(mem, info, 0, 10), row_colour(12));
  // Moves of a whole viewport or more, up to the extremes, just fill.
  lumo_pixplane_scroll(0, INT32_MIN, 0);
  lumo_pixplane_scroll(0, 0, INT32_MAX);
  for (unsigned y = 0; y < H; y++)
    ASSERT_EQ(read(mem, info, 5, y), 0U);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Renderer,
                         ::testing::Combine(::testing::ValuesIn(layouts),
                                            ::testing::ValuesIn(levels())),
                         [](const auto &p) {
                           // GoogleTest requires names that are unique and made of letters, digits
                           // and underscores; joining layout and level with an underscore provides
                           // both.
                           return std::string(std::get<0>(p.param).name) + "_" +
                                  lumo::pixplane::rows_level_name(std::get<1>(p.param));
                         });

// The row loops over every width from 0 to 40 and starts at each byte
// offset, so that each ends in every length of tail: 32-bit sources of both
// orders with and without alpha, and indexed ones, onto 32-bit displays
// with and without alpha, replaced and blended, against the reference.
class Rows : public ::testing::TestWithParam<rows_level> {
protected:
  void SetUp() override { lumo::pixplane::hold_rows(GetParam()); }
  void TearDown() override { lumo::pixplane::hold_rows(rows_level::ssse3); }
};

// Unlike Renderer, the fixture just fixes the build of the rows; this body starts and stops the
// renderer itself, once per destination.
TEST_P(Rows, EveryWidthAndOffsetMatchesTheReference) {
  // The sizes keep clipping out of the way: the farthest target column is 3 + 40 = 43 of 48, and
  // the farthest source column 1 + 40 = 41 of 44. A width of 0 must leave the target as it was.
  constexpr unsigned DW = 48, DH = 2, SW = 44;
  const layout bgrx = {"bgrx8888", 32, 8, 16, 8, 8, 8, 0, 0, 0, false};
  const layout rgbx = {"rgbx8888", 32, 8, 0, 8, 8, 8, 16, 0, 0, false};
  const layout destinations[] = {layouts[0], layouts[1], bgrx};
  // The indexed layout is listed twice on purpose: position 4 is the variant with a transparent
  // index, recognised below by k == 4.
  const layout sources[] = {layouts[0], layouts[1], rgbx, layouts[7], layouts[7]};
  std::vector<lumo_video_palette_data> extra = {
      {0x10, 0x80, 0xF0, 128}, {0x33, 0x44, 0x55, 0}, {0xC0, 0x20, 0x08, 255}};
  auto colour_of = [&](uint8_t v) {
    if (v < 16)
      return lumo_pixplanestd_colors[v];
    return v < 19 ? extra[v - 16] : lumo_video_palette_data{0, 0, 0, 0};
  };
  // Runs of one to twenty of one value, or of mixed ones (for indices, of
  // the table's first 16 colours or of any): whole clear or opaque
  // stretches of every length between changes.
  std::mt19937 rng(21);
  const uint8_t indices[] = {LUMO_VIDEO_TRANSPARENT_INDEX, 7, 16, 17, 18, 0, 200};
  // Fills v in runs. The random kind is drawn once per run and passed to value for each pixel,
  // which lets the callback choose between one repeated value and a fresh one each time.
  auto runs = [&](std::vector<uint8_t> &v, unsigned step, auto value) {
    for (size_t i = 0; i < v.size();) {
      unsigned len = 1 + rng() % 20, kind = rng();
      for (; len-- && i < v.size(); i += step)
        value(&v[i], kind);
    }
  };
  for (const layout &dl : destinations) {
    lumo_video_mode_info info = info_of(dl, DW, DH);
    std::vector<uint8_t> mem(info.pitch * DH + 16, 0xEE);
    ASSERT_EQ(start_on(&info, mem), LUMO_ERR_NONE);
    lumo_pixplane_set_palette(16, 3, extra.data());
    for (unsigned k = 0; k < std::size(sources); k++) {
      const layout &sl = sources[k];
      // The layout alone cannot tell the two indexed sources apart, so the position does.
      const bool indexed = sl.indexed, index_alpha = k == 4;
      const unsigned bpp = indexed ? 1 : 4;
      for (unsigned width = 0; width <= 40; width++)
        for (unsigned start = 0; start < 4; start++)
          for (int oper : {LUMO_VIDEO_BLIT_REPLACE, LUMO_VIDEO_BLIT_BLEND}) {
            // The source's pixels begin `start` bytes into their memory,
            // the destination's at pixel `start` of rows whose pitch is
            // not a multiple of four.
            std::vector<uint8_t> store(SW * bpp * DH + 4);
            // The renderer reads this shifted copy while the reference reads pixels, which starts
            // at offset 0. The 4 spare bytes in store leave room for the largest shift of 3.
            uint8_t *src = store.data() + start;
            std::vector<uint8_t> pixels(SW * bpp * DH);
            // For indices, half the kinds repeat one value over the run, a quarter draw from the
            // first 16 colours and a quarter mix the special indices.
            if (indexed)
              runs(pixels, 1, [&](uint8_t *p, unsigned kind) {
                *p = kind % 4 > 1 ? indices[kind % 7]
                     : kind % 4   ? uint8_t(rng() % 16)
                                  : indices[rng() % 7];
              });
            else
              runs(pixels, 4, [&](uint8_t *p, unsigned kind) {
                for (unsigned c = 0; c < 3; c++)
                  p[c] = uint8_t(rng());
                // Built anew for each pixel, so the third choice varies within a run while the
                // other four stay constant.
                const uint8_t ends[] = {0, 255, uint8_t(rng()), 1, 254};
                p[3] = ends[kind % 5];
              });
            std::memcpy(src, pixels.data(), pixels.size());
            lumo_video_mode_info si = info_of(sl, SW, DH);
            si.pitch = SW * bpp;
            if (index_alpha) {
              si.mode_type |= LUMO_VIDEO_MODE_TYPE_ALPHA;
              si.blit_format = LUMO_VIDEO_BLIT_FORMAT_INDEXCOLOR_ALPHA;
            }
            lumo_video_bitmap bitmap = {si, src};
            // Stops short of the 16 guard bytes, which must still hold 0xEE for the check after
            // each blit.
            for (size_t i = 0; i < info.pitch * DH; i++)
              mem[i] = uint8_t(rng());
            std::vector<uint8_t> before = mem;
            lumo_pixplane_blit_bitmap(&bitmap, oper, int(start), 0, 1, 0, width, DH);
            for (unsigned y = 0; y < DH; y++)
              for (unsigned x = 0; x < DW; x++) {
                uint32_t was = read(before, info, x, y), want = was;
                if (x >= start && x < start + width) {
                  const uint8_t *p = &pixels[(y * SW + x - start + 1) * bpp];
                  bool blend = oper == LUMO_VIDEO_BLIT_BLEND;
                  if (indexed) {
                    lumo_video_palette_data c = colour_of(*p);
                    want = draw_ref(dl, was, c.r, c.g, c.b, c.a, blend || index_alpha);
                  } else {
                    uint8_t a = sl.as ? p[3] : 255;
                    want = draw_ref(dl, was, p[sl.rp / 8], p[1], p[sl.bp / 8], a,
                                    blend && sl.as);
                  }
                }
                ASSERT_EQ(read(mem, info, x, y), want)
                    << sl.name << (index_alpha ? " alpha" : "") << " onto " << dl.name
                    << " oper " << oper << " width " << width << " start " << start
                    << " at " << x << "," << y;
              }
            for (size_t i = info.pitch * DH; i < mem.size(); i++)
              ASSERT_EQ(mem[i], 0xEE);
          }
    }
    lumo_pixplane_fini();
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Rows, ::testing::ValuesIn(levels()), [](const auto &p) {
  return std::string(lumo::pixplane::rows_level_name(p.param));
});

// A display of 64 by 32 pixels in bgra8888 without row padding, drawn to directly. In this order
// the low 24 bits of a pixel read as 0xRRGGBB, which is why the tests mask with 0xFFFFFF.
class RendererTargets : public ::testing::Test {
protected:
  void SetUp() override {
    lumo_errno = LUMO_ERR_NONE;
    info = info_of(layouts[1], 64, 32);
    info.pitch = 64 * 4;
    mem.assign(info.pitch * 32, 0);
    ASSERT_EQ(start_on(&info, mem), LUMO_ERR_NONE);
  }
  void TearDown() override { lumo_pixplane_fini(); }
  lumo_video_mode_info info;
  std::vector<uint8_t> mem;
};

TEST_F(RendererTargets, IndexedLayerWithTransparencyOverTheDisplay) {
  lumo_video_render_target *layer;
  ASSERT_EQ(lumo_pixplane_create_render_target(&layer, 16, 8,
                                               LUMO_VIDEO_MODE_TYPE_INDEX_COLOR |
                                                   LUMO_VIDEO_MODE_TYPE_ALPHA),
            LUMO_ERR_NONE);
  // Colour numbers belong to the active target, so this one is mapped while the display is active.
  // After the switch the same kind of call returns palette indices instead.
  lumo_pixplane_fill_rect(lumo_pixplane_map_rgb(0, 0, 0xA8), 0, 0, 64, 32);
  ASSERT_EQ(lumo_pixplane_set_active_render_target(layer), LUMO_ERR_NONE);
  EXPECT_EQ(lumo_pixplane_map_rgba(1, 2, 3, 0), LUMO_VIDEO_TRANSPARENT_INDEX);
  EXPECT_EQ(lumo_pixplane_map_rgb(0xA8, 0x54, 0x00), 6U);
  lumo_pixplane_fill_rect(14, 2, 2, 4, 4);
  // Blits draw onto the active target, so the display has to be selected again first. The 4 by 4
  // square at 2, 2 in the layer lands at 12, 12. The layer was never cleared here, so the check at
  // 10, 10 also shows that a new layer starts out transparent.
  lumo_pixplane_set_active_render_target(LUMO_VIDEO_RENDER_TARGET_DISPLAY);
  lumo_pixplane_blit_render_target(layer, LUMO_VIDEO_BLIT_REPLACE, 10, 10, 0, 0, 16, 8);
  auto px = [&](unsigned x, unsigned y) { return read(mem, info, x, y) & 0xFFFFFF; };
  EXPECT_EQ(px(12, 12), 0xFEFE54U); // yellow where the layer drew
  EXPECT_EQ(px(10, 10), 0x0000A8U); // the display shows through index 240
  // Deleting the active target leaves drawing on the display.
  lumo_pixplane_set_active_render_target(layer);
  lumo_pixplane_delete_render_target(layer);
  // Starts as a value other than the display, so the check fails if the getter writes nothing.
  lumo_video_render_target *active = layer;
  lumo_pixplane_get_active_render_target(&active);
  EXPECT_EQ(active, LUMO_VIDEO_RENDER_TARGET_DISPLAY);
  EXPECT_EQ(lumo_pixplane_fill_rect(0, 0, 0, 1, 1), LUMO_ERR_NONE);
}

TEST_F(RendererTargets, OneBitGlyphsDrawForegroundAndSkipTransparentBackground) {
  lumo_pixplane_fill_rect(lumo_pixplane_map_rgb(0, 0xA8, 0), 0, 0, 64, 32);
  uint8_t glyph[] = {0xF0, 0x0F}; // 4x4: rows 1111 0000 0000 1111
  lumo_video_bitmap bitmap = {};
  bitmap.mode_info.width = 4;
  bitmap.mode_info.height = 4;
  bitmap.mode_info.bpp = 1;
  // The background fields are still zero from the initialiser, so its alpha is 0 and the unset
  // bits of the glyph must leave the green alone.
  bitmap.mode_info.mode_type = LUMO_VIDEO_MODE_TYPE_1BIT_BITMAP | (1 << 8);
  bitmap.mode_info.blit_format = LUMO_VIDEO_BLIT_FORMAT_1BIT_PACKED;
  bitmap.mode_info.fg_red = bitmap.mode_info.fg_green = bitmap.mode_info.fg_blue = 0xFE;
  bitmap.mode_info.fg_alpha = 255;
  bitmap.data = glyph;
  lumo_pixplane_blit_bitmap(&bitmap, LUMO_VIDEO_BLIT_BLEND, 5, 5, 0, 0, 4, 4);
  auto px = [&](unsigned x, unsigned y) { return read(mem, info, x, y) & 0xFFFFFF; };
  EXPECT_EQ(px(5, 5), 0xFEFEFEU);
  EXPECT_EQ(px(5, 6), 0x00A800U);
  EXPECT_EQ(px(8, 8), 0xFEFEFEU);
}

TEST_F(RendererTargets, OneBitGlyphsOnIndexTargetsMatchTheColourByColourPath) {
  // 11 x 3 bits, rows running on across bytes.
  uint8_t glyph[] = {0xA5, 0x3C, 0xF0, 0x0F, 0x99};
  lumo_video_bitmap bitmap = {};
  lumo_video_mode_info &m = bitmap.mode_info;
  m.width = 11;
  m.height = 3;
  m.bpp = 1;
  m.mode_type = LUMO_VIDEO_MODE_TYPE_1BIT_BITMAP | (1 << 8);
  m.blit_format = LUMO_VIDEO_BLIT_FORMAT_1BIT_PACKED;
  m.fg_red = m.fg_green = 0xFE, m.fg_blue = 0x54, m.fg_alpha = 255;
  bitmap.data = glyph;
  lumo_video_mode_info index = info_of(layouts[7], 16, 8);
  index.mode_type |= LUMO_VIDEO_MODE_TYPE_ALPHA;
  // The target draws straight into this vector, so the vector has to outlive it; the target is
  // deleted at the end of the test.
  std::vector<uint8_t> pixels(index.pitch * 8);
  lumo_video_render_target *t;
  ASSERT_EQ(lumo_pixplane_create_render_target_from_pointer(&t, &index, pixels.data()),
            LUMO_ERR_NONE);
  lumo_pixplane_set_active_render_target(t);
  auto bit = [&](unsigned x, unsigned y) {
    // Bits are counted across rows without padding, highest bit first: x = 0, y = 1 is bit 11,
    // which is bit 4 of the second byte, 0x3C, and so set.
    const unsigned n = y * 11 + x;
    return (glyph[n / 8] >> (7 - n % 8)) & 1;
  };
  // A transparent background is skipped, an opaque one stored; the
  // glyph's left column and top row fall off the target.
  for (uint8_t bg_alpha : {0, 255}) {
    m.bg_red = 0xA8, m.bg_green = m.bg_blue = 0, m.bg_alpha = bg_alpha;
    lumo_pixplane_fill_rect(LUMO_VIDEO_TRANSPARENT_INDEX, 0, 0, 16, 8);
    // Target pixel x, y shows glyph pixel x + 1, y + 1, which leaves 10 columns and 2 rows. The
    // loops go 2 columns and 1 row further to see that nothing is drawn there.
    lumo_pixplane_blit_bitmap(&bitmap, LUMO_VIDEO_BLIT_BLEND, -1, -1, 0, 0, 11, 3);
    for (unsigned y = 0; y < 3; y++)
      for (unsigned x = 0; x < 12; x++) {
        const bool in = x < 10 && y < 2;
        const unsigned want = !in                 ? LUMO_VIDEO_TRANSPARENT_INDEX
                              : bit(x + 1, y + 1) ? 14
                              : bg_alpha          ? 4
                                                  : LUMO_VIDEO_TRANSPARENT_INDEX;
        ASSERT_EQ(read(pixels, index, x, y), want) << x << "," << y << " " << +bg_alpha;
      }
  }
  lumo_pixplane_set_active_render_target(LUMO_VIDEO_RENDER_TARGET_DISPLAY);
  lumo_pixplane_delete_render_target(t);
}

TEST_F(RendererTargets, ColourMappingEdgeValues) {
  lumo_video_mode_info m565 = info_of(layouts[4], 4, 4);
  std::vector<uint8_t> small(m565.pitch * 4);
  lumo_video_render_target *t;
  ASSERT_EQ(lumo_pixplane_create_render_target_from_pointer(&t, &m565, small.data()),
            LUMO_ERR_NONE);
  lumo_pixplane_set_active_render_target(t);
  uint8_t r, g, b, a;
  // In this layout blue has the top 5 bits, so 0xF800 is full blue. The empty fields read back
  // with their missing low bits as ones, 7 for 5 bits and 3 for 6, and the absent alpha reads as
  // 255.
  lumo_pixplane_unmap_color(0xF800, &r, &g, &b, &a);
  EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(g, 0x03);
  EXPECT_EQ(r, 0x07);
  EXPECT_EQ(a, 255);
  lumo_pixplane_set_active_render_target(LUMO_VIDEO_RENDER_TARGET_DISPLAY);
  lumo_pixplane_delete_render_target(t);
  // Colour numbers past the palette map to 0 and unmap to nothing.
  EXPECT_EQ(lumo_pixplane_map_color(200), 0U);
}

TEST_F(RendererTargets, SizesAndIndicesAtTheEdgeOfTheirRanges) {
  lumo_video_render_target *t = nullptr;
  EXPECT_EQ(lumo_pixplane_create_render_target(&t, 0, 10, 0), LUMO_ERR_INTERNAL);
  // 65536 x 16385 x 4 wraps 32 bits to 256 KiB.
  EXPECT_EQ(lumo_pixplane_create_render_target(&t, 65536, 16385, 0),
            LUMO_ERR_OUT_OF_RANGE);
  EXPECT_EQ(t, nullptr);
  lumo_errno = LUMO_ERR_NONE;
  // A first index near the top does not wrap into the table.
  std::vector<lumo_video_palette_data> colours(0x20, {1, 2, 3, 4});
  // In 32 bits 0xFFFFFFF0 + 0x20 is 0x10, so a wrapping index would reach entries 0 to 15. The
  // call still reports success.
  EXPECT_EQ(lumo_pixplane_set_palette(0xFFFFFFF0U, 0x20, colours.data()), LUMO_ERR_NONE);
  lumo_video_palette_data got[20];
  lumo_pixplane_get_palette(250, 20, got);
  EXPECT_EQ(got[10].r, 0); // beyond 256 entries: zero
  // Entries 250 to 255 take the first six colours and the other fourteen are dropped: got[5] is
  // entry 255, got[6] is already past the end.
  EXPECT_EQ(lumo_pixplane_set_palette(250, 20, colours.data()), LUMO_ERR_NONE);
  lumo_pixplane_get_palette(250, 20, got);
  EXPECT_EQ(got[5].r, 1);
  EXPECT_EQ(got[6].r, 0);
  EXPECT_EQ(lumo_pixplane_set_active_render_target(nullptr), LUMO_ERR_NONE);
}

TEST(RendererBuffering, DoubleBufferingCopiesTouchedRowsOnSwap) {
  lumo_video_mode_info info = info_of(layouts[1], 8, 8);
  info.pitch = 32;
  std::vector<uint8_t> front(32 * 8, 0);
  lumo_pixplane_init();
  // With no mask and no page callback the renderer chooses the buffering itself, and this test
  // expects it to draw off screen and copy on swap.
  ASSERT_EQ(lumo_pixplane_setup(0, 0, &info, front.data(), nullptr, nullptr),
            LUMO_ERR_NONE);
  lumo_video_mode_info got;
  lumo_pixplane_get_info(&got);
  EXPECT_EQ(got.mode_type & 0x90, 0x90U);
  lumo_pixplane_fill_rect(0xFFFFFF, 0, 3, 8, 2);
  EXPECT_EQ(front[3 * 32], 0); // not shown before the swap
  lumo_pixplane_swap_buffers();
  EXPECT_EQ(front[3 * 32], 0xFF);
  EXPECT_EQ(front[5 * 32], 0);
  lumo_pixplane_fini();
}

// The page callback is a plain function without a context argument, so it records into these
// globals. A test that uses it must first clear the list and set the limit.
std::vector<int> pages_shown;
lumo_err_t page_fails_after = 100;

lumo_err_t show_page(int page) {
  // The limit counts successful switches. A refused page is not recorded, so the last entry stays
  // the page on screen.
  if (int(pages_shown.size()) >= page_fails_after)
    return lumo_error(LUMO_ERR_IO, "page switch failed");
  pages_shown.push_back(page);
  return LUMO_ERR_NONE;
}

TEST(RendererBuffering, PageFlippingBringsBothPagesUpToDate) {
  lumo_video_mode_info info = info_of(layouts[1], 8, 8);
  info.pitch = 32;
  std::vector<uint8_t> front(32 * 8, 0), back(32 * 8, 0);
  pages_shown.clear();
  page_fails_after = 100;
  lumo_pixplane_init();
  ASSERT_EQ(lumo_pixplane_setup(0, 0, &info, front.data(), show_page, back.data()),
            LUMO_ERR_NONE);
  // Setup itself already switches once, to page 0.
  EXPECT_EQ(pages_shown, std::vector<int>{0});
  lumo_pixplane_fill_rect(0xFFFFFF, 0, 2, 8, 1);
  lumo_pixplane_swap_buffers();
  // Drawn into the hidden page, which is shown now.
  EXPECT_EQ(pages_shown.back(), 1);
  EXPECT_EQ(back[2 * 32], 0xFF);
  EXPECT_EQ(front[2 * 32], 0);
  lumo_pixplane_fill_rect(0x00FF00, 0, 6, 8, 1);
  lumo_pixplane_swap_buffers();
  // The front page gets this swap's row and the one the back page had.
  EXPECT_EQ(pages_shown.back(), 0);
  EXPECT_EQ(front[2 * 32], 0xFF);
  EXPECT_EQ(front[6 * 32 + 1], 0xFF);
  // A failed switch keeps the page shown.
  page_fails_after = int(pages_shown.size());
  lumo_pixplane_fill_rect(0x0000FF, 0, 0, 8, 1);
  EXPECT_EQ(lumo_pixplane_swap_buffers(), LUMO_ERR_IO);
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(pages_shown.back(), 0);
  // Its rows are not lost: two good swaps later both pages have them.
  page_fails_after = 100;
  lumo_pixplane_swap_buffers();
  lumo_pixplane_swap_buffers();
  EXPECT_EQ(front[0], 0xFF);
  EXPECT_EQ(back[0], 0xFF);
  lumo_pixplane_fill_rect(0xFF0000, 7, 7, 1, 1);
  // The hand-off brings the pending pixel to the screen and names the page
  // shown.
  lumo_video_mode_info got;
  void *shown = nullptr;
  // Also ends the renderer, so no separate shutdown follows.
  ASSERT_EQ(lumo_pixplane_get_info_and_fini(&got, &shown), LUMO_ERR_NONE);
  EXPECT_EQ(shown, pages_shown.back() ? back.data() : front.data());
  EXPECT_EQ(static_cast<uint8_t *>(shown)[7 * 32 + 7 * 4 + 2], 0xFF);
  EXPECT_EQ(static_cast<uint8_t *>(shown)[6 * 32 + 1], 0xFF);
}

} // namespace
