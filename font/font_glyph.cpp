// Finding glyphs: the font list, the null font, glyph records read on
// first use, and the fallback across the loaded fonts.
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/font.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/reader.h>

#include "font_internal.h"

lumo_font_t lumo_font_list;

namespace {

constexpr uint32_t glyph_record_size = 10;

// The framed question mark, one byte per row, built by the loader's
// initialisation.
constexpr uint8_t unknown_rows[16] = {0x7c, 0x82, 0xba, 0xaa, 0xaa, 0x8a, 0x9a, 0x92,
                                      0x92, 0x92, 0x92, 0x82, 0x92, 0x82, 0x7c, 0x00};
alignas(lumo_font_glyph) uint8_t
    unknown_store[sizeof(lumo_font_glyph) + sizeof unknown_rows];
lumo_font_glyph *const unknown = reinterpret_cast<lumo_font_glyph *>(unknown_store);

char null_name[] = "<No Font>";
lumo_font null_font = {.name = null_name,
                       .max_char_width = 8,
                       .max_char_height = 16,
                       .ascent = 13,
                       .descent = 3,
                       .leading = 1};

// Fonts taken off the list, kept until the plug-in ends.
lumo_font_t dropped;

void unlink_font(lumo_font *font) {
  for (lumo_font **at = &lumo_font_list; *at; at = &(*at)->next)
    if (*at == font) {
      *at = font->next;
      font->next = dropped;
      dropped = font;
      return;
    }
}

lumo_font_index_entry *find_entry(lumo_font *font, uint32_t code) {
  if (!font->char_index)
    return nullptr;
  if (code <= 0xffff) {
    uint16_t slot = font->bmp_idx[code];
    if (slot != 0xffff)
      return &font->char_index[slot];
    // Entries past slot 0xfffe have no BMP slot of their own.
    if (font->num_chars < 0xffff)
      return nullptr;
  }
  uint32_t lo = 0, hi = font->num_chars;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t at = font->char_index[mid].code;
    if (at == code)
      return &font->char_index[mid];
    if (at < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

// The glyph record at the entry's offset; bitmaps must lie inside the file
// and inside the font's largest box.
lumo_font_glyph *read_glyph(lumo_font *font, const lumo_font_index_entry &e) {
  lumo_file_t file = font->file;
  if (lumo_file_seek(file, e.offset) == LUMO_UINT64_MAX)
    return nullptr;
  uint8_t raw[glyph_record_size];
  if (lumo_file_read(file, raw, sizeof raw) != lumo_ssize_t(sizeof raw))
    return nullptr;
  lumo::reader r(raw, sizeof raw);
  uint16_t width = r.get_u16be();
  uint16_t height = r.get_u16be();
  int16_t offset_x = int16_t(r.get_u16be());
  int16_t offset_y = int16_t(r.get_u16be());
  int16_t device_width = int16_t(r.get_u16be());
  if (width > font->max_char_width || height > font->max_char_height)
    return nullptr;
  const lumo_size_t bytes = (lumo_size_t(width) * height + 7) / 8;
  if (file->size != LUMO_FILE_SIZE_UNKNOWN &&
      uint64_t(e.offset) + glyph_record_size + bytes > file->size)
    return nullptr;
  auto *glyph =
      static_cast<lumo_font_glyph *>(lumo_malloc(sizeof(lumo_font_glyph) + bytes));
  if (!glyph)
    return nullptr;
  *glyph = {font, width, height, offset_x, offset_y, device_width};
  if (lumo_file_read(file, glyph->bitmap, bytes) != lumo_ssize_t(bytes)) {
    lumo_free(glyph);
    return nullptr;
  }
  return glyph;
}

} // namespace

void lumo_font_loader_init(void) {
  *unknown = {nullptr, 8, 16, 0, -3, 8};
  lumo_memmove(unknown->bitmap, unknown_rows, sizeof unknown_rows);
}

void lumo_font_free_all(void) {
  lumo_font_t *lists[] = {&lumo_font_list, &dropped};
  for (lumo_font_t *list : lists)
    while (lumo_font_t f = *list) {
      *list = f->next;
      lumo_font_free(f);
    }
}

int lumo_font_is_null(lumo_font_t font) { return font == &null_font; }

lumo_font_t lumo_font_get(const char *name) {
  for (lumo_font *f = lumo_font_list; f; f = f->next)
    if (lumo_strcmp(f->name, name) == 0)
      return f;
  return lumo_font_list ? lumo_font_list : &null_font;
}

const char *lumo_font_get_name(lumo_font_t font) { return font->name; }
int lumo_font_get_max_char_width(lumo_font_t font) { return font->max_char_width; }
int lumo_font_get_ascent(lumo_font_t font) { return font->ascent; }
int lumo_font_get_descent(lumo_font_t font) { return font->descent; }
int lumo_font_get_leading(lumo_font_t font) { return font->leading; }
int lumo_font_get_height(lumo_font_t font) {
  return font->ascent + font->descent + font->leading;
}
int lumo_font_get_xheight(lumo_font_t font) { return font->ascent / 2; }

lumo_font_glyph *lumo_font_unknown_glyph(void) { return unknown; }

lumo_font_glyph *lumo_font_get_glyph(lumo_font_t font, uint32_t code) {
  if (!font)
    return nullptr;
  lumo_font_index_entry *e = find_entry(font, code);
  if (!e)
    return nullptr;
  if (e->glyph || !font->file)
    return e->glyph;
  lumo_font_glyph *glyph;
  {
    lumo::saved_error keep;
    glyph = read_glyph(font, *e);
  }
  // A font that cannot give a glyph it lists is no longer offered.
  if (!glyph)
    unlink_font(font);
  e->glyph = glyph;
  return glyph;
}

lumo_font_glyph *lumo_font_get_glyph_with_fallback(lumo_font_t font, uint32_t code) {
  if (lumo_font_glyph *own = lumo_font_get_glyph(font, code))
    return own;
  lumo_font_glyph *best = nullptr;
  unsigned best_diversity = 10000;
  for (lumo_font *f = lumo_font_list, *next; f; f = next) {
    // A failed read unlinks f, so the next link is taken first.
    next = f->next;
    lumo_font_glyph *glyph = lumo_font_get_glyph(f, code);
    if (!glyph)
      continue;
    if (!font)
      return glyph;
    unsigned diversity = 0;
    auto distance = [](int a, int b) { return unsigned(a > b ? a - b : b - a); };
    diversity += font->ascent && f->ascent ? 8 * distance(font->ascent, f->ascent) : 50;
    diversity += font->max_char_height && f->max_char_height
                     ? 8 * distance(font->max_char_height, f->max_char_height)
                     : 50;
    diversity += font->weight != f->weight ? 5 : 0;
    if (diversity < best_diversity) {
      best_diversity = diversity;
      best = glyph;
    }
  }
  return best;
}
