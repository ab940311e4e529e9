// The entry editor's text: growing lines, inserting UTF-8 text with its
// newlines, deleting and joining, the kill buffer and the cursor moves.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/safemath.h>
#include <lumo/unicode.h>

#include "menu_entry_editor.h"

namespace lumo::editor {

namespace {

// Edits the array of lines and tells each view how much to redraw. column counts code points in
// the current line, and real_column is the column that moves between lines aim for. An edit within
// a line measures its rows on each view, changes the text, discards the stored positions and
// measures again; a changed row count means a full redraw, otherwise one line is enough.
// insert_string splits its text into runs and newlines and redraws once at the end, and kill_line
// leaves joining to delete_char.
constexpr int int_max = 0x7fffffff;

bool overflow() {
  lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
  return false;
}

// Room for n more code points: the capacity becomes twice what is needed.
bool grow(lumo_editor_line *line, lumo_size_t n) {
  int need;
  if (n > lumo_size_t(int_max) || lumo::add_overflow(line->len, int(n), &need))
    return overflow();
  if (need <= line->max_len)
    return true;
  // max_len leaves out one extra slot, as in make_line. A length of 60 with 10 more needs 70; if
  // that exceeds max_len, the capacity becomes 140 with 141 slots. On failure the line keeps its
  // old buffer.
  int capacity, slots;
  lumo_size_t bytes;
  if (lumo::mul_overflow(need, 2, &capacity) || lumo::add_overflow(capacity, 1, &slots) ||
      lumo::mul_overflow(lumo_size_t(slots), sizeof(uint32_t), &bytes))
    return overflow();
  auto *buf = static_cast<uint32_t *>(lumo_realloc(line->buf, bytes));
  if (!buf)
    return false;
  line->buf = buf;
  line->max_len = capacity;
  return true;
}

lumo_editor_line &current(lumo_editor *ed) { return ed->lines[ed->line]; }

// Goes before the change, with rows_changed after it and the cursor on the same line in between,
// since old_rows holds just one count for a view.
void remember_rows(lumo_editor *ed) {
  for (unsigned i = 0; i < ed->num_views; i++)
    ed->views[i].old_rows = line_rows(current(ed), ed->views[i]);
}

bool rows_changed(lumo_editor *ed, const lumo_editor_view &view) {
  return line_rows(current(ed), view) != view.old_rows;
}

void move_cursor(lumo_editor *ed) {
  // redraw_view still draws everything when the cursor has left the window.
  redraw_all(ed, ed->line, 0, 0, LUMO_EDITOR_UPDATE_NONE);
}

// The current line ends at the cursor; the rest starts a new line after
// it, where the cursor goes.
bool split_line(lumo_editor *ed) {
  int count;
  lumo_size_t bytes;
  if (lumo::add_overflow(ed->num_lines, 1, &count) ||
      lumo::mul_overflow(lumo_size_t(count), sizeof(lumo_editor_line), &bytes))
    return overflow();
  auto *lines = static_cast<lumo_editor_line *>(lumo_realloc(ed->lines, bytes));
  if (!lines)
    return false;
  // Stored at once, as the old array may be gone; a failure further on leaves a spare slot and
  // num_lines unchanged.
  ed->lines = lines;
  lumo_editor_line fresh;
  if (!make_line(ed, &fresh))
    return false;
  lumo_editor_line &cur = current(ed);
  int tail = cur.len - ed->column;
  if (!grow(&fresh, lumo_size_t(tail))) {
    free_line(ed, &fresh);
    return false;
  }
  lumo_memmove(fresh.buf, cur.buf + ed->column, lumo_size_t(tail) * sizeof(uint32_t));
  fresh.len = tail;
  cur.len = ed->column;
  discard_pos(ed, &cur);
  lumo_memmove(&lines[ed->line + 2], &lines[ed->line + 1],
               lumo_size_t(ed->num_lines - ed->line - 1) * sizeof(lumo_editor_line));
  lines[ed->line + 1] = fresh;
  ed->num_lines = count;
  ed->line++;
  ed->column = ed->real_column = 0;
  return true;
}

// Text without newlines at the cursor; every view notes what to redraw.
bool insert_run(lumo_editor *ed, const char *s, lumo_size_t nbytes, int *region) {
  lumo_size_t bytes;
  // A code point takes at least one byte of UTF-8, so nbytes slots are enough.
  if (lumo::mul_overflow(nbytes, sizeof(uint32_t), &bytes))
    return overflow();
  auto *codes = static_cast<uint32_t *>(lumo_malloc(bytes));
  if (!codes)
    return false;
  lumo_size_t n = lumo_utf8_to_ucs4(codes, nbytes, reinterpret_cast<const uint8_t *>(s),
                                    nbytes, nullptr);
  remember_rows(ed);
  lumo_editor_line &cur = current(ed);
  if (!grow(&cur, n)) {
    lumo_free(codes);
    return false;
  }
  lumo_memmove(cur.buf + ed->column + n, cur.buf + ed->column,
               lumo_size_t(cur.len - ed->column) * sizeof(uint32_t));
  lumo_memmove(cur.buf + ed->column, codes, n * sizeof(uint32_t));
  lumo_free(codes);
  cur.len += int(n);
  // The positions were allocated for the old length and place_cursor indexes them by column, so
  // they cannot be kept.
  discard_pos(ed, &cur);
  for (unsigned i = 0; i < ed->num_views; i++) {
    lumo_editor_view &view = ed->views[i];
    if (rows_changed(ed, view)) {
      view.mode = LUMO_EDITOR_UPDATE_ALL;
      view.down = 1;
    } else if (view.mode != LUMO_EDITOR_UPDATE_ALL) {
      // A view already due a full redraw, after a newline for instance, is not lowered to one
      // line.
      view.mode = LUMO_EDITOR_UPDATE_LINE;
    }
  }
  if (ed->line < *region)
    *region = ed->line;
  set_column(ed, ed->column + int(n));
  ed->real_column = ed->column;
  return true;
}

// Appends count code points to the kill buffer as UTF-8.
bool append_kill(lumo_editor *ed, const uint32_t *codes, lumo_size_t count) {
  lumo_size_t old = ed->killed_text ? lumo_strlen(ed->killed_text) : 0;
  lumo_size_t added = lumo_get_num_of_utf8_bytes(codes, count), size;
  if (lumo::add_overflow(old, added, &size) || lumo::add_overflow(size, 1, &size))
    return overflow();
  auto *text = static_cast<char *>(lumo_realloc(ed->killed_text, size));
  if (!text)
    return false;
  ed->killed_text = text;
  // Writing starts on the old terminator; the extra byte is for the new one, which the next append
  // needs to find the end.
  lumo_ucs4_to_utf8(codes, count, reinterpret_cast<uint8_t *>(text + old), added + 1);
  return true;
}

} // namespace

void set_column(lumo_editor *ed, int target) {
  const lumo_editor_line &cur = current(ed);
  if (target > cur.len)
    target = cur.len;
  if (target < 0)
    target = 0;
  ed->column =
      int(lumo_unicode_get_comb_end(cur.buf + cur.len, cur.buf + target) - cur.buf);
}

void forward_char(lumo_editor *ed) {
  if (ed->column < current(ed).len) {
    set_column(ed, ed->column + 1);
  } else if (ed->line < ed->num_lines - 1) {
    ed->line++;
    ed->column = 0;
  }
  ed->real_column = ed->column;
  move_cursor(ed);
}

void backward_char(lumo_editor *ed, bool update) {
  if (ed->column > 0) {
    const uint32_t *buf = current(ed).buf;
    ed->column = int(lumo_unicode_get_comb_start(buf, buf + ed->column - 1) - buf);
  } else if (ed->line > 0) {
    ed->line--;
    ed->column = current(ed).len;
  }
  ed->real_column = ed->column;
  if (update)
    move_cursor(ed);
}

void previous_line(lumo_editor *ed) {
  if (ed->line == 0) {
    ed->column = 0;
  } else {
    ed->line--;
    // real_column is left alone, so a short line does not lose the wanted column: from 20, a line
    // of 5 gives 5 and a longer one 20 again.
    set_column(ed, ed->real_column);
  }
  move_cursor(ed);
}

void next_line(lumo_editor *ed) {
  if (ed->line == ed->num_lines - 1) {
    ed->column = current(ed).len;
  } else {
    ed->line++;
    set_column(ed, ed->real_column);
  }
  move_cursor(ed);
}

void line_start(lumo_editor *ed) {
  ed->column = ed->real_column = 0;
  move_cursor(ed);
}

void line_end(lumo_editor *ed) {
  ed->column = current(ed).len;
  move_cursor(ed);
}

// Returns false when memory or a size runs out; pieces already inserted stay, and nothing is
// redrawn.
bool insert_string(lumo_editor *ed, const char *s, bool update) {
  int region = ed->num_lines;
  for (unsigned i = 0; i < ed->num_views; i++)
    ed->views[i].down = ed->views[i].mode = 0;
  while (*s) {
    if (*s == '\n') {
      if (ed->line < region)
        region = ed->line;
      if (!split_line(ed))
        return false;
      for (unsigned i = 0; i < ed->num_views; i++) {
        ed->views[i].mode = LUMO_EDITOR_UPDATE_ALL;
        ed->views[i].down = 1;
      }
      s++;
      continue;
    }
    const char *end = s;
    while (*end && *end != '\n')
      end++;
    if (!insert_run(ed, s, lumo_size_t(end - s), &region))
      return false;
    s = end;
  }
  if (update)
    for (unsigned i = 0; i < ed->num_views; i++)
      redraw_view(ed, &ed->views[i], region, 0, ed->views[i].down, ed->views[i].mode);
  return true;
}

bool delete_char(lumo_editor *ed) {
  lumo_editor_line &cur = current(ed);
  if (ed->column < cur.len) {
    remember_rows(ed);
    lumo_memmove(cur.buf + ed->column, cur.buf + ed->column + 1,
                 lumo_size_t(cur.len - ed->column - 1) * sizeof(uint32_t));
    cur.len--;
    discard_pos(ed, &cur);
    ed->real_column = ed->column;
    for (unsigned i = 0; i < ed->num_views; i++)
      redraw_view(ed, &ed->views[i], ed->line, 0, 0,
                  rows_changed(ed, ed->views[i]) ? LUMO_EDITOR_UPDATE_ALL
                                                 : LUMO_EDITOR_UPDATE_LINE);
    return true;
  }
  if (ed->line + 1 >= ed->num_lines)
    return true;
  lumo_editor_line &next = ed->lines[ed->line + 1];
  if (!grow(&cur, lumo_size_t(next.len)))
    return false;
  lumo_memmove(cur.buf + cur.len, next.buf, lumo_size_t(next.len) * sizeof(uint32_t));
  cur.len += next.len;
  discard_pos(ed, &cur);
  // next names a slot, so it is freed before the shift puts another line there.
  free_line(ed, &next);
  lumo_memmove(&ed->lines[ed->line + 1], &ed->lines[ed->line + 2],
               lumo_size_t(ed->num_lines - ed->line - 2) * sizeof(lumo_editor_line));
  ed->num_lines--;
  ed->real_column = ed->column;
  redraw_all(ed, ed->line, 0, 1, LUMO_EDITOR_UPDATE_ALL);
  return true;
}

// With abcd above ef and the cursor at 1, a first kill stores bcd, a continuing one adds the
// newline and leaves aef, and a third adds ef, so the buffer holds the text as it stood.
bool kill_line(lumo_editor *ed, bool continues) {
  if (!continues) {
    lumo_free(ed->killed_text);
    ed->killed_text = nullptr;
  }
  lumo_editor_line &cur = current(ed);
  if (ed->column < cur.len) {
    // Copied before the cut, so a failure leaves the line whole.
    if (!append_kill(ed, cur.buf + ed->column, lumo_size_t(cur.len - ed->column)))
      return false;
    remember_rows(ed);
    cur.len = ed->column;
    discard_pos(ed, &cur);
    for (unsigned i = 0; i < ed->num_views; i++) {
      bool changed = rows_changed(ed, ed->views[i]);
      redraw_view(ed, &ed->views[i], ed->line, 0, changed ? 1 : 0,
                  changed ? LUMO_EDITOR_UPDATE_ALL : LUMO_EDITOR_UPDATE_LINE);
    }
    return true;
  }
  if (ed->line + 1 >= ed->num_lines)
    return true;
  const uint32_t newline = '\n';
  return append_kill(ed, &newline, 1) && delete_char(ed);
}

} // namespace lumo::editor
