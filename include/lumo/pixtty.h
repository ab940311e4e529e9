// The graphical terminal `pixtty`: text in bitmap fonts on a graphics
// mode, kept as a grid of cells drawn into an off-screen text layer and
// composed onto the display inside a window with a border.
#ifndef LUMO_PIXTTY_H
#define LUMO_PIXTTY_H 1

#include <lumo/font.h>
#include <lumo/types.h>
#include <lumo/video.h>

LUMO_BEGIN_DECLS

// The colour of the window and the border behind the text.
struct lumo_pixtty_color {
  uint8_t red, green, blue, alpha;
};
LUMO_EXPORT extern struct lumo_pixtty_color lumo_pixtty_background;

// Called before a repaint that was scheduled; none by default.
LUMO_EXPORT extern void (*lumo_pixtty_decorator_hook)(void);

// Lays the terminal out in the window of the display target with the font
// and border; fails (and the terminal draws nothing) when fewer than 40 x
// 12 cells fit.
LUMO_EXPORT lumo_err_t lumo_pixtty_set_window(struct lumo_video_render_target *target,
                                              int x, int y, int width, int height,
                                              int double_repaint, lumo_font_t font,
                                              int border_width);
LUMO_EXPORT void lumo_pixtty_schedule_repaint(void);
// Maps the background colour again after it changed.
LUMO_EXPORT void lumo_pixtty_video_update_color(void);
LUMO_EXPORT void lumo_pixtty_get_dimensions(unsigned *width, unsigned *height);

LUMO_END_DECLS

#endif
