// Tab in the entry editor: the completion of the text before the cursor,
// and the candidates shown a page at a time in the rows below the help;
// each Tab right after a Tab turns to the next page.
#include <lumo/cmdline.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal_term.h>
#include <lumo/safemath.h>
#include <lumo/unicode.h>

#include "menu_entry_editor.h"

namespace lumo::editor {

namespace {

// Asks the completion code about the text before the cursor, inserts what it returns, and shows
// the candidates when there are several. complete empties the shared list, add_candidate fills it
// as a callback, and show_list converts it once for show_page to draw a slice on each view. The
// list outlives a call so that its page number and buffer carry over to the next Tab.
// erase_completions blanks the same rows, and free_completions gives the buffer back.
constexpr uint32_t left_arrow = 0x2190;
constexpr uint32_t right_arrow = 0x2192;
constexpr lumo_size_t list_slack = 80;

// The candidates of the last completion, separated by single spaces.
struct CompletionList {
  char *text;
  // Bytes in use without the terminator, which capacity does count.
  lumo_size_t len;
  lumo_size_t capacity;
  int type; // of the last candidate reported
  // Taken modulo the page count when drawn; -1 makes the next continuing Tab start at page 0.
  int page;
};
constinit CompletionList list = {nullptr, 0, 0, 0, -1};

// A candidate that finds no memory is dropped and the list stays valid. On an empty buffer "ls"
// needs 2 bytes, 3 with the terminator, and gets a capacity of 83; "lsmod" then needs 2 + 1 + 5 =
// 8 and fits.
void add_candidate(const char *candidate, lumo_completion_type type, int) {
  list.type = type;
  lumo_size_t need = list.len + (list.len ? 1 : 0), size;
  if (lumo::add_overflow(need, lumo_strlen(candidate), &need) ||
      lumo::add_overflow(need, 1, &size))
    return;
  if (size > list.capacity) {
    lumo_size_t capacity;
    if (lumo::add_overflow(size, list_slack, &capacity))
      return;
    auto *text = static_cast<char *>(lumo_realloc(list.text, capacity));
    if (!text) {
      // Losing a candidate must not make the completion itself look failed.
      lumo_errno = LUMO_ERR_NONE;
      return;
    }
    list.text = text;
    list.capacity = capacity;
  }
  if (list.len)
    list.text[list.len++] = ' ';
  lumo_strcpy(list.text + list.len, candidate);
  list.len = need;
}

const char *heading(int type) {
  switch (type) {
  case LUMO_COMPLETION_TYPE_COMMAND:
    return "Possible commands are:";
  case LUMO_COMPLETION_TYPE_DEVICE:
    return "Possible devices are:";
  case LUMO_COMPLETION_TYPE_PARTITION:
    return "Possible partitions are:";
  case LUMO_COMPLETION_TYPE_FILE:
    return "Possible files are:";
  case LUMO_COMPLETION_TYPE_ARGUMENT:
    return "Possible arguments are:";
  default:
    return "Possible things are:";
  }
}

int term_width(lumo_term_output_t term) {
  lumo_term_coordinate wh = term->getwh ? term->getwh(term) : lumo_term_coordinate{};
  return wh.x ? int(wh.x) : 80;
}

// 80 columns give 72 characters, which take 78 with the indent of 4 and both arrow cells; up to 17
// columns just the arrow cells are taken off.
int page_width(int w) { return w <= 2 ? w : w <= 17 ? w - 2 : w - 8; }

// The rows of the list that lie on the screen.
int list_rows(const lumo_editor_view &view) {
  int room = int(lumo_term_height(view.term)) - view.geo.countdown_row;
  return room < view.geo.countdown_lines ? room : view.geo.countdown_lines;
}

void go(lumo_term_output_t term, int x, int y) {
  if (term->gotoxy)
    term->gotoxy(term, {uint16_t(x), uint16_t(y)});
}

// Writing the bottom right cell scrolls the page on most terminals.
bool at_bottom_right(lumo_term_output_t term) {
  if (!term->getxy)
    return false;
  lumo_term_coordinate at = term->getxy(term);
  return at.x + 1u >= lumo_term_width(term) && at.y + 1u >= lumo_term_height(term);
}

void show_page(lumo_editor_view &view, const uint32_t *codes, lumo_size_t count) {
  lumo_term_output_t term = view.term;
  // A row narrower than an arrow and a character cannot hold a page.
  if (list_rows(view) < 1 || term_width(term) < 3)
    return;
  lumo_size_t w = lumo_size_t(page_width(term_width(term)));
  lumo_size_t pages = count / w + (count % w ? 1 : 0);
  // The remainder brings the pages round: 200 codes at 72 a page make 3 pages, page 2 covers 144
  // to 200, and 3 shows page 0 again.
  lumo_size_t page = lumo_size_t(list.page) % pages;
  lumo_size_t start = page * w;
  lumo_size_t end = count - start > w ? start + w : count;
  lumo_term_coordinate saved = term->getxy ? term->getxy(term) : lumo_term_coordinate{};
  go(term, 0, view.geo.countdown_row);
  if (view.geo.countdown_lines >= 2) {
    lumo_puts_terminal("   ", term);
    lumo_puts_terminal(lumo_lingua(heading(list.type)), term);
    lumo_puts_terminal("\n    ", term);
  }
  // The space keeps the text of the first page in the same column as on later ones.
  lumo_putcode(page ? left_arrow : ' ', term);
  lumo_print_ucs4(codes + start, codes + end, 0, 0, term);
  if (end < count && !at_bottom_right(term))
    lumo_putcode(right_arrow, term);
  go(term, saved.x, saved.y);
}

void show_list(lumo_editor *ed) {
  uint32_t *codes, *last;
  if (lumo_utf8_to_ucs4_alloc(list.text, &codes, &last) < 0) {
    lumo_print_error();
    return;
  }
  ed->completion_shown = 1;
  if (last > codes)
    for (unsigned i = 0; i < ed->num_views; i++)
      show_page(ed->views[i], codes, lumo_size_t(last - codes));
  lumo_free(codes);
}

} // namespace

bool complete(lumo_editor *ed, bool continues) {
  list.page = continues ? list.page + 1 : 0;
  list.len = 0;
  if (list.text)
    list.text[0] = '\0';
  lumo_editor_line &cur = ed->lines[ed->line];
  char *text = lumo_ucs4_to_utf8_alloc(cur.buf, lumo_size_t(ed->column));
  if (!text) {
    // Without memory Tab does nothing; false is kept for a failed insertion.
    lumo_errno = LUMO_ERR_NONE;
    return true;
  }
  int several = 0;
  char *insertion = lumo_normal_do_completion(text, &several, add_candidate);
  lumo_free(text);
  if (list.len && several)
    show_list(ed);
  bool ok = true;
  if (insertion) {
    ok = insert_string(ed, insertion, true);
    // The insertion changes the text to complete, so the next Tab starts at the first page.
    list.page = -1;
    lumo_free(insertion);
  } else {
    lumo_refresh();
  }
  return ok;
}

void erase_completions(lumo_editor *ed) {
  for (unsigned i = 0; i < ed->num_views; i++) {
    lumo_editor_view &view = ed->views[i];
    lumo_term_output_t term = view.term;
    int rows = list_rows(view);
    if (rows < 1)
      continue;
    lumo_term_coordinate saved = term->getxy ? term->getxy(term) : lumo_term_coordinate{};
    go(term, 0, view.geo.countdown_row);
    for (int r = 0; r < rows; r++) {
      // Newlines go between rows, not after the last, and the spaces stop a column short, so that
      // the bottom row does not scroll the screen.
      if (r)
        lumo_putcode('\n', term);
      lumo_print_spaces(term, term_width(term) - 1);
    }
    go(term, saved.x, saved.y);
    if (term->refresh)
      term->refresh(term);
  }
  ed->completion_shown = 0;
}

void free_completions(void) {
  lumo_free(list.text);
  list = {nullptr, 0, 0, 0, -1};
}

} // namespace lumo::editor
