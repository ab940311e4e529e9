// Host MB/s of the renderer's blits (video/fb/, host build without
// sanitizers) at 1280x800, 32 bits per pixel, beside memcpy of the same
// bytes in the same run: memcpy is the limit a blit can reach.
//
//   lumo-bench-blit [ROUNDS]
//
// Blits are full-screen, onto the blue-green-red display the firmware
// driver draws on: from a source of the display's own layout (row
// copies), from a red-green-blue render target (channel swap), from the
// graphical terminal's indexed text layer (transparent pixels skipped),
// and blends of an RGBA target, translucent everywhere and in opaque and
// clear stripes (the shortcuts for the two ends of alpha); figures are
// the best of the rounds.
#include "image_disk.h"

#include <lumo/mm.h>
#include <lumo/pixplane.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned W = 1280, H = 800;
constexpr size_t BYTES = size_t(W) * H * 4;

lumo_video_mode_info bgra() {
  lumo_video_mode_info m = {};
  m.width = W;
  m.height = H;
  m.mode_type = LUMO_VIDEO_MODE_TYPE_RGB;
  m.bpp = 32;
  m.bytes_per_pixel = 4;
  m.pitch = W * 4;
  m.number_of_colors = 256;
  m.red_mask_size = m.green_mask_size = m.blue_mask_size = m.reserved_mask_size = 8;
  m.red_field_pos = 16;
  m.green_field_pos = 8;
  m.reserved_field_pos = 24;
  m.blit_format = LUMO_VIDEO_BLIT_FORMAT_BGRA_8888;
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

  std::vector<uint8_t> screen(BYTES), same(BYTES), dest(BYTES);
  for (size_t i = 0; i < BYTES; i++)
    same[i] = uint8_t(i * 7);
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
  lumo_video_render_target *rgba, *stripes, *text;
  if (lumo_pixplane_create_render_target(&rgba, W, H, 0) != LUMO_ERR_NONE ||
      lumo_pixplane_create_render_target(&stripes, W, H, 0) != LUMO_ERR_NONE ||
      lumo_pixplane_create_render_target(
          &text, W, H, LUMO_VIDEO_MODE_TYPE_INDEX_COLOR | LUMO_VIDEO_MODE_TYPE_ALPHA) !=
          LUMO_ERR_NONE) {
    std::fprintf(stderr, "lumo-bench-blit: no render targets\n");
    return 1;
  }
  // Text cells: every other 8-pixel run drawn in colour 7, the rest left
  // transparent.
  lumo_pixplane_set_active_render_target(text);
  for (unsigned x = 0; x < W; x += 16)
    lumo_pixplane_fill_rect(7, int(x), 0, 8, H);
  lumo_pixplane_set_active_render_target(rgba);
  lumo_pixplane_fill_rect(lumo_pixplane_map_rgba(0x20, 0x40, 0x60, 0x80), 0, 0, W, H);
  // Opaque 8-pixel runs, the rest clear as created.
  lumo_pixplane_set_active_render_target(stripes);
  for (unsigned x = 0; x < W; x += 16)
    lumo_pixplane_fill_rect(lumo_pixplane_map_rgba(0x20, 0x40, 0x60, 0xff), int(x), 0, 8,
                            H);
  lumo_pixplane_set_active_render_target(LUMO_VIDEO_RENDER_TARGET_DISPLAY);
  lumo_video_bitmap bitmap = {info, same.data()};

  double limit = best_mbs(rounds, [&] { std::memcpy(dest.data(), same.data(), BYTES); });
  struct row {
    const char *name;
    double mbs;
  } rows[] = {
      {"same layout (row copies)", best_mbs(rounds,
                                            [&] {
                                              lumo_pixplane_blit_bitmap(
                                                  &bitmap, LUMO_VIDEO_BLIT_REPLACE, 0, 0,
                                                  0, 0, W, H);
                                            })},
      {"RGBA target (channel swap)", best_mbs(rounds,
                                              [&] {
                                                lumo_pixplane_blit_render_target(
                                                    rgba, LUMO_VIDEO_BLIT_REPLACE, 0, 0,
                                                    0, 0, W, H);
                                              })},
      {"indexed text layer", best_mbs(rounds,
                                      [&] {
                                        lumo_pixplane_blit_render_target(
                                            text, LUMO_VIDEO_BLIT_REPLACE, 0, 0, 0, 0, W,
                                            H);
                                      })},
      {"RGBA target blended", best_mbs(rounds,
                                       [&] {
                                         lumo_pixplane_blit_render_target(
                                             rgba, LUMO_VIDEO_BLIT_BLEND, 0, 0, 0, 0, W,
                                             H);
                                       })},
      {"RGBA stripes blended", best_mbs(rounds,
                                        [&] {
                                          lumo_pixplane_blit_render_target(
                                              stripes, LUMO_VIDEO_BLIT_BLEND, 0, 0, 0, 0,
                                              W, H);
                                        })},
      {"fill", best_mbs(rounds, [&] { lumo_pixplane_fill_rect(0x123456, 0, 0, W, H); })},
  };
  std::printf("%ux%u, 32 bpp, %.1f MB per screen, best of %d rounds\n", W, H, BYTES / 1e6,
              rounds);
  std::printf("  %-28s %8.0f MB/s  (the limit)\n", "memcpy of the same bytes", limit);
  for (const row &r : rows)
    std::printf("  %-28s %8.0f MB/s  %.2fx memcpy\n", r.name, r.mbs, r.mbs / limit);
  lumo_pixplane_delete_render_target(rgba);
  lumo_pixplane_delete_render_target(stripes);
  lumo_pixplane_delete_render_target(text);
  lumo_pixplane_fini();
  return 0;
}
