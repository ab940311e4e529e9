// The virtual screen of pixtty: laying it out in a window, its cells,
// drawing them into the text layer, and repainting the dirty part of the
// layer onto the display.  While lines are pending, the layer still shows
// the cells from before the scroll: a cell of row y is drawn at row
// y + pending, where the scroll at the next refresh takes it.  The layer
// does not move its pixels to scroll: its rows of cells are a ring that
// starts at layer_top; the pixel rows below the last row of cells stay.
#include <lumo/err.h>
#include <lumo/font.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/pixtty.h>
#include <lumo/safemath.h>
#include <lumo/video.h>

#include "pixtty_internal.h"

lumo_pixtty_color lumo_pixtty_background;
void (*lumo_pixtty_decorator_hook)(void);

namespace lumo::pixtty {

window win;
screen vs;
lumo_video_render_target *text_layer;
dirty_rect dirty = {-1, -1, -1, -1};
bool repaint_scheduled, repaint_was_scheduled;

namespace {

constexpr int min_columns = 40, min_rows = 12;

cell &at(int x, int y) { return vs.cells[y * vs.columns + x]; }

// Marks beyond the first live in a heap array the cell owns.
void free_marks(cell &c) {
  if (c.glyph.ncomb > 1)
    lumo_free(c.glyph.combining_ptr);
  c.glyph.ncomb = 0;
}

void set_space(cell &c) {
  free_marks(c);
  c.glyph = {};
  c.glyph.base = ' ';
  c.fg = vs.fg;
  c.bg = vs.bg;
}

// The widest advance among the printable ASCII glyphs; 8 when none is
// positive, so that no division by it can be by zero.
int char_width_of(lumo_font_t font) {
  int widest = 0;
  for (uint32_t c = 0x20; c <= 0x7e; c++) {
    lumo_font_glyph *g = lumo_font_get_glyph(font, c);
    if (g && g->device_width > widest)
      widest = g->device_width;
  }
  return widest > 0 ? widest : 8;
}

void clear_dirty() { dirty = {-1, -1, -1, -1}; }

// The first pixel row in the text layer of a row of cells.
int layer_y(int row) { return (row + vs.layer_top) % vs.rows * vs.char_height; }

bool with_target(lumo_video_render_target *t) {
  return lumo_video_set_active_render_target(t) == LUMO_ERR_NONE;
}

void repaint_dirty() {
  if (dirty.x1 < 0 || !text_layer)
    return;
  if (repaint_was_scheduled && lumo_pixtty_decorator_hook)
    lumo_pixtty_decorator_hook();
  unsigned vx, vy, vw, vh;
  with_target(win.target);
  lumo_video_get_viewport(&vx, &vy, &vw, &vh);
  lumo_video_set_viewport(unsigned(win.x), unsigned(win.y), unsigned(win.width),
                          unsigned(win.height));
  const int w = dirty.x2 - dirty.x1 + 1, h = dirty.y2 - dirty.y1 + 1;
  // Transparent cells of the layer show the background under them.
  lumo_video_fill_rect(vs.display_bg, dirty.x1 + vs.offset_x, dirty.y1 + vs.offset_y,
                       unsigned(w), unsigned(h));
  const int ring = vs.rows * vs.char_height;
  for (int y = dirty.y1, end; y <= dirty.y2; y = end + 1) {
    int from = y;
    end = dirty.y2;
    if (y < ring) {
      from = (y + vs.layer_top * vs.char_height) % ring;
      const int ring_end = y + ring - from - 1;
      end = end < ring_end ? end : ring_end;
    }
    lumo_video_blit_render_target(text_layer, LUMO_VIDEO_BLIT_REPLACE,
                                  dirty.x1 + vs.offset_x, y + vs.offset_y, dirty.x1, from,
                                  unsigned(w), unsigned(end - y + 1));
  }
  lumo_video_set_viewport(vx, vy, vw, vh);
  with_target(text_layer);
}

// The cells that scrolled in, and the display and layer moved by the
// pending lines.
void apply_pending_scroll() {
  const int pixels = vs.pending_scroll * vs.char_height;
  draw_cell(vs.cursor_x, vs.cursor_y);
  for (int pass = 0; pass < (win.double_repaint ? 2 : 1); pass++) {
    repaint_dirty();
    with_target(win.target);
    unsigned vx, vy, vw, vh;
    lumo_video_get_viewport(&vx, &vy, &vw, &vh);
    lumo_video_set_viewport(unsigned(win.x + vs.offset_x), unsigned(win.y + vs.offset_y),
                            unsigned(vs.width), unsigned(vs.height));
    lumo_video_scroll(vs.display_bg, 0, -pixels);
    lumo_video_set_viewport(vx, vy, vw, vh);
    if (win.double_repaint && pass == 0)
      lumo_video_swap_buffers();
  }
  clear_dirty();
  with_target(text_layer);
  const int lines = vs.pending_scroll < vs.rows ? vs.pending_scroll : vs.rows;
  vs.layer_top = (vs.layer_top + lines) % vs.rows;
  vs.pending_scroll = 0;
  for (int y = vs.rows - lines; y < vs.rows; y++)
    lumo_video_fill_rect(vs.bg, 0, layer_y(y), unsigned(vs.width),
                         unsigned(vs.char_height));
  // The scroll left the rows it uncovered blank in the background: blank
  // cells there need no drawing.
  for (int y = vs.rows - lines; y < vs.rows; y++)
    for (int x = 0; x < vs.columns; x++) {
      const cell &c = at(x, y);
      if (c.glyph.base != ' ' || c.glyph.ncomb || c.glyph.attributes || c.bg != vs.bg)
        draw_cell(x, y);
    }
  if (vs.cursor_on) {
    draw_cell(vs.cursor_x, vs.cursor_y);
    draw_cursor();
  }
}

} // namespace

int cells_of(const lumo_unicode_glyph *glyph) {
  const int dw = lumo_font_get_constructed_device_width(vs.font, glyph);
  int n = dw > 0 ? (dw + vs.char_width - 1) / vs.char_width : 1;
  if (n < 1)
    n = 1;
  // A glyph wider than the row takes the whole row.
  return n > vs.columns ? vs.columns : n;
}

void map_colors() {
  with_target(text_layer);
  vs.fg = lumo_video_map_color(vs.current_color & 0x0f);
  vs.bg = vs.current_color >> 4 ? lumo_video_map_color(vs.current_color >> 4)
                                : lumo_video_map_rgba(0, 0, 0, 0);
}

void clear_cell(int x, int y) { set_space(at(x, y)); }

void add_dirty(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0)
    return;
  if (repaint_scheduled) {
    repaint_scheduled = false;
    repaint_was_scheduled = true;
    add_dirty(0, 0, vs.width, vs.height);
  }
  if (dirty.x1 < 0) {
    dirty = {x, y, x + w - 1, y + h - 1};
    return;
  }
  dirty.x1 = x < dirty.x1 ? x : dirty.x1;
  dirty.y1 = y < dirty.y1 ? y : dirty.y1;
  dirty.x2 = x + w - 1 > dirty.x2 ? x + w - 1 : dirty.x2;
  dirty.y2 = y + h - 1 > dirty.y2 ? y + h - 1 : dirty.y2;
}

void draw_cell(int x, int y) {
  if (!vs.functional || y + vs.pending_scroll >= vs.rows)
    return;
  const cell &c = at(x, y);
  // The cells a wide glyph covers beyond its first are drawn with it.
  if (c.glyph.base == 0)
    return;
  lumo_font_glyph *g = lumo_font_construct_glyph(vs.font, &c.glyph);
  if (!g) {
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  int span = cells_of(&c.glyph);
  if (x + span > vs.columns)
    span = vs.columns - x;
  const int px = x * vs.char_width, py = (y + vs.pending_scroll) * vs.char_height;
  const int ly = layer_y(y + vs.pending_scroll);
  const int w = span * vs.char_width;
  lumo_video_fill_rect(c.bg, px, ly, unsigned(w), unsigned(vs.char_height));
  lumo_font_draw_glyph(g, c.fg, px, ly + vs.font->ascent);
  add_dirty(px, py, w, vs.char_height);
}

void draw_cursor() {
  if (!vs.functional || vs.cursor_y + vs.pending_scroll >= vs.rows)
    return;
  const int lift =
      vs.font->ascent < vs.char_height - 2 ? vs.font->ascent : vs.char_height - 2;
  const int px = vs.cursor_x * vs.char_width;
  const int py = (vs.cursor_y + vs.pending_scroll) * vs.char_height + lift;
  lumo_video_fill_rect(vs.fg, px, layer_y(vs.cursor_y + vs.pending_scroll) + lift,
                       unsigned(vs.char_width), 2);
  add_dirty(px, py, vs.char_width, 2);
}

void next_line() {
  if (vs.cursor_y < vs.rows - 1) {
    vs.cursor_y++;
    return;
  }
  for (int x = 0; x < vs.columns; x++)
    free_marks(at(x, 0));
  lumo_memmove(vs.cells, vs.cells + vs.columns,
               sizeof(cell) * lumo_size_t(vs.columns) * lumo_size_t(vs.rows - 1));
  // The moved-from row was handed on; it is overwritten, not freed.
  for (int x = 0; x < vs.columns; x++) {
    at(x, vs.rows - 1).glyph = {};
    clear_cell(x, vs.rows - 1);
  }
  vs.pending_scroll++;
}

void refresh() {
  if (!vs.functional)
    return;
  if (vs.pending_scroll)
    apply_pending_scroll();
  repaint_dirty();
  lumo_video_swap_buffers();
  if (win.double_repaint) {
    repaint_dirty();
  }
  with_target(text_layer);
  clear_dirty();
  repaint_was_scheduled = false;
}

void cls() {
  if (!vs.functional)
    return;
  for (int y = 0; y < vs.rows; y++)
    for (int x = 0; x < vs.columns; x++)
      clear_cell(x, y);
  vs.cursor_x = vs.cursor_y = 0;
  vs.pending_scroll = 0;
  vs.layer_top = 0;
  with_target(text_layer);
  lumo_video_fill_rect(vs.bg, 0, 0, unsigned(vs.width), unsigned(vs.height));
  add_dirty(0, 0, vs.width, vs.height);
  if (vs.cursor_on)
    draw_cursor();
  refresh();
}

void destroy_screen() {
  vs.functional = false;
  if (vs.cells) {
    for (int i = 0; i < vs.columns * vs.rows; i++)
      free_marks(vs.cells[i]);
    lumo_free(vs.cells);
    vs.cells = nullptr;
  }
  if (text_layer)
    lumo_video_delete_render_target(text_layer);
  text_layer = nullptr;
}

void drop_targets() {
  vs.functional = false;
  text_layer = nullptr;
  win.target = nullptr;
}

} // namespace lumo::pixtty

using namespace lumo::pixtty;

lumo_err_t lumo_pixtty_set_window(lumo_video_render_target *target, int x, int y,
                                  int width, int height, int double_repaint,
                                  lumo_font_t font, int border_width) {
  destroy_screen();
  win = {target, x, y, width, height, double_repaint != 0};
  vs = {};
  vs.font = font;
  vs.offset_x = vs.offset_y = border_width;
  vs.width = width - 2 * border_width;
  vs.height = height - 2 * border_width;
  vs.char_width = char_width_of(font);
  vs.char_height = font->max_char_height > 0 ? font->max_char_height : 16;
  vs.cursor_on = true;
  clear_dirty();
  repaint_scheduled = true;
  if (vs.width <= 0 || vs.height <= 0 || vs.width / vs.char_width < min_columns ||
      vs.height / vs.char_height < min_rows)
    return lumo_error(LUMO_ERR_BAD_FONT, "font: glyphs too large to fit on screen");
  vs.columns = vs.width / vs.char_width;
  vs.rows = vs.height / vs.char_height;

  lumo_size_t bytes = 0;
  if (lumo::mul_overflow(lumo_size_t(vs.columns) * lumo_size_t(vs.rows), sizeof(cell),
                         &bytes))
    return lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
  vs.cells = static_cast<cell *>(lumo_zalloc(bytes));
  if (!vs.cells)
    return lumo_errno;
  if (lumo_video_create_render_target(
          &text_layer, unsigned(vs.width), unsigned(vs.height),
          LUMO_VIDEO_MODE_TYPE_INDEX_COLOR | LUMO_VIDEO_MODE_TYPE_ALPHA)) {
    lumo_err_t err = lumo_errno;
    lumo_free(vs.cells);
    vs.cells = nullptr;
    text_layer = nullptr;
    return err;
  }
  vs.standard_color = vs.current_color = 0x07;
  map_colors();
  lumo_pixtty_video_update_color();
  vs.functional = true;
  for (int cy = 0; cy < vs.rows; cy++)
    for (int cx = 0; cx < vs.columns; cx++)
      clear_cell(cx, cy);
  lumo_video_fill_rect(vs.bg, 0, 0, unsigned(vs.width), unsigned(vs.height));
  return LUMO_ERR_NONE;
}

void lumo_pixtty_schedule_repaint(void) { repaint_scheduled = true; }

void lumo_pixtty_video_update_color(void) {
  const lumo_pixtty_color &b = lumo_pixtty_background;
  if (!text_layer)
    return;
  with_target(win.target);
  vs.display_bg = lumo_video_map_rgba(b.red, b.green, b.blue, b.alpha);
  with_target(text_layer);
}

void lumo_pixtty_get_dimensions(unsigned *width, unsigned *height) {
  *width = unsigned(win.width);
  *height = unsigned(win.height);
}
