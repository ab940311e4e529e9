// Drawing the entry editor's text on one view: scrolling the window to the
// cursor, the lines with wrapped rows ending in a backslash, the scroll
// marks and the cursor.
#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/normal_term.h>

#include "menu_entry_editor.h"

namespace lumo::editor {

namespace {

constexpr uint32_t up_arrow = 0x2191;
constexpr uint32_t down_arrow = 0x2193;
constexpr uint32_t up_down_arrow = 0x2195;
constexpr uint32_t wrap_mark = '\\';

// A mark outside the screen is left out, and so is one in the bottom right
// cell, whose writing scrolls the page on most terminals.
void put_mark(lumo_term_output_t term, int x, int y, uint32_t mark) {
  int w = int(lumo_term_width(term)), h = int(lumo_term_height(term));
  if (x < 0 || y < 0 || x >= w || y >= h || (x == w - 1 && y == h - 1))
    return;
  lumo_term_go(term, x, y);
  lumo_putcode(mark, term);
}

unsigned view_index(const lumo_editor *ed, const lumo_editor_view *view) {
  return unsigned(view - ed->views);
}

int rows_before(const lumo_editor *ed, const lumo_editor_view &view, int line) {
  int y = 0;
  for (int i = 0; i < line; i++)
    y += line_rows(ed->lines[i], view);
  return y;
}

// The cursor's row in the window.
int cursor_row(const lumo_editor *ed, const lumo_editor_view &view) {
  const lumo_editor_line &cur = ed->lines[ed->line];
  lumo_size_t w = lumo_getstringwidth(cur.buf, cur.buf + ed->column, view.term);
  lumo_size_t width = lumo_size_t(view.geo.width);
  int y = view.y_line_start + rows_before(ed, view, ed->line) + int(w / width);
  // At the end of a full row the cursor stays on it.
  if (w && w % width == 0 && ed->column == cur.len)
    y--;
  return y;
}

lumo_term_pos *line_pos(lumo_editor *ed, lumo_editor_line &line, unsigned vi) {
  if (!line.pos[vi]) {
    line.pos[vi] = static_cast<lumo_term_pos *>(
        lumo_calloc(lumo_size_t(line.len) + 1, sizeof(lumo_term_pos)));
    // Without positions the line is still drawn; the cursor stays put.
    if (!line.pos[vi])
      lumo_errno = LUMO_ERR_NONE;
  }
  return line.pos[vi];
}

void draw_lines(lumo_editor *ed, lumo_editor_view *view, int region, int up, int down,
                int mode) {
  const lumo_menu_page &geo = view->geo;
  lumo_term_output_t term = view->term;
  unsigned vi = view_index(ed, view);
  int i = 0, y = view->y_line_start;
  while (i < ed->num_lines && y + line_rows(ed->lines[i], *view) <= 0)
    y += line_rows(ed->lines[i++], *view);
  bool above = y < 0 || i > 0;
  bool below = false;
  for (; i < ed->num_lines && y < geo.rows; i++) {
    lumo_editor_line &line = ed->lines[i];
    lumo_term_pos *pos = line_pos(ed, line, vi);
    if (i == region || i == ed->line || (mode == LUMO_EDITOR_UPDATE_ALL && i > region)) {
      int first = y < 0 ? 0 : y;
      lumo_term_go(term, geo.left, geo.top + first);
      lumo_print_ucs4_menu(line.buf, line.buf + line.len, geo.left, geo.right_gap, term,
                           y < 0 ? -y : 0, geo.rows - first, wrap_mark, pos);
    }
    y += line_rows(line, *view);
    // Rows of this line or further lines lie below the window.
    if (y > geo.rows || (y == geo.rows && i + 1 < ed->num_lines))
      below = true;
  }
  if (mode == LUMO_EDITOR_UPDATE_ALL)
    for (y = y < 0 ? 0 : y; y < geo.rows; y++) {
      lumo_term_go(term, geo.left, geo.top + y);
      lumo_print_spaces(term, geo.width + 1);
    }

  int mark_x = geo.left + geo.width + geo.boxed + 1;
  if (geo.rows == 1) {
    if (up || down)
      put_mark(term, mark_x, geo.top,
               above && below ? up_down_arrow
               : above        ? up_arrow
               : below        ? down_arrow
                              : ' ');
    return;
  }
  if (up)
    put_mark(term, mark_x, geo.top, above ? up_arrow : ' ');
  if (down)
    put_mark(term, mark_x, geo.top + geo.rows - 1, below ? down_arrow : ' ');
}

// The cursor goes where the last printing put the character at the
// column, or the nearest one before it.
void place_cursor(lumo_editor *ed, lumo_editor_view *view) {
  const lumo_editor_line &cur = ed->lines[ed->line];
  const lumo_term_pos *pos = cur.pos[view_index(ed, view)];
  if (!pos)
    return;
  int y0 = view->y_line_start + rows_before(ed, *view, ed->line);
  int c = ed->column;
  while (c >= 0 && !(pos[c].x & 1))
    c--;
  if (c >= 0)
    lumo_term_go(view->term, view->geo.left + int(pos[c].x >> 1),
                 view->geo.top + y0 + int(pos[c].y));
  else
    lumo_term_go(view->term, view->geo.left, view->geo.top + y0);
}

} // namespace

int line_rows(const lumo_editor_line &line, const lumo_editor_view &view) {
  lumo_size_t w = lumo_getstringwidth(line.buf, line.buf + line.len, view.term);
  lumo_size_t width = lumo_size_t(view.geo.width);
  if (w == 0)
    return 1;
  return int(w / width + (w % width ? 1 : 0));
}

void discard_pos(lumo_editor *ed, lumo_editor_line *line) {
  if (!line->pos)
    return;
  for (unsigned i = 0; i < ed->num_views; i++) {
    lumo_free(line->pos[i]);
    line->pos[i] = nullptr;
  }
}

bool make_line(lumo_editor *ed, lumo_editor_line *line) {
  *line = {};
  line->buf =
      static_cast<uint32_t *>(lumo_calloc(initial_line_len + 1, sizeof(uint32_t)));
  line->pos = static_cast<lumo_term_pos **>(
      lumo_calloc(ed->num_views ? ed->num_views : 1, sizeof(lumo_term_pos *)));
  if (!line->buf || !line->pos) {
    free_line(ed, line);
    return false;
  }
  line->max_len = initial_line_len;
  return true;
}

void free_line(lumo_editor *ed, lumo_editor_line *line) {
  discard_pos(ed, line);
  lumo_free(line->pos);
  lumo_free(line->buf);
  *line = {};
}

void redraw_view(lumo_editor *ed, lumo_editor_view *view, int region, int up, int down,
                 int mode) {
  int y = cursor_row(ed, *view);
  if (y < 0 || y >= view->geo.rows) {
    view->y_line_start += y < 0 ? -y : view->geo.rows - 1 - y;
    region = 0;
    up = down = 1;
    mode = LUMO_EDITOR_UPDATE_ALL;
  }
  lumo_term_output_t term = view->term;
  if (term->setcursor)
    term->setcursor(term, 0);
  if (mode != LUMO_EDITOR_UPDATE_NONE)
    draw_lines(ed, view, region, up, down, mode);
  place_cursor(ed, view);
  if (term->setcursor)
    term->setcursor(term, 1);
  if (term->refresh)
    term->refresh(term);
}

void redraw_all(lumo_editor *ed, int region, int up, int down, int mode) {
  for (unsigned i = 0; i < ed->num_views; i++)
    redraw_view(ed, &ed->views[i], region, up, down, mode);
}

} // namespace lumo::editor
