// Shared inside the pixtty plug-in: the window, the virtual screen of
// cells and the text layer they are drawn into.
#ifndef LUMO_PIXTTY_INTERNAL_H
#define LUMO_PIXTTY_INTERNAL_H 1

#include <lumo/font.h>
#include <lumo/pixtty.h>
#include <lumo/term.h>
#include <lumo/video.h>

namespace lumo::pixtty {

struct cell {
  lumo_unicode_glyph glyph; // owns its mark array
  lumo_video_color_t fg, bg;
};

struct window {
  lumo_video_render_target *target;
  int x, y, width, height;
  bool double_repaint;
};

// Pixels of the virtual screen: the window less its border.
struct screen {
  int width, height;
  int offset_x, offset_y;
  int char_width, char_height;
  int columns, rows;
  int cursor_x, cursor_y;
  bool cursor_on;
  lumo_font_t font;
  uint8_t standard_color, current_color;
  lumo_video_color_t fg, bg;     // current colours on the text layer
  lumo_video_color_t display_bg; // the background on the display
  cell *cells;
  int pending_scroll; // lines moved in the cells, not yet on the display
  int layer_top;      // the row of the text layer that holds row 0
  bool functional;
};

// In virtual-screen pixels; all -1 when empty.
struct dirty_rect {
  int x1, y1, x2, y2;
};

extern window win;
extern screen vs;
extern lumo_video_render_target *text_layer;
extern dirty_rect dirty;
extern bool repaint_scheduled, repaint_was_scheduled;

void destroy_screen();
// Forgets the targets without deleting them: the driver already has.
void drop_targets();
void map_colors();
void clear_cell(int x, int y);
void draw_cell(int x, int y);
void draw_cursor();
void add_dirty(int x, int y, int w, int h);
void next_line();
void refresh();
void cls();
int cells_of(const lumo_unicode_glyph *glyph);

} // namespace lumo::pixtty

#endif
