// Drawing: rectangle fills, bitmap and target blits with replace and blend,
// and scrolling, all clipped to the active target's viewport or area.
#include <lumo/misc.h>

#include "pixplane_internal.h"

using namespace lumo::pixplane;

namespace {

// A drawing rectangle after clipping: destination in target coordinates,
// source in the source's.
struct span {
  unsigned int dx, dy, sx, sy, width, height;
};

// Clips the destination (x, y, w, h), relative to the viewport origin, to
// the viewport or area, and the source (sx, sy) to its size, moving both
// together.  All in 64 bits so that no size or coordinate wraps.
bool clip(const lumo_video_render_target *t, int64_t x, int64_t y, int64_t sx, int64_t sy,
          int64_t w, int64_t h, int64_t src_w, int64_t src_h, span *out) {
  int64_t cx0 = 0, cy0 = 0, cx1 = t->viewport.width, cy1 = t->viewport.height;
  if (t->area_enabled) {
    cx0 = t->area_offset_x;
    cy0 = t->area_offset_y;
    cx1 = cx0 + t->area.width;
    cy1 = cy0 + t->area.height;
  }
  auto cut = [](int64_t &d, int64_t &s, int64_t &len, int64_t c0, int64_t c1,
                int64_t slen) {
    if (d < c0) {
      len -= c0 - d;
      s += c0 - d;
      d = c0;
    }
    if (s < 0) {
      len += s;
      d -= s;
      s = 0;
    }
    if (d + len > c1)
      len = c1 - d;
    if (s + len > slen)
      len = slen - s;
    return len > 0;
  };
  if (!cut(x, sx, w, cx0, cx1, src_w) || !cut(y, sy, h, cy0, cy1, src_h))
    return false;
  *out = {unsigned(t->viewport.x + x),
          unsigned(t->viewport.y + y),
          unsigned(sx),
          unsigned(sy),
          unsigned(w),
          unsigned(h)};
  return true;
}

uint8_t blend_channel(uint8_t d, uint8_t s, uint8_t a) {
  return uint8_t((d * (255 - a) + s * a) / 255);
}

// Reserved bytes, where a 32-bit layout has them, are its top byte.
bool reserved_on_top(const lumo_video_mode_info &info) {
  return info.reserved_mask_size == 0 ||
         (info.reserved_mask_size == 8 && info.reserved_field_pos == 24);
}

// The 32-bit layouts the row loops of pixplane_rows.cpp handle.
bool is_fixed_32(const lumo_video_mode_info &info) {
  return info.bpp == 32 && info.bytes_per_pixel == 4 &&
         (info.blit_format == LUMO_VIDEO_BLIT_FORMAT_RGBA_8888 ||
          info.blit_format == LUMO_VIDEO_BLIT_FORMAT_BGRA_8888) &&
         reserved_on_top(info);
}

// Formats whose pixels are copied as bytes between targets of the same one.
bool copyable(const lumo_video_mode_info &src, const lumo_video_mode_info &dst) {
  if (src.blit_format != dst.blit_format || src.bpp != dst.bpp || src.bpp < 8 ||
      src.reserved_mask_size != dst.reserved_mask_size ||
      src.reserved_field_pos != dst.reserved_field_pos)
    return false;
  switch (src.blit_format) {
  case LUMO_VIDEO_BLIT_FORMAT_RGBA_8888:
  case LUMO_VIDEO_BLIT_FORMAT_BGRA_8888:
  case LUMO_VIDEO_BLIT_FORMAT_RGB_888:
  case LUMO_VIDEO_BLIT_FORMAT_BGR_888:
  case LUMO_VIDEO_BLIT_FORMAT_RGB_565:
  case LUMO_VIDEO_BLIT_FORMAT_BGR_565:
  case LUMO_VIDEO_BLIT_FORMAT_INDEXCOLOR:
    return true;
  default:
    return false;
  }
}

// Sources whose own colours say whether they cover: 1-bit bitmaps and
// index targets with a transparent index.
bool self_masking(const lumo_video_mode_info &src) {
  return src.blit_format == LUMO_VIDEO_BLIT_FORMAT_1BIT_PACKED ||
         src.blit_format == LUMO_VIDEO_BLIT_FORMAT_INDEXCOLOR_ALPHA;
}

void put_rgba(lumo_video_render_target *dst, unsigned int x, unsigned int y, uint8_t r,
              uint8_t g, uint8_t b, uint8_t a, bool blend) {
  if (blend) {
    if (a == 0)
      return;
    if (a != 255) {
      uint8_t dr, dg, db, da;
      unmap(dst->mode_info, get_pixel(dst, x, y), &dr, &dg, &db, &da);
      r = blend_channel(dr, r, a);
      g = blend_channel(dg, g, a);
      b = blend_channel(db, b, a);
    }
  }
  set_pixel(dst, x, y, map_rgba(dst->mode_info, r, g, b, a));
}

// Every pixel through unmap and map: the reference the fast paths match.
void blit_generic(lumo_video_render_target *dst, const lumo_video_render_target *src,
                  const span &s, bool blend) {
  blend = blend || self_masking(src->mode_info);
  for (unsigned int j = 0; j < s.height; j++)
    for (unsigned int i = 0; i < s.width; i++) {
      uint8_t r, g, b, a;
      unmap(src->mode_info, get_pixel(src, s.sx + i, s.sy + j), &r, &g, &b, &a);
      put_rgba(dst, s.dx + i, s.dy + j, r, g, b, a, blend);
    }
}

void blit_copy_rows(lumo_video_render_target *dst, const lumo_video_render_target *src,
                    const span &s) {
  lumo_size_t bytes = lumo_size_t(s.width) * dst->mode_info.bytes_per_pixel;
  for (unsigned int j = 0; j < s.height; j++)
    copy_bytes(pixel_address(dst, s.dx, s.dy + j), pixel_address(src, s.sx, s.sy + j),
               bytes);
}

void build_table(colour_table *table, unsigned int count, const lumo_video_mode_info &src,
                 const lumo_video_mode_info &dst, bool blend) {
  bool red_low = dst.blit_format == LUMO_VIDEO_BLIT_FORMAT_RGBA_8888;
  table->blend = blend;
  table->dst_alpha = dst.reserved_mask_size != 0;
  for (unsigned int i = 0; i < count; i++) {
    uint8_t r, g, b, a;
    unmap(src, i, &r, &g, &b, &a);
    table->alpha[i] = a;
    table->native[i] = map_rgba(dst, r, g, b, a);
    table->source[i] =
        (red_low ? r | (b << 16) : b | (r << 16)) | (g << 8) | (uint32_t(a) << 24);
  }
  // Rows of the transparent index go four pixels at a time.
  unsigned int clear = LUMO_VIDEO_TRANSPARENT_INDEX;
  table->has_clear = blend && clear < count && table->alpha[clear] == 0;
  table->clear_word = clear * 0x01010101U;
  unsigned int whole = 0;
  while (whole < count && (!blend || table->alpha[whole] == 255))
    whole++;
  table->whole_below = whole;
  // Pairs and planes serve rows of the first 16 colours only when all are
  // stored whole, each for the one build of the rows that reads it.
  if (whole < 16)
    return;
  const rows_level level = rows_used();
  if (level == rows_level::sse2)
    for (unsigned int i = 0; i < 256; i++)
      table->pairs[i] = table->native[i % 16] | uint64_t(table->native[i / 16]) << 32;
  if (level == rows_level::ssse3)
    for (unsigned int i = 0; i < 16; i++)
      for (unsigned int k = 0; k < 4; k++)
        table->planes[k][i] = uint8_t(table->native[i] >> 8 * k);
}

// 1-bit and indexed sources onto 32-bit targets through a table of their
// colours: 8-bit indices a row at a time, other depths pixel by pixel.
void blit_table_32(lumo_video_render_target *dst, const lumo_video_render_target *src,
                   const span &s, bool blend) {
  static colour_table table;
  const lumo_video_mode_info &si = src->mode_info;
  bool one_bit = si.blit_format == LUMO_VIDEO_BLIT_FORMAT_1BIT_PACKED;
  build_table(&table, one_bit ? 2 : LUMO_VIDEO_MAX_PALETTE, si, dst->mode_info,
              blend || self_masking(si));
  bool rows = si.bpp == 8 && si.bytes_per_pixel == 1;
  for (unsigned int j = 0; j < s.height; j++) {
    uint8_t *d = pixel_address(dst, s.dx, s.dy + j);
    if (rows) {
      table_row_32(d, pixel_address(src, s.sx, s.sy + j), s.width, table);
      continue;
    }
    for (unsigned int i = 0; i < s.width; i++, d += 4)
      table_pixel_32(d, get_pixel(src, s.sx + i, s.sy + j), table);
  }
}

// 1-bit bitmaps (glyphs) onto 8-bit index targets: each bit's colour is
// stored as its palette index or, transparent, skipped; false for colours
// partly transparent, which are blended pixel by pixel.
bool blit_bits_8(lumo_video_render_target *dst, const lumo_video_render_target *src,
                 const span &s) {
  int value[2];
  for (unsigned int v = 0; v < 2; v++) {
    uint8_t r, g, b, a;
    unmap(src->mode_info, v, &r, &g, &b, &a);
    if (a != 0 && a != 255)
      return false;
    value[v] = a ? int(map_rgba(dst->mode_info, r, g, b, a)) : -1;
  }
  for (unsigned int j = 0; j < s.height; j++) {
    uint8_t *d = pixel_address(dst, s.dx, s.dy + j);
    lumo_size_t bit = lumo_size_t(s.sy + j) * src->mode_info.width + s.sx;
    for (unsigned int i = 0; i < s.width; i++, bit++) {
      const int v = value[(src->data[bit / 8] >> (7 - bit % 8)) & 1];
      if (v >= 0)
        d[i] = uint8_t(v);
    }
  }
  return true;
}

// 32-bit sources onto 32-bit targets, replaced or blended, a row at a time.
void blit_32(lumo_video_render_target *dst, const lumo_video_render_target *src,
             const span &s, bool blend) {
  bool swap = src->mode_info.blit_format != dst->mode_info.blit_format;
  bool src_alpha = src->mode_info.reserved_mask_size,
       dst_alpha = dst->mode_info.reserved_mask_size;
  for (unsigned int j = 0; j < s.height; j++) {
    uint8_t *d = pixel_address(dst, s.dx, s.dy + j);
    const uint8_t *sp = pixel_address(src, s.sx, s.sy + j);
    // A source without alpha is opaque.
    if (blend && src_alpha)
      blend_row_32(d, sp, s.width, swap, dst_alpha);
    else
      convert_row_32(d, sp, s.width, swap, src_alpha, dst_alpha);
  }
}

void blit(lumo_video_render_target *dst, const lumo_video_render_target *src, int oper,
          int x, int y, int offset_x, int offset_y, unsigned int width,
          unsigned int height) {
  span s;
  if (!clip(dst, x, y, offset_x, offset_y, width, height, src->mode_info.width,
            src->mode_info.height, &s))
    return;
  const lumo_video_mode_info &si = src->mode_info, &di = dst->mode_info;
  bool blend = oper == LUMO_VIDEO_BLIT_BLEND;
  bool indexed = si.blit_format == LUMO_VIDEO_BLIT_FORMAT_INDEXCOLOR ||
                 si.blit_format == LUMO_VIDEO_BLIT_FORMAT_INDEXCOLOR_ALPHA ||
                 si.blit_format == LUMO_VIDEO_BLIT_FORMAT_1BIT_PACKED;
  if (!blend && copyable(si, di))
    blit_copy_rows(dst, src, s);
  else if (is_fixed_32(di) && is_fixed_32(si))
    blit_32(dst, src, s, blend);
  else if (is_fixed_32(di) && indexed)
    blit_table_32(dst, src, s, blend);
  else if (!(di.bpp == 8 && (di.mode_type & LUMO_VIDEO_MODE_TYPE_INDEX_COLOR) &&
             si.blit_format == LUMO_VIDEO_BLIT_FORMAT_1BIT_PACKED && si.bpp == 1 &&
             blit_bits_8(dst, src, s)))
    blit_generic(dst, src, s, blend);
  note_rows(dst, s.dy, s.height);
}

// Fills an already clipped rectangle: the first row pixel by pixel, the
// others copied from it.
void fill_span(lumo_video_render_target *t, lumo_video_color_t color, unsigned int x,
               unsigned int y, unsigned int w, unsigned int h) {
  if (w == 0 || h == 0)
    return;
  if (t->mode_info.bpp < 8) {
    for (unsigned int j = 0; j < h; j++)
      for (unsigned int i = 0; i < w; i++)
        set_pixel(t, x + i, y + j, color);
    return;
  }
  uint8_t *first = pixel_address(t, x, y);
  if (t->mode_info.bpp == 32)
    for (unsigned int i = 0; i < w; i++)
      store32(first + 4 * i, color);
  else if (t->mode_info.bpp == 8)
    lumo_memset(first, int(color & 0xff), w);
  else
    for (unsigned int i = 0; i < w; i++)
      set_pixel(t, x + i, y, color);
  lumo_size_t bytes = lumo_size_t(w) * t->mode_info.bytes_per_pixel;
  for (unsigned int j = 1; j < h; j++)
    copy_bytes(pixel_address(t, x, y + j), pixel_address(t, x, y), bytes);
  note_rows(t, y, h);
}

lumo_err_t no_mode() {
  return lumo_error(LUMO_ERR_BAD_DEVICE, "no video mode activated");
}

} // namespace

lumo_err_t lumo_pixplane_fill_rect(lumo_video_color_t color, int x, int y,
                                   unsigned int width, unsigned int height) {
  lumo_video_render_target *t = renderer.active;
  if (!t)
    return no_mode();
  span s;
  if (clip(t, x, y, 0, 0, width, height, INT64_MAX / 4, INT64_MAX / 4, &s))
    fill_span(t, color, s.dx, s.dy, s.width, s.height);
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_blit_bitmap(lumo_video_bitmap *bitmap, int oper, int x, int y,
                                     int offset_x, int offset_y, unsigned int width,
                                     unsigned int height) {
  if (!renderer.active)
    return no_mode();
  lumo_video_render_target source = {};
  source.mode_info = bitmap->mode_info;
  source.data = static_cast<uint8_t *>(bitmap->data);
  blit(renderer.active, &source, oper, x, y, offset_x, offset_y, width, height);
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_blit_render_target(lumo_video_render_target *source, int oper,
                                            int x, int y, int offset_x, int offset_y,
                                            unsigned int width, unsigned int height) {
  lumo_video_render_target *src = resolve(source);
  if (!renderer.active || !src)
    return no_mode();
  blit(renderer.active, src, oper, x, y, offset_x, offset_y, width, height);
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_pixplane_scroll(lumo_video_color_t color, int dx, int dy) {
  lumo_video_render_target *t = renderer.active;
  if (!t)
    return no_mode();
  if (dx == 0 && dy == 0)
    return LUMO_ERR_NONE;
  const lumo_pixplane_rect v = t->viewport;
  int64_t adx = dx < 0 ? -int64_t(dx) : dx, ady = dy < 0 ? -int64_t(dy) : dy;
  if (adx >= v.width || ady >= v.height) {
    fill_span(t, color, v.x, v.y, v.width, v.height);
    return LUMO_ERR_NONE;
  }
  unsigned int w = unsigned(v.width - adx), h = unsigned(v.height - ady);
  unsigned int src_x = v.x + (dx < 0 ? unsigned(adx) : 0);
  unsigned int dst_x = v.x + (dx > 0 ? unsigned(adx) : 0);
  unsigned int src_y = v.y + (dy < 0 ? unsigned(ady) : 0);
  unsigned int dst_y = v.y + (dy > 0 ? unsigned(ady) : 0);
  const bool slid = t == renderer.display && dx == 0 && dy < 0 && t->mode_info.bpp >= 8 &&
                    slide_display(v, unsigned(ady));
  // Moving down copies from the bottom row up, so no row is overwritten
  // before it is read; memmove does the same within a row.
  for (unsigned int n = 0; n < h && !slid; n++) {
    unsigned int j = dy > 0 ? h - 1 - n : n;
    if (t->mode_info.bpp < 8) {
      for (unsigned int k = 0; k < w; k++) {
        unsigned int i = dx > 0 ? w - 1 - k : k;
        set_pixel(t, dst_x + i, dst_y + j, get_pixel(t, src_x + i, src_y + j));
      }
      continue;
    }
    copy_bytes(pixel_address(t, dst_x, dst_y + j), pixel_address(t, src_x, src_y + j),
               lumo_size_t(w) * t->mode_info.bytes_per_pixel);
  }
  if (dx == 0)
    note_scroll(t, v, dy);
  else
    note_rows(t, v.y, v.height);
  unsigned int ua = unsigned(adx), ub = unsigned(ady);
  if (dy > 0)
    fill_span(t, color, v.x, v.y, v.width, ub);
  else if (dy < 0)
    fill_span(t, color, v.x, v.y + v.height - ub, v.width, ub);
  if (dx > 0)
    fill_span(t, color, v.x, v.y, ua, v.height);
  else if (dx < 0)
    fill_span(t, color, v.x + v.width - ua, v.y, ua, v.height);
  return LUMO_ERR_NONE;
}
