/*
 * Keeps a character screen in memory and lets the kernel draw on it through its terminal
 * callbacks. The kernel calls static functions, which find their object through the data pointer
 * of the terminal record and then change the cells, colours and cursor. Drawing relies on the
 * cursor being inside the grid, so each function that moves it keeps it there. A change counter
 * runs beside this for whoever watches the screen.
 */
#include "grid_terminal.h"

#include <lumo/list.h>

#include <algorithm>

emu_grid_terminal::emu_grid_terminal(const char *name, unsigned columns, unsigned rows) {
  screen_.name = name;
  screen_.columns = columns;
  screen_.rows = rows;
  screen_.cells.assign(size_t(columns) * rows, U' ');
  screen_.colours.assign(screen_.cells.size(), 0);
  term_.name = name;
  term_.putchar = putchar;
  term_.getwh = getwh;
  term_.getxy = getxy;
  term_.gotoxy = gotoxy;
  term_.cls = cls;
  term_.setcolorstate = setcolorstate;
  term_.setcursor = setcursor;
  term_.flags = LUMO_TERM_CODE_TYPE_VISUAL_GLYPHS;
  term_.data = this;
}

void emu_grid_terminal::attach() {
  lumo_term_register_output(term_.name, &term_);
  // If registration made the terminal active at once, it is not found in this list and there is
  // nothing to move.
  for (lumo_term_output_t t = lumo_term_outputs_disabled; t; t = t->next)
    if (t == &term_) {
      // Has to come before the push, since the record has one next pointer for whichever list it
      // is in. For the same reason the loop stops right after the move.
      lumo_list_remove_item(&term_);
      // At the end, so that a walk over the outputs under way (setting
      // the colour state of each, say) reaches this one too.
      lumo_term_output_t *end = &lumo_term_outputs;
      while (*end)
        end = &(*end)->next;
      lumo_list_push_item(end, &term_);
      break;
    }
  attached_ = true;
}

void emu_grid_terminal::detach() {
  // Makes a detach without an attach, or a second one, do nothing.
  if (attached_)
    lumo_term_unregister_output(&term_);
  attached_ = false;
}

emu_grid_terminal *emu_grid_terminal::self(lumo_term_output *t) {
  return static_cast<emu_grid_terminal *>(t->data);
}

// Worked out when a glyph is drawn, so a change of the kernel's normal or highlight colour affects
// later output and not what is already on the screen.
uint8_t emu_grid_terminal::colour() const {
  switch (state_) {
  case LUMO_TERM_COLOR_NORMAL:
    return lumo_term_normal_color & 0x7f;
  case LUMO_TERM_COLOR_HIGHLIGHT:
    return lumo_term_highlight_color & 0x7f;
  default:
    return 0x07;
  }
}

// Leaves the column alone. On the last row the cursor stays and the content moves up by one row;
// the freed row is blank in the current colour.
void emu_grid_terminal::line_feed() {
  emu_screen &s = screen_;
  if (s.cursor_row + 1 < s.rows) {
    s.cursor_row++;
    return;
  }
  std::move(s.cells.begin() + s.columns, s.cells.end(), s.cells.begin());
  std::fill(s.cells.end() - s.columns, s.cells.end(), U' ');
  std::move(s.colours.begin() + s.columns, s.colours.end(), s.colours.begin());
  std::fill(s.colours.end() - s.columns, s.colours.end(), colour());
}

void emu_grid_terminal::putchar(lumo_term_output *t, const lumo_unicode_glyph *c) {
  emu_grid_terminal *g = self(t);
  emu_screen &s = g->screen_;
  g->changes_++;
  switch (c->base) {
  case '\r':
    s.cursor_column = 0;
    return;
  case '\n':
    g->line_feed();
    return;
  case '\b':
    if (s.cursor_column > 0)
      s.cursor_column--;
    return;
  default:
    break;
  }
  // Other control codes draw nothing and do not move the cursor, though the call has already been
  // counted as a change.
  if (c->base < 0x20)
    return;
  // Cells are stored row by row: with 80 columns, row 2 and column 5 give 165.
  const size_t at = size_t(s.cursor_row) * s.columns + s.cursor_column;
  s.cells[at] = char32_t(c->base);
  s.colours[at] = g->colour();
  // Wraps at once and not at the next glyph, so the column stays below the width and the index
  // above stays within the row.
  if (++s.cursor_column == s.columns) {
    s.cursor_column = 0;
    g->line_feed();
  }
}

lumo_term_coordinate emu_grid_terminal::getwh(lumo_term_output *t) {
  const emu_screen &s = self(t)->screen_;
  return {uint16_t(s.columns), uint16_t(s.rows)};
}

lumo_term_coordinate emu_grid_terminal::getxy(lumo_term_output *t) {
  const emu_screen &s = self(t)->screen_;
  return {uint16_t(s.cursor_column), uint16_t(s.cursor_row)};
}

// Like the firmware, a place off the screen is refused.
void emu_grid_terminal::gotoxy(lumo_term_output *t, lumo_term_coordinate pos) {
  emu_grid_terminal *g = self(t);
  if (pos.x >= g->screen_.columns || pos.y >= g->screen_.rows)
    return;
  g->screen_.cursor_column = pos.x;
  g->screen_.cursor_row = pos.y;
  g->changes_++;
}

void emu_grid_terminal::cls(lumo_term_output *t) {
  emu_grid_terminal *g = self(t);
  std::fill(g->screen_.cells.begin(), g->screen_.cells.end(), U' ');
  // Clearing resets the colours to 0, unlike scrolling, which fills with the current colour.
  std::fill(g->screen_.colours.begin(), g->screen_.colours.end(), 0);
  g->screen_.cursor_column = 0;
  g->screen_.cursor_row = 0;
  g->changes_++;
}

void emu_grid_terminal::setcolorstate(lumo_term_output *t, lumo_term_color_state state) {
  self(t)->state_ = state;
}

void emu_grid_terminal::setcursor(lumo_term_output *t, int on) {
  self(t)->screen_.cursor_visible = on != 0;
  self(t)->changes_++;
}
