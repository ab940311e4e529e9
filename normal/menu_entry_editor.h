// Inside the menu entry editor: the text as lines of code points, one view
// per output terminal, and the operations the editor's files share.
#ifndef LUMO_NORMAL_MENU_ENTRY_EDITOR_H
#define LUMO_NORMAL_MENU_ENTRY_EDITOR_H 1

#include <lumo/menu.h>
#include <lumo/term.h>
#include <lumo/types.h>
#include <lumo/unicode.h>

// Redraw modes.
enum {
  LUMO_EDITOR_UPDATE_NONE = 0, // only move the cursor
  LUMO_EDITOR_UPDATE_LINE = 1, // the region's first line and the current line
  LUMO_EDITOR_UPDATE_ALL = 2,  // from the region's first line to the bottom
};

struct lumo_editor_line {
  uint32_t *buf; // room for max_len + 1 code points
  int len;
  int max_len;
  // Per view, the positions of the last printing (len + 1 entries) or
  // none; every change of the text discards them all.
  lumo_term_pos **pos;
};

struct lumo_editor_view {
  lumo_term_output_t term;
  int y_line_start; // window row of line 0; 0 or negative when scrolled
  lumo_menu_page geo;
  int old_rows;   // rows of the changed line before the change
  int down, mode; // redraw collected by an insertion
};

struct lumo_editor {
  lumo_editor_line *lines;
  int num_lines;   // at least 1
  int column;      // in code points, 0 to the line's length
  int real_column; // kept by vertical moves
  int line;
  char *killed_text; // UTF-8, or none
  int completion_shown;
  int submenu;
  lumo_editor_view *views; // in the order of lumo_term_outputs
  unsigned num_views;
};

namespace lumo::editor {

constexpr int initial_line_len = 80;

// Rows the line takes on the view: its width divided by the view's width,
// rounded up; 1 for an empty line.
int line_rows(const lumo_editor_line &line, const lumo_editor_view &view);

void discard_pos(lumo_editor *ed, lumo_editor_line *line);
// A new empty line with room for initial_line_len code points and an
// empty position slot per view; false when memory is short.
bool make_line(lumo_editor *ed, lumo_editor_line *line);
void free_line(lumo_editor *ed, lumo_editor_line *line);

void redraw_view(lumo_editor *ed, lumo_editor_view *view, int region, int up, int down,
                 int mode);
void redraw_all(lumo_editor *ed, int region, int up, int down, int mode);

// The column moved to target (at most the line's length), past any
// combining marks there.
void set_column(lumo_editor *ed, int target);
void forward_char(lumo_editor *ed);
void backward_char(lumo_editor *ed, bool update);
void previous_line(lumo_editor *ed);
void next_line(lumo_editor *ed);
void line_start(lumo_editor *ed);
void line_end(lumo_editor *ed);

// The editing operations return false when memory ran out; the error is
// then pending.
bool insert_string(lumo_editor *ed, const char *s, bool update);
bool delete_char(lumo_editor *ed);
bool kill_line(lumo_editor *ed, bool continues);

// Tab: the completion of the text before the cursor; continues is set for
// a Tab right after a Tab.  False when inserting the completion ran out of
// memory.
bool complete(lumo_editor *ed, bool continues);
void erase_completions(lumo_editor *ed);
void free_completions(void);

// Runs the text as a script in a scope of its own.
void run_text(lumo_editor *ed);

} // namespace lumo::editor

#endif
