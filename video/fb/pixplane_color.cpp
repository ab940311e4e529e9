// Pixels and colours: reading and writing one pixel of every depth, and
// mapping between RGBA and the values stored in pixels.
#include <lumo/misc.h>

#include "pixplane_internal.h"

namespace lumo::pixplane {

namespace {

// A pixel goes from memory through get_pixel to a raw value and through unmap to 8-bit channels;
// map_rgba and set_pixel take it back. The mode's type flags decide whether that value is a
// palette index, a foreground bit or packed fields, tested in that order. Index modes use the
// renderer's one palette, whichever target they describe, so changing it changes what stored
// pixels mean. Coordinates are not checked, so callers must clip first. The lumo_pixplane
// functions apply the same mapping to the active target and give 0 or an error when there is none.
bool is_index(const lumo_video_mode_info &info) {
  return info.mode_type & LUMO_VIDEO_MODE_TYPE_INDEX_COLOR;
}

bool is_1bit(const lumo_video_mode_info &info) {
  return info.mode_type & LUMO_VIDEO_MODE_TYPE_1BIT_BITMAP;
}

// Keeps the value's top bits: 200 in a 5-bit field at position 11 becomes 25, stored as 25 << 11.
uint32_t field(uint8_t value, uint32_t size, uint32_t pos) {
  if (size == 0)
    return 0;
  uint32_t v = size >= 8 ? value : value >> (8 - size);
  // Shifting a 32-bit value by 32 or more is undefined, so such a field adds nothing.
  return pos < 32 ? v << pos : 0;
}

// A field widened to 8 bits: the bits below it are filled with ones.
uint8_t widen(lumo_video_color_t color, uint32_t size, uint32_t pos) {
  if (size == 0 || pos >= 32)
    return 0;
  if (size >= 8)
    return static_cast<uint8_t>(color >> (pos + size - 8));
  uint32_t v = (color >> pos) & ((1U << size) - 1);
  // A 5-bit 25 becomes 200 | 7 = 207, and field() drops the filled bits again, so mapping back
  // gives 25. A full field gives 255, an empty one 7.
  return static_cast<uint8_t>((v << (8 - size)) | ((1U << (8 - size)) - 1));
}

} // namespace

void copy_bytes(void *dest, const void *src, lumo_size_t n) {
  // Compared as integers, since ordering pointers into unrelated objects is unspecified.
  auto d = reinterpret_cast<uintptr_t>(dest), s = reinterpret_cast<uintptr_t>(src);
  // A forward string move is safe unless the destination starts inside the
  // source.
  if (d > s && d - s < n) {
    lumo_memmove(dest, src, n);
    return;
  }
  // Ten bytes go as two words and two single bytes; both string moves do nothing for a count of
  // zero.
  lumo_size_t words = n / 4, rest = n % 4;
  // The string moves advance both pointers, so the byte move carries on where the words ended.
  // They need the direction flag clear, as the x86 calling conventions promise.
  asm volatile("rep movsl\n\tmovl %3, %%ecx\n\trep movsb"
               : "+D"(dest), "+S"(src), "+c"(words)
               : "r"(rest)
               : "memory");
}

uint8_t *pixel_address(const lumo_video_render_target *t, unsigned int x,
                       unsigned int y) {
  return t->data + static_cast<lumo_size_t>(y) * t->mode_info.pitch +
         static_cast<lumo_size_t>(x) * t->mode_info.bytes_per_pixel;
}

lumo_video_color_t get_pixel(const lumo_video_render_target *t, unsigned int x,
                             unsigned int y) {
  const lumo_video_mode_info &info = t->mode_info;
  if (info.bpp == 1) {
    if (info.blit_format != LUMO_VIDEO_BLIT_FORMAT_1BIT_PACKED)
      return 0;
    // Bits run on from row to row without padding, the leftmost pixel in the highest bit: at width
    // 10, pixel (3, 2) is bit 23, the lowest bit of byte 2.
    lumo_size_t bit = static_cast<lumo_size_t>(y) * info.width + x;
    return (t->data[bit / 8] >> (7 - bit % 8)) & 1;
  }
  const uint8_t *p = pixel_address(t, x, y);
  switch (info.bpp) {
  case 8:
    return p[0];
  case 15:
  case 16:
    return p[0] | (p[1] << 8);
  case 24:
    return p[0] | (p[1] << 8) | (p[2] << 16);
  case 32:
    // The cast keeps a top byte of 128 or more from being shifted into the sign of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  default:
    return 0;
  }
}

void set_pixel(lumo_video_render_target *t, unsigned int x, unsigned int y,
               lumo_video_color_t color) {
  const lumo_video_mode_info &info = t->mode_info;
  if (info.bpp == 1) {
    if (info.blit_format != LUMO_VIDEO_BLIT_FORMAT_1BIT_PACKED)
      return;
    lumo_size_t bit = static_cast<lumo_size_t>(y) * info.width + x;
    uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    t->data[bit / 8] =
        (color & 1) ? (t->data[bit / 8] | mask) : (t->data[bit / 8] & ~mask);
    return;
  }
  uint8_t *p = pixel_address(t, x, y);
  // Each depth stores its highest byte and falls through to the lower ones, so no byte of the next
  // pixel is touched. Other depths store nothing.
  switch (info.bpp) {
  case 32:
    p[3] = static_cast<uint8_t>(color >> 24);
    [[fallthrough]];
  case 24:
    p[2] = static_cast<uint8_t>(color >> 16);
    [[fallthrough]];
  case 15:
  case 16:
    p[1] = static_cast<uint8_t>(color >> 8);
    [[fallthrough]];
  case 8:
    p[0] = static_cast<uint8_t>(color);
    break;
  default:
    break;
  }
}

lumo_video_color_t map_rgba(const lumo_video_mode_info &info, uint8_t r, uint8_t g,
                            uint8_t b, uint8_t a) {
  if (is_index(info)) {
    if (a == 0 && (info.mode_type & LUMO_VIDEO_MODE_TYPE_ALPHA))
      return LUMO_VIDEO_TRANSPARENT_INDEX;
    // An empty palette yields index 0.
    unsigned int best = 0;
    uint32_t best_distance = ~0U;
    for (unsigned int i = 0; i < renderer.palette_size; i++) {
      const lumo_video_palette_data &c = renderer.palette[i];
      int dr = c.r - r, dg = c.g - g, db = c.b - b;
      // At most 3 * 255 * 255 = 195075, so the first entry always beats the starting distance; on
      // a tie the lowest index stays.
      uint32_t distance = dr * dr + dg * dg + db * db;
      if (distance < best_distance) {
        best = i;
        best_distance = distance;
        if (distance == 0)
          break;
      }
    }
    return best;
  }
  // Only an exact match with the foreground, alpha included, sets the bit; every other colour
  // becomes background.
  if (is_1bit(info))
    return r == info.fg_red && g == info.fg_green && b == info.fg_blue &&
           a == info.fg_alpha;
  return field(r, info.red_mask_size, info.red_field_pos) |
         field(g, info.green_mask_size, info.green_field_pos) |
         field(b, info.blue_mask_size, info.blue_field_pos) |
         field(a, info.reserved_mask_size, info.reserved_field_pos);
}

void unmap(const lumo_video_mode_info &info, lumo_video_color_t color, uint8_t *r,
           uint8_t *g, uint8_t *b, uint8_t *a) {
  if (is_index(info)) {
    bool transparent = color == LUMO_VIDEO_TRANSPARENT_INDEX &&
                       (info.mode_type & LUMO_VIDEO_MODE_TYPE_ALPHA);
    // Indices past the palette's end read as transparent black instead of reading stale or foreign
    // entries.
    if (transparent || color >= renderer.palette_size) {
      *r = *g = *b = *a = 0;
      return;
    }
    const lumo_video_palette_data &c = renderer.palette[color];
    *r = c.r;
    *g = c.g;
    *b = c.b;
    *a = c.a;
    return;
  }
  if (is_1bit(info)) {
    bool fg = color & 1;
    *r = fg ? info.fg_red : info.bg_red;
    *g = fg ? info.fg_green : info.bg_green;
    *b = fg ? info.fg_blue : info.bg_blue;
    *a = fg ? info.fg_alpha : info.bg_alpha;
    return;
  }
  *r = widen(color, info.red_mask_size, info.red_field_pos);
  *g = widen(color, info.green_mask_size, info.green_field_pos);
  *b = widen(color, info.blue_mask_size, info.blue_field_pos);
  *a = info.reserved_mask_size
           ? widen(color, info.reserved_mask_size, info.reserved_field_pos)
           : 255;
}

} // namespace lumo::pixplane

using namespace lumo::pixplane;

lumo_video_color_t lumo_pixplane_map_color(uint32_t color_name) {
  if (!renderer.active)
    return 0;
  const lumo_video_mode_info &info = renderer.active->mode_info;
  // An index target takes the name itself as the pixel value, with no check against the palette
  // size.
  if (is_index(info))
    return color_name;
  if (color_name >= renderer.palette_size)
    return 0;
  const lumo_video_palette_data &c = renderer.palette[color_name];
  return map_rgba(info, c.r, c.g, c.b, 255);
}

lumo_video_color_t lumo_pixplane_map_rgb(uint8_t red, uint8_t green, uint8_t blue) {
  if (!renderer.active)
    return 0;
  const lumo_video_mode_info &info = renderer.active->mode_info;
  // Compared without alpha, because map_rgba would also demand that the foreground's alpha be 255.
  if (is_1bit(info))
    return red == info.fg_red && green == info.fg_green && blue == info.fg_blue;
  return map_rgba(info, red, green, blue, 255);
}

lumo_video_color_t lumo_pixplane_map_rgba(uint8_t red, uint8_t green, uint8_t blue,
                                          uint8_t alpha) {
  if (!renderer.active)
    return 0;
  const lumo_video_mode_info &info = renderer.active->mode_info;
  // Index targets without alpha take the nearest colour; alpha is dropped.
  if (is_index(info) && !(alpha == 0 && (info.mode_type & LUMO_VIDEO_MODE_TYPE_ALPHA)))
    alpha = 255;
  return map_rgba(info, red, green, blue, alpha);
}

lumo_err_t lumo_pixplane_unmap_color(lumo_video_color_t color, uint8_t *red,
                                     uint8_t *green, uint8_t *blue, uint8_t *alpha) {
  // On this error the four outputs are left unwritten.
  if (!renderer.active)
    return lumo_error(LUMO_ERR_BAD_DEVICE, "no video mode activated");
  unmap(renderer.active->mode_info, color, red, green, blue, alpha);
  return LUMO_ERR_NONE;
}
