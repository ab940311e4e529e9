// Host MB/s of the renderer's blits (video/fb/, host build without
// sanitizers) at 1280x800, 32 bits per pixel, beside memcpy of the same
// bytes in the same run: memcpy is the limit a blit can reach.
//
//   lumo-bench-blit [ROUNDS]
//
// Blits are full-screen, onto the blue-green-red display the firmware
// driver draws on: from a source of the display's own layout (row
// copies), from a red-green-blue render target (channel swap), from
// sources without alpha (alpha set), onto a display without alpha (alpha
// cleared), from the graphical terminal's indexed text layer (transparent
// cells skipped) and from indexed sources whose pixels change colour
// often, and blends of an RGBA target, translucent everywhere and in
// opaque and clear stripes (the shortcuts for the two ends of alpha).
// Each converting blit runs with each build of the rows the processor has
// (SSSE3, SSE2, plain); figures are the best of the rounds.
#include "image_disk.h"
#include "video/fb/pixplane_internal.h"

#include <lumo/mm.h>
#include <lumo/pixplane.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr unsigned W = 1280, H = 800;
constexpr size_t BYTES = size_t(W) * H * 4;

lumo_video_mode_info bgra(bool alpha = true) {
  lumo_video_mode_info m = {};
  m.width = W;
  m.height = H;
  m.mode_type = LUMO_VIDEO_MODE_TYPE_RGB;
  m.bpp = 32;
  m.bytes_per_pixel = 4;
  m.pitch = W * 4;
  m.number_of_colors = 256;
  m.red_mask_size = m.green_mask_size = m.blue_mask_size = 8;
  m.reserved_mask_size = alpha ? 8 : 0;
  m.red_field_pos = 16;
  m.green_field_pos = 8;
  m.reserved_field_pos = alpha ? 24 : 0;
  m.blit_format = LUMO_VIDEO_BLIT_FORMAT_BGRA_8888;
  return m;
}

// The display's layout with red and blue exchanged.
lumo_video_mode_info rgbx() {
  lumo_video_mode_info m = bgra(false);
  m.red_field_pos = 0;
  m.blue_field_pos = 16;
  m.blit_format = LUMO_VIDEO_BLIT_FORMAT_RGBA_8888;
  return m;
}

lumo_video_mode_info index8() {
  lumo_video_mode_info m = {};
  m.width = W;
  m.height = H;
  m.mode_type = LUMO_VIDEO_MODE_TYPE_INDEX_COLOR;
  m.bpp = 8;
  m.bytes_per_pixel = 1;
  m.pitch = W;
  m.number_of_colors = 256;
  m.blit_format = LUMO_VIDEO_BLIT_FORMAT_INDEXCOLOR;
  return m;
}

template <typename F> double best_mbs(int rounds, F f) {
  double best = 0;
  for (int r = 0; r < rounds; r++) {
    double start = bench_now();
    f();
    double mbs = BYTES / (bench_now() - start) / 1e6;
    if (mbs > best)
      best = mbs;
  }
  return best;
}

} // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  static std::vector<uint8_t> arena(256u << 20);
  lumo_mm_add_region(uintptr_t(arena.data()), lumo_size_t(arena.size()));

  std::vector<uint8_t> screen(BYTES), same(BYTES), dest(BYTES), plain_screen(BYTES);
  std::vector<uint8_t> indices(size_t(W) * H);
  for (size_t i = 0; i < BYTES; i++)
    same[i] = uint8_t(i * 7);
  // Indices of the 16 colours changing every one to three pixels, as
  // pictures drawn in a palette do.
  for (size_t i = 0; i < indices.size(); i++)
    indices[i] = uint8_t((i / 3 * 5 + i / 7) % 16);
  lumo_video_mode_info info = bgra();
  lumo_pixplane_init();
  if (lumo_pixplane_setup(0, LUMO_VIDEO_MODE_TYPE_DOUBLE_BUFFERED, &info, screen.data(),
                          nullptr, nullptr) != LUMO_ERR_NONE) {
    std::fprintf(stderr, "lumo-bench-blit: no display\n");
    return 1;
  }
  std::vector<lumo_video_palette_data> std16(lumo_pixplanestd_colors,
                                             lumo_pixplanestd_colors + 16);
  lumo_pixplane_set_palette(0, 16, std16.data());
  lumo_video_mode_info plain_info = bgra(false);
  lumo_video_render_target *rgba, *stripes, *text, *glyphs, *no_alpha;
  const unsigned layer = LUMO_VIDEO_MODE_TYPE_INDEX_COLOR | LUMO_VIDEO_MODE_TYPE_ALPHA;
  if (lumo_pixplane_create_render_target(&rgba, W, H, 0) != LUMO_ERR_NONE ||
      lumo_pixplane_create_render_target(&stripes, W, H, 0) != LUMO_ERR_NONE ||
      lumo_pixplane_create_render_target(&text, W, H, layer) != LUMO_ERR_NONE ||
      lumo_pixplane_create_render_target(&glyphs, W, H, layer) != LUMO_ERR_NONE ||
      lumo_pixplane_create_render_target_from_pointer(
          &no_alpha, &plain_info, plain_screen.data()) != LUMO_ERR_NONE) {
    std::fprintf(stderr, "lumo-bench-blit: no render targets\n");
    return 1;
  }
  // Text cells: every other 8-pixel run drawn in colour 7, the rest left
  // transparent.
  lumo_pixplane_set_active_render_target(text);
  for (unsigned x = 0; x < W; x += 16)
    lumo_pixplane_fill_rect(7, int(x), 0, 8, H);
  // Glyph strokes: runs of one to three pixels in colour 15 across the
  // transparent rest.
  lumo_pixplane_set_active_render_target(glyphs);
  for (unsigned x = 0; x < W; x += 5)
    lumo_pixplane_fill_rect(15, int(x), 0, 1 + x % 3, H);
  lumo_pixplane_set_active_render_target(rgba);
  lumo_pixplane_fill_rect(lumo_pixplane_map_rgba(0x20, 0x40, 0x60, 0x80), 0, 0, W, H);
  // Opaque 8-pixel runs, the rest clear as created.
  lumo_pixplane_set_active_render_target(stripes);
  for (unsigned x = 0; x < W; x += 16)
    lumo_pixplane_fill_rect(lumo_pixplane_map_rgba(0x20, 0x40, 0x60, 0xff), int(x), 0, 8,
                            H);
  lumo_pixplane_set_active_render_target(LUMO_VIDEO_RENDER_TARGET_DISPLAY);
  lumo_video_bitmap bitmap = {info, same.data()};
  lumo_video_bitmap bgrx_bitmap = {bgra(false), same.data()};
  lumo_video_bitmap rgbx_bitmap = {rgbx(), same.data()};
  lumo_video_bitmap index_bitmap = {index8(), indices.data()};

  auto onto = [](lumo_video_render_target *t, auto draw) {
    return [t, draw] {
      lumo_pixplane_set_active_render_target(t);
      draw();
      lumo_pixplane_set_active_render_target(LUMO_VIDEO_RENDER_TARGET_DISPLAY);
    };
  };
  auto target = [](lumo_video_render_target *t, int oper) {
    return [t, oper] { lumo_pixplane_blit_render_target(t, oper, 0, 0, 0, 0, W, H); };
  };
  auto bits = [](lumo_video_bitmap *b) {
    return
        [b] { lumo_pixplane_blit_bitmap(b, LUMO_VIDEO_BLIT_REPLACE, 0, 0, 0, 0, W, H); };
  };
  const int replace = LUMO_VIDEO_BLIT_REPLACE, blend = LUMO_VIDEO_BLIT_BLEND;
  struct row {
    const char *name;
    std::function<void()> draw;
    // Through the rows of pixplane_rows.cpp, which have two builds.
    bool rows;
  } rows[] = {
      {"same layout (row copies)", bits(&bitmap), false},
      {"RGBA target (channel swap)", target(rgba, replace), true},
      {"BGRX bitmap (alpha set)", bits(&bgrx_bitmap), true},
      {"RGBX bitmap (swap, alpha set)", bits(&rgbx_bitmap), true},
      {"RGBA onto BGRX (swap, clear)", onto(no_alpha, target(rgba, replace)), true},
      {"indexed text layer", target(text, replace), true},
      {"indexed glyph strokes", target(glyphs, replace), true},
      {"indexed bitmap, 16 colours", bits(&index_bitmap), true},
      {"RGBA target blended", target(rgba, blend), true},
      {"RGBA stripes blended", target(stripes, blend), true},
      {"fill", [] { lumo_pixplane_fill_rect(0x123456, 0, 0, W, H); }, false},
  };

  using lumo::pixplane::rows_level;
  const rows_level best = lumo::pixplane::rows_best();
  double limit = best_mbs(rounds, [&] { std::memcpy(dest.data(), same.data(), BYTES); });
  std::printf(
      "%ux%u, 32 bpp, %.1f MB per screen, best of %d rounds; rows: %s down to plain\n", W,
      H, BYTES / 1e6, rounds, lumo::pixplane::rows_level_name(best));
  std::printf("  %-31s %8.0f MB/s  (the limit)\n", "memcpy of the same bytes", limit);
  for (const row &r : rows) {
    lumo::pixplane::hold_rows(rows_level::ssse3);
    double mbs = best_mbs(rounds, r.draw);
    std::printf("  %-31s %8.0f MB/s  %.2fx memcpy", r.name, mbs, mbs / limit);
    if (r.rows) {
      std::printf(" (%s)", lumo::pixplane::rows_level_name(best));
      for (int l = int(best) - 1; l >= 0; l--) {
        lumo::pixplane::hold_rows(rows_level(l));
        double below = best_mbs(rounds, r.draw);
        std::printf("; %.2fx (%s)", below / limit,
                    lumo::pixplane::rows_level_name(rows_level(l)));
      }
    }
    std::printf("\n");
  }
  lumo::pixplane::hold_rows(rows_level::ssse3);
  for (lumo_video_render_target *t : {rgba, stripes, text, glyphs, no_alpha})
    lumo_pixplane_delete_render_target(t);
  lumo_pixplane_fini();
  return 0;
}
