// Bitmap fonts of the `font` plug-in: PF2 files loaded lazily (the header
// and the character index at once, each glyph's bitmap on first use),
// glyph lookup with fallback across the loaded fonts, glyphs composed from
// a base and its combining marks, and drawing through the video core.
#ifndef LUMO_FONT_H
#define LUMO_FONT_H 1

#include <lumo/file.h>
#include <lumo/term.h>
#include <lumo/types.h>
#include <lumo/video.h>

// The largest glyph box a composition may make; past it the base glyph is
// drawn alone.
#define LUMO_FONT_MAX_COMPOSED_SIDE 1024

LUMO_BEGIN_DECLS

struct lumo_font;

// Rows top to bottom, most significant bit first, not padded:
// (width * height + 7) / 8 bytes.  y offset is the distance from the
// baseline up to the bottom row; x offset from the pen to the left column.
struct lumo_font_glyph {
  struct lumo_font *font;
  uint16_t width;
  uint16_t height;
  int16_t offset_x;
  int16_t offset_y;
  int16_t device_width;
  uint8_t bitmap[];
};

struct lumo_font_index_entry {
  uint32_t code; // with the shaping variant in the top two bits
  uint8_t storage_flags;
  uint32_t offset;               // of the glyph record in the file
  struct lumo_font_glyph *glyph; // once read
};

// One loaded font; the list owns it, and it keeps its file open.
struct lumo_font {
  struct lumo_font *next; // on lumo_font_list
  char *name;
  lumo_file_t file;
  char *family;
  int16_t point_size;
  int16_t weight;
  int16_t max_char_width;
  int16_t max_char_height;
  int16_t ascent;
  int16_t descent;
  int16_t leading;
  uint32_t num_chars;
  struct lumo_font_index_entry *char_index;
  uint16_t *bmp_idx; // 65536 slots: index into char_index, or 0xffff
};
typedef struct lumo_font *lumo_font_t;

// The loaded fonts, newest first.
LUMO_EXPORT extern lumo_font_t lumo_font_list;

void lumo_font_loader_init(void);
// The font of that name (a name not starting with "/", "+" or "(" is
// looked up as $prefix/fonts/NAME.pf2), pushed on the list.
LUMO_EXPORT lumo_font_t lumo_font_load(const char *name);
// The first font of that name, else the newest font, else the null font.
LUMO_EXPORT lumo_font_t lumo_font_get(const char *name);
// The font that stands for "no font": it has no glyphs.
LUMO_EXPORT int lumo_font_is_null(lumo_font_t font);

LUMO_EXPORT const char *lumo_font_get_name(lumo_font_t font);
LUMO_EXPORT int lumo_font_get_max_char_width(lumo_font_t font);
LUMO_EXPORT int lumo_font_get_ascent(lumo_font_t font);
LUMO_EXPORT int lumo_font_get_descent(lumo_font_t font);
LUMO_EXPORT int lumo_font_get_leading(lumo_font_t font);
LUMO_EXPORT int lumo_font_get_height(lumo_font_t font);
LUMO_EXPORT int lumo_font_get_xheight(lumo_font_t font);

// The font's own glyph (no fallback), or none.
LUMO_EXPORT struct lumo_font_glyph *lumo_font_get_glyph(lumo_font_t font, uint32_t code);
LUMO_EXPORT struct lumo_font_glyph *lumo_font_get_glyph_with_fallback(lumo_font_t font,
                                                                      uint32_t code);
// The framed question mark drawn when no font has a glyph.
LUMO_EXPORT struct lumo_font_glyph *lumo_font_unknown_glyph(void);

// A drawable glyph for a base and its marks; it may be a scratch glyph
// that the next call overwrites.
LUMO_EXPORT struct lumo_font_glyph *
lumo_font_construct_glyph(lumo_font_t font, const struct lumo_unicode_glyph *glyph);
LUMO_EXPORT int
lumo_font_get_constructed_device_width(lumo_font_t font,
                                       const struct lumo_unicode_glyph *glyph);

// Draws the glyph with its baseline at y and its pen at x; nothing for an
// empty glyph.
LUMO_EXPORT lumo_err_t lumo_font_draw_glyph(const struct lumo_font_glyph *glyph,
                                            lumo_video_color_t color, int x, int y);

LUMO_END_DECLS

#endif
