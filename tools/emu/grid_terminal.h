// A second output terminal of its own size, registered with the kernel's
// terminal registry beside the firmware console.  It draws the way the
// firmware console does: writing the last column moves to the next row,
// a line feed on the last row scrolls, '\r' goes to column 0, '\b' moves
// left without erasing; glyphs arrive as they are (visual glyphs).
#ifndef LUMO_EMU_GRID_TERMINAL_H
#define LUMO_EMU_GRID_TERMINAL_H

#include "screen.h"

#include <lumo/term.h>

class emu_grid_terminal {
public:
  emu_grid_terminal(const char *name, unsigned columns, unsigned rows);
  emu_grid_terminal(const emu_grid_terminal &) = delete;
  emu_grid_terminal &operator=(const emu_grid_terminal &) = delete;

  // Puts the terminal among the active outputs.  Registration alone parks
  // a terminal with the disabled ones while another is active, as it does
  // for every terminal after the first; the emulator turns it on as if
  // asked to append it, after the active ones.
  void attach();
  void detach();

  const emu_screen &screen() const { return screen_; }
  // Counts every change, so that a watcher can tell when to look again.
  unsigned long changes() const { return changes_; }

private:
  static emu_grid_terminal *self(lumo_term_output *t);
  static void putchar(lumo_term_output *t, const lumo_unicode_glyph *c);
  static lumo_term_coordinate getwh(lumo_term_output *t);
  static lumo_term_coordinate getxy(lumo_term_output *t);
  static void gotoxy(lumo_term_output *t, lumo_term_coordinate pos);
  static void cls(lumo_term_output *t);
  static void setcolorstate(lumo_term_output *t, lumo_term_color_state state);
  static void setcursor(lumo_term_output *t, int on);
  void line_feed();
  uint8_t colour() const;

  lumo_term_output term_ = {};
  emu_screen screen_;
  lumo_term_color_state state_ = LUMO_TERM_COLOR_STANDARD;
  unsigned long changes_ = 0;
  bool attached_ = false;
};

#endif
