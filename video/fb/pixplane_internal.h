// The renderer's targets and state, shared by its files.
#ifndef LUMO_PIXPLANE_INTERNAL_H
#define LUMO_PIXPLANE_INTERNAL_H 1

#include <lumo/pixplane.h>

struct lumo_pixplane_rect {
  unsigned int x;
  unsigned int y;
  unsigned int width;
  unsigned int height;
};

struct lumo_video_render_target {
  lumo_video_mode_info mode_info;
  // The origin and clip of all drawing.
  lumo_pixplane_rect viewport;
  lumo_pixplane_rect region;
  int area_enabled;
  // Viewport and region intersected, in target coordinates, and its
  // origin's distance from the viewport's.
  lumo_pixplane_rect area;
  unsigned int area_offset_x;
  unsigned int area_offset_y;
  bool is_allocated;
  uint8_t *data;
};

namespace lumo::pixplane {

// Pixels of 32-bit rows, which need not be aligned.
typedef uint32_t __attribute__((may_alias, aligned(1))) pixel32;

inline void store32(uint8_t *p, uint32_t v) { *reinterpret_cast<pixel32 *>(p) = v; }

inline uint32_t load32(const uint8_t *p) { return *reinterpret_cast<const pixel32 *>(p); }

struct state {
  lumo_video_render_target *active;
  lumo_video_render_target *display;
  lumo_video_palette_data palette[LUMO_VIDEO_MAX_PALETTE];
  unsigned int palette_size;
  // Rows of the display touched since the last swap, first <= last when any.
  unsigned int update_first;
  unsigned int update_last;
  bool update_any;
  // A vertical move of the display's rows in move_area, by move_dy (up
  // when negative), not yet made on the screen; the touched rows are
  // those after it.
  lumo_pixplane_rect move_area;
  int move_dy;
  bool move_any;
  // Rows of memory past the display's first place that it may slide into.
  unsigned int room_rows;
};
extern state renderer;

// The largest pixel memory of one target; larger sizes are refused before
// anything is allocated.
constexpr uint64_t max_target_bytes = 0x40000000;

uint8_t *pixel_address(const lumo_video_render_target *t, unsigned int x, unsigned int y);
lumo_video_color_t get_pixel(const lumo_video_render_target *t, unsigned int x,
                             unsigned int y);
void set_pixel(lumo_video_render_target *t, unsigned int x, unsigned int y,
               lumo_video_color_t color);
lumo_video_color_t map_rgba(const lumo_video_mode_info &info, uint8_t r, uint8_t g,
                            uint8_t b, uint8_t a);
void unmap(const lumo_video_mode_info &info, lumo_video_color_t color, uint8_t *r,
           uint8_t *g, uint8_t *b, uint8_t *a);
void note_rows(const lumo_video_render_target *t, unsigned int first, unsigned int count);
// Notes a scroll of target rows in the viewport v by dy, before its
// uncovered rows are filled.
void note_scroll(const lumo_video_render_target *t, const lumo_pixplane_rect &v, int dy);
// Scrolls the display up by `by` rows by sliding where its pixels start,
// keeping those outside the viewport v; false when it cannot.
bool slide_display(const lumo_pixplane_rect &v, unsigned int by);
lumo_video_render_target *resolve(lumo_video_render_target *t);
// Copies rows of pixels: whole words by the processor's string moves where
// the areas allow, else memmove.
void copy_bytes(void *dest, const void *src, lumo_size_t n);

// Rows of 32-bit pixels with red, green and blue in the low three bytes in
// either order and alpha, if any, on top (pixplane_rows.cpp).  swap: the
// source has red where the destination has blue.

void convert_row_32(uint8_t *d, const uint8_t *s, unsigned int n, bool swap,
                    bool src_alpha, bool dst_alpha);
// Blending is d * (255 - a) + s * a, over 255, per channel, with the
// source alpha as the result's where the destination keeps alpha; fully
// transparent source pixels are skipped, opaque ones stored.
void blend_row_32(uint8_t *d, const uint8_t *s, unsigned int n, bool swap,
                  bool dst_alpha);

// A colour per source value, for sources of at most 256 values (indexed
// and 1-bit), built once per blit.
struct colour_table {
  // The destination's pixel of the colour.
  uint32_t native[LUMO_VIDEO_MAX_PALETTE];
  // The colour in the destination's order with its alpha on top.
  uint32_t source[LUMO_VIDEO_MAX_PALETTE];
  uint8_t alpha[LUMO_VIDEO_MAX_PALETTE];
  // Without blending every colour is stored as it is.
  bool blend;
  bool dst_alpha;
  // Four copies of an index that draws nothing, when there is one.
  bool has_clear;
  uint32_t clear_word;
  // Indices below this are stored as they are: opaque, or any without
  // blending.
  unsigned int whole_below;
  // Two pixels of the first 16 colours, the first in the low half, at
  // the first's index plus 16 times the second's; only where whole_below
  // is at least 16 and the SSE2 rows run.
  uint64_t pairs[256];
  // Byte k of the first 16 colours' pixels, in plane k, for byte shuffles
  // to look up; where whole_below is at least 16 and the SSSE3 rows run.
  uint8_t planes[4][16];
};
void table_pixel_32(uint8_t *d, unsigned int v, const colour_table &t);
void table_row_32(uint8_t *d, const uint8_t *s, unsigned int n, const colour_table &t);

// The three rows above go to one of three builds of their loops, with the
// same results to the bit: plain ones on whole words, SSE2 ones, and SSSE3
// ones for the rows drawn from a table (the others as with SSE2), each where
// the processor has it and the firmware enabled SSE.
enum class rows_level : uint8_t { plain, sse2, ssse3 };
const char *rows_level_name(rows_level level);
// The best build the processor can run, probed once.
rows_level rows_best();
// The build the rows use: the best, or `hold_rows`'s if that is lower.
rows_level rows_used();
// Keeps the loops at or below `most`, for the tests and the benchmark that
// compare the builds; rows_level::ssse3 releases them.
void hold_rows(rows_level most);

namespace plain {
void convert_row_32(uint8_t *d, const uint8_t *s, unsigned int n, bool swap,
                    bool src_alpha, bool dst_alpha);
void blend_row_32(uint8_t *d, const uint8_t *s, unsigned int n, bool swap,
                  bool dst_alpha);
void table_row_32(uint8_t *d, const uint8_t *s, unsigned int n, const colour_table &t);
} // namespace plain

// pixplane_rows_sse2.cpp; only where rows_used() is at least their level.
namespace sse2 {
void convert_row_32(uint8_t *d, const uint8_t *s, unsigned int n, bool swap,
                    bool src_alpha, bool dst_alpha);
void blend_row_32(uint8_t *d, const uint8_t *s, unsigned int n, bool swap,
                  bool dst_alpha);
void table_row_32(uint8_t *d, const uint8_t *s, unsigned int n, const colour_table &t);
} // namespace sse2
namespace ssse3 {
void table_row_32(uint8_t *d, const uint8_t *s, unsigned int n, const colour_table &t);
} // namespace ssse3

} // namespace lumo::pixplane

#endif
