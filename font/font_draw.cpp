// Drawing a glyph: its bitmap blended through the video core as a
// one-bit image in the colour given, with transparent background.
#include <lumo/err.h>
#include <lumo/font.h>
#include <lumo/video.h>

lumo_err_t lumo_font_draw_glyph(const lumo_font_glyph *glyph, lumo_video_color_t color,
                                int x, int baseline_y) {
  if (glyph->width == 0 || glyph->height == 0)
    return LUMO_ERR_NONE;
  lumo_video_bitmap bitmap = {};
  lumo_video_mode_info &info = bitmap.mode_info;
  info.width = glyph->width;
  info.height = glyph->height;
  info.mode_type = LUMO_VIDEO_MODE_TYPE_1BIT_BITMAP | 1 << LUMO_VIDEO_MODE_TYPE_DEPTH_POS;
  info.blit_format = LUMO_VIDEO_BLIT_FORMAT_1BIT_PACKED;
  info.bpp = 1;
  info.bytes_per_pixel = 0;
  info.pitch = glyph->width;
  info.number_of_colors = 2;
  info.bg_alpha = 0;
  lumo_err_t err = lumo_video_unmap_color(color, &info.fg_red, &info.fg_green,
                                          &info.fg_blue, &info.fg_alpha);
  if (err)
    return err;
  bitmap.data = const_cast<uint8_t *>(glyph->bitmap);
  return lumo_video_blit_bitmap(&bitmap, LUMO_VIDEO_BLIT_BLEND, x + glyph->offset_x,
                                baseline_y - glyph->offset_y - glyph->height, 0, 0,
                                glyph->width, glyph->height);
}
