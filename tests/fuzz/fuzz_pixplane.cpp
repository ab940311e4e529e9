// The renderer's fills, blits and scrolls with rectangles, offsets,
// viewports, clip regions and pixel layouts from the input.  Nothing may be
// touched outside the target (the sanitizer sees every byte past its
// rows), and no pixel outside the viewport, or the area while it is on,
// may change.  Each blit is made again with each build of the rows below
// the best the processor runs (plain, SSE2), and must leave the same pixels.
#include <lumo/err.h>
#include <lumo/pixplane.h>

#include <string.h>

#include <vector>

#include "support/fuzz_heap.h"
#include "video/fb/pixplane_internal.h"

namespace {

struct bytes {
  const uint8_t *p;
  size_t n;
  // Big-endian; past the end of the input, zeros.
  uint32_t take(unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; i++) {
      v <<= 8;
      if (n) {
        v |= *p++;
        n--;
      }
    }
    return v;
  }
};

struct layout {
  unsigned bpp;
  unsigned rs, rp, gs, gp, bs, bp, as, ap;
  uint32_t type;
};

const layout layouts[] = {
    {32, 8, 0, 8, 8, 8, 16, 8, 24, LUMO_VIDEO_MODE_TYPE_RGB | LUMO_VIDEO_MODE_TYPE_ALPHA},
    {32, 8, 16, 8, 8, 8, 0, 8, 24, LUMO_VIDEO_MODE_TYPE_RGB},
    {24, 8, 0, 8, 8, 8, 16, 0, 0, LUMO_VIDEO_MODE_TYPE_RGB},
    {24, 8, 16, 8, 8, 8, 0, 0, 0, LUMO_VIDEO_MODE_TYPE_RGB},
    {16, 5, 11, 6, 5, 5, 0, 0, 0, LUMO_VIDEO_MODE_TYPE_RGB},
    {15, 5, 10, 5, 5, 5, 0, 0, 0, LUMO_VIDEO_MODE_TYPE_RGB},
    {8, 0, 0, 0, 0, 0, 0, 0, 0,
     LUMO_VIDEO_MODE_TYPE_INDEX_COLOR | LUMO_VIDEO_MODE_TYPE_ALPHA},
    {1, 0, 0, 0, 0, 0, 0, 0, 0, LUMO_VIDEO_MODE_TYPE_1BIT_BITMAP},
};
constexpr unsigned layout_count = sizeof(layouts) / sizeof(layouts[0]);

lumo_video_mode_info info_of(const layout &l, unsigned w, unsigned h, unsigned pad) {
  lumo_video_mode_info m = {};
  m.width = w;
  m.height = h;
  m.bpp = l.bpp;
  m.bytes_per_pixel = l.bpp == 1 ? 0 : (l.bpp + 7) / 8;
  m.pitch = l.bpp == 1 ? (w + 7) / 8 : w * m.bytes_per_pixel + pad;
  m.mode_type = l.type;
  m.red_mask_size = l.rs, m.red_field_pos = l.rp;
  m.green_mask_size = l.gs, m.green_field_pos = l.gp;
  m.blue_mask_size = l.bs, m.blue_field_pos = l.bp;
  m.reserved_mask_size = l.as, m.reserved_field_pos = l.ap;
  m.blit_format = lumo_video_get_blit_format(&m);
  m.fg_red = 0xfe, m.fg_alpha = 0xff;
  m.bg_alpha = 0x80;
  return m;
}

// 1-bit packed memory has no padding: its rows are bits in a row.
size_t bytes_of(const lumo_video_mode_info &m) {
  return m.bpp == 1 ? (size_t(m.width) * m.height + 7) / 8 : size_t(m.pitch) * m.height;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumo_fuzz_heap_init();
  size_t free_before = lumo_fuzz_heap_free_bytes();
  bytes in = {data, size};
  const layout &dl = layouts[in.take(1) % (layout_count - 1)];
  unsigned w = in.take(1) % 48 + 1, h = in.take(1) % 48 + 1;
  lumo_video_mode_info info = info_of(dl, w, h, in.take(1) % 4);
  // With rows to spare the display slides down them as it scrolls up.
  const unsigned room = in.take(1) % 2 ? h : 0;
  std::vector<uint8_t> screen(bytes_of(info) + size_t(info.pitch) * room);
  lumo_pixplane_init();
  if (lumo_pixplane_setup(0, LUMO_VIDEO_MODE_TYPE_DOUBLE_BUFFERED, &info, screen.data(),
                          nullptr, nullptr) != LUMO_ERR_NONE)
    __builtin_trap();
  lumo_pixplane_set_scroll_room(room);
  auto shown = [] {
    return static_cast<const uint8_t *>(lumo_pixplane_display_pixels());
  };
  std::vector<lumo_video_palette_data> std16(lumo_pixplanestd_colors,
                                             lumo_pixplanestd_colors + 16);
  lumo_pixplane_set_palette(0, 16, std16.data());

  const layout &sl = layouts[in.take(1) % layout_count];
  unsigned sw = in.take(1) % 40 + 1, sh = in.take(1) % 40 + 1;
  lumo_video_bitmap bitmap = {info_of(sl, sw, sh, 0), nullptr};
  std::vector<uint8_t> source(bytes_of(bitmap.mode_info));
  for (uint8_t &b : source)
    b = uint8_t(in.take(1));
  bitmap.data = source.data();

  // An indexed layer with transparency, as the graphical terminal keeps its
  // text in, with a rectangle drawn into it.
  lumo_video_render_target *layer = nullptr;
  if (lumo_pixplane_create_render_target(&layer, in.take(1) % 40 + 1, in.take(1) % 40 + 1,
                                         LUMO_VIDEO_MODE_TYPE_INDEX_COLOR |
                                             LUMO_VIDEO_MODE_TYPE_ALPHA) != LUMO_ERR_NONE)
    __builtin_trap();
  lumo_pixplane_set_active_render_target(layer);
  lumo_pixplane_fill_rect(in.take(1), int(int8_t(in.take(1))), int(int8_t(in.take(1))),
                          in.take(1), in.take(1));
  lumo_pixplane_set_active_render_target(LUMO_VIDEO_RENDER_TARGET_DISPLAY);

  while (in.n) {
    unsigned op = in.take(1) % 7;
    int x = int(in.take(4)), y = int(in.take(4));
    unsigned cw = in.take(4), ch = in.take(4);
    if (op == 0) {
      lumo_pixplane_set_viewport(unsigned(x), unsigned(y), cw, ch);
      continue;
    }
    if (op == 1) {
      lumo_pixplane_set_region(unsigned(x), unsigned(y), cw, ch);
      lumo_pixplane_set_area_status(int(in.take(1) & 1));
      continue;
    }
    std::vector<uint8_t> before(shown(), shown() + bytes_of(info));
    unsigned vx, vy, vw, vh, ax, ay, aw, ah;
    int area;
    lumo_pixplane_get_viewport(&vx, &vy, &vw, &vh);
    lumo_pixplane_get_region(&ax, &ay, &aw, &ah);
    lumo_pixplane_get_area_status(&area);
    uint32_t colour = in.take(4);
    if (op == 2)
      lumo_pixplane_fill_rect(colour, x, y, cw, ch);
    else if (op == 5)
      lumo_pixplane_scroll(colour, int(int8_t(x)), int(int8_t(y)));
    else {
      const int oper = op == 6 ? int(in.take(1) & 1) : int(op - 3);
      const int ox = int(in.take(4)), oy = int(in.take(4));
      auto draw = [&] {
        if (op == 6)
          lumo_pixplane_blit_render_target(layer, oper, x, y, ox, oy, cw, ch);
        else
          lumo_pixplane_blit_bitmap(&bitmap, oper, x, y, ox, oy, cw, ch);
      };
      draw();
      using lumo::pixplane::rows_level;
      const rows_level best = lumo::pixplane::rows_best();
      if (best != rows_level::plain) {
        std::vector<uint8_t> fast(shown(), shown() + bytes_of(info));
        for (rows_level l = rows_level::plain; l < best; l = rows_level(int(l) + 1)) {
          memcpy(const_cast<uint8_t *>(shown()), before.data(), before.size());
          lumo::pixplane::hold_rows(l);
          draw();
          lumo::pixplane::hold_rows(rows_level::ssse3);
          if (memcmp(fast.data(), shown(), fast.size()) != 0)
            __builtin_trap();
        }
      }
    }
    // Pixels outside the clip keep their bytes.  Scrolling clips to the
    // viewport alone.
    bool clip_area = area && op != 5;
    for (unsigned py = 0; py < h; py++)
      for (unsigned px = 0; px < w; px++) {
        bool in_view = px >= vx && px - vx < vw && py >= vy && py - vy < vh;
        bool in_area = px >= ax && px - ax < aw && py >= ay && py - ay < ah;
        if (in_view && (!clip_area || in_area))
          continue;
        size_t at = size_t(py) * info.pitch + size_t(px) * info.bytes_per_pixel;
        if (memcmp(&before[at], shown() + at, info.bytes_per_pixel) != 0)
          __builtin_trap();
      }
  }
  lumo_pixplane_delete_render_target(layer);
  lumo_pixplane_fini();
  lumo_errno = LUMO_ERR_NONE;
  if (lumo_fuzz_heap_free_bytes() != free_before)
    __builtin_trap();
  return 0;
}
