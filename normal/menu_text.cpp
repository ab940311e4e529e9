// The text viewer of the boot menu: page layout, the box of entries with
// its highlight and scroll marks, the help lines and the countdown.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/menu.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/normal_term.h>

namespace {

// Shows a menu on one text terminal. lumo_menu_init_page turns the terminal's size into a layout,
// clears the screen and prints the box and the help; a TextViewer keeps that layout together with
// the scroll position, and the callbacks handed out in lumo_menu_viewer redraw from it. The layout
// has to exist before entries or countdown are drawn, since their coordinates come from it. Box
// and titles are drawn while a MenuColors object is alive. fini frees the TextViewer, so no
// callback may run after it.
constexpr uint32_t kUpArrow = 0x2191;
constexpr uint32_t kRightArrow = 0x2192;
constexpr uint32_t kDownArrow = 0x2193;
constexpr uint32_t kUpDownArrow = 0x2195;
constexpr uint32_t kHorizontal = 0x2501;
constexpr uint32_t kVertical = 0x2503;
constexpr uint32_t kTopLeft = 0x250f;
constexpr uint32_t kTopRight = 0x2513;
constexpr uint32_t kBottomLeft = 0x2517;
constexpr uint32_t kBottomRight = 0x251b;

// Used on both sides, for counting and for printing alike; if the two differed, the help would not
// fit the lines reserved for it.
constexpr int kHelpMargin = 6;

// kUndecided has to stay zero: lumo_zalloc clears the viewer, and print_timeout takes zero to mean
// that no form has been chosen yet. Once chosen, the form is kept for the life of the viewer.
enum CountdownForm { kUndecided, kSentence, kShort, kShortFlush };

// The chosen entry is top_index + cursor_row, with cursor_row between 0 and geo.rows - 1. The menu
// and the terminal are borrowed; fini frees only the struct itself.
struct TextViewer {
  int top_index;  // entry shown in the top row
  int cursor_row; // highlighted row, counted from the top row
  // Not constant: clear_timeout may add a row and drop the countdown lines.
  lumo_menu_page geo;
  int countdown_form;
  lumo_menu_t menu;
  lumo_term_output_t term;
};

// The menu's colour pair, chosen when the page is laid out.
struct ColorPair {
  uint8_t normal;
  uint8_t highlight;
};
// One pair for all terminals; each call of lumo_menu_init_page sets it anew.
constinit ColorPair menu_colors = {0x07, 0x70};

// Starts from the terminal's own colours, so an unset variable leaves its half of the pair equal
// to them. Calling this while a MenuColors object is alive would take the menu's colours for the
// terminal's.
void choose_menu_colors() {
  menu_colors = {lumo_term_normal_color, lumo_term_highlight_color};
  const char *normal = lumo_env_get("menu_color_normal");
  if (normal)
    lumo_parse_color_name_pair(&menu_colors.normal, normal);
  const char *highlight = lumo_env_get("menu_color_highlight");
  if (highlight)
    lumo_parse_color_name_pair(&menu_colors.highlight, highlight);
}

// Puts the menu's colours in place of the terminal's while in scope.
class MenuColors {
public:
  MenuColors() : saved_{lumo_term_normal_color, lumo_term_highlight_color} {
    lumo_term_normal_color = menu_colors.normal;
    lumo_term_highlight_color = menu_colors.highlight;
  }
  ~MenuColors() {
    lumo_term_normal_color = saved_.normal;
    lumo_term_highlight_color = saved_.highlight;
  }
  // A copy would put the saved colours back a second time, perhaps over colours chosen since.
  MenuColors(const MenuColors &) = delete;
  MenuColors &operator=(const MenuColors &) = delete;

private:
  ColorPair saved_;
};

void set_state(lumo_term_output_t term, lumo_term_color_state state) {
  if (term->setcolorstate)
    term->setcolorstate(term, state);
}

void refresh(lumo_term_output_t term) {
  if (term->refresh)
    term->refresh(term);
}

void put_run(lumo_term_output_t term, uint32_t code, int count) {
  while (count-- > 0)
    lumo_putcode(code, term);
}

// Lines a message takes between the help margins, or prints it there.
int help_message(const char *msg, lumo_term_output_t term, bool dry_run) {
  // The real print returns 0, so the result is a line count only in a dry run.
  if (!dry_run)
    return lumo_print_message_indented(msg, kHelpMargin, kHelpMargin, term);
  uint32_t *text, *last;
  if (lumo_utf8_to_ucs4_alloc(msg, &text, &last) < 0) {
    // Text that cannot be converted counts as no lines, and the error is dropped so that the menu
    // still comes up.
    lumo_errno = LUMO_ERR_NONE;
    return 0;
  }
  int lines = int(lumo_ucs4_count_lines(text, last, kHelpMargin, kHelpMargin, term));
  lumo_free(text);
  return lines;
}

int help_text(int nested, int edit, lumo_term_output_t term, bool dry_run) {
  if (edit)
    return help_message(
        lumo_lingua("Screen editing: TAB lists completions. Press Ctrl-x or F10 to "
                    "boot, Ctrl-c or F2 for a command-line or ESC to discard edits "
                    "and return to the LUMO menu."),
        term, dry_run);
  int lines = 0;
  char *keys = lumo_xasprintf(
      lumo_lingua("Use the %C and %C keys to select which entry is highlighted."),
      kUpArrow, kDownArrow);
  if (keys) {
    lines += help_message(keys, term, dry_run);
    lumo_free(keys);
  } else {
    lumo_errno = LUMO_ERR_NONE;
  }
  const char *how = nested
                        ? lumo_lingua("Press enter to boot the selected OS, `e' to edit "
                                      "the commands before booting or `c' for a "
                                      "command-line. ESC to return previous menu.")
                        : lumo_lingua("Press enter to boot the selected OS, `e' to edit "
                                      "the commands before booting or `c' for a "
                                      "command-line.");
  return lines + help_message(how, term, dry_run);
}

void draw_box(const lumo_menu_page &geo, lumo_term_output_t term) {
  MenuColors colors;
  set_state(term, LUMO_TERM_COLOR_NORMAL);
  lumo_term_go(term, geo.left - 1, geo.top - 1);
  lumo_putcode(kTopLeft, term);
  put_run(term, kHorizontal, geo.width + 1);
  lumo_putcode(kTopRight, term);
  for (int i = 0; i < geo.rows; i++) {
    lumo_term_go(term, geo.left - 1, geo.top + i);
    lumo_putcode(kVertical, term);
    lumo_term_go(term, geo.left + geo.width + 1, geo.top + i);
    lumo_putcode(kVertical, term);
  }
  lumo_term_go(term, geo.left - 1, geo.top + geo.rows);
  lumo_putcode(kBottomLeft, term);
  put_run(term, kHorizontal, geo.width + 1);
  lumo_putcode(kBottomRight, term);
  set_state(term, LUMO_TERM_COLOR_NORMAL);
  lumo_term_go(term, geo.left - 1, geo.top + geo.rows + 1);
}

// A null result, for a negative index, is drawn by draw_entry as a blank row.
lumo_menu_entry_t entry_at(lumo_menu_t menu, int index) {
  return index < 0 ? nullptr : lumo_menu_get_entry(menu, index);
}

bool is_blanked(uint32_t c) { return c == '\b' || c == '\n' || c == '\r' || c == 0x1b; }

void draw_entry(const TextViewer *v, lumo_menu_entry_t entry, bool highlight, int y) {
  lumo_term_output_t term = v->term;
  uint32_t *title, *last;
  if (lumo_utf8_to_ucs4_alloc(entry ? entry->title : "", &title, &last) < 0) {
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  for (uint32_t *p = title; p < last; p++)
    if (is_blanked(*p))
      *p = ' ';
  {
    MenuColors colors;
    set_state(term, highlight ? LUMO_TERM_COLOR_HIGHLIGHT : LUMO_TERM_COLOR_NORMAL);
    lumo_term_go(term, v->geo.left, y);
    if (v->geo.rows > 1)
      lumo_putcode(highlight ? '*' : ' ', term);
    lumo_print_ucs4_menu(title, last, 0, v->geo.right_gap, term, 0, 1, kRightArrow,
                         nullptr);
    set_state(term, LUMO_TERM_COLOR_NORMAL);
    lumo_term_go(term, v->geo.left + v->geo.width, y);
  }
  lumo_free(title);
}

void go_to_highlight(const TextViewer *v) {
  lumo_term_go(v->term, v->geo.left + v->geo.width, v->geo.top + v->cursor_row);
}

// The column of the scroll marks, right of the entries and the box.
int mark_column(const lumo_menu_page &geo) {
  // With the box 2 + 75 + 1 + 1 = 79, without it 0 + 78 + 0 + 1 = 79: the last of 80 columns
  // either way.
  return geo.left + geo.width + geo.boxed + 1;
}

// Writing the bottom right cell scrolls the whole page on most terminals,
// so a mark that falls there is left out.
void put_mark(lumo_term_output_t term, int x, int y, uint32_t mark) {
  if (x >= int(lumo_term_width(term)) - 1 && y >= int(lumo_term_height(term)) - 1)
    return;
  lumo_term_go(term, x, y);
  lumo_putcode(mark, term);
}

void draw_entries(const TextViewer *v) {
  const lumo_menu_page &geo = v->geo;
  lumo_term_output_t term = v->term;
  int mark_x = mark_column(geo);
  // With a single row both marks share one cell, so the upper one is skipped here and a combined
  // mark is picked below.
  if (geo.rows > 1)
    put_mark(term, mark_x, geo.top, v->top_index > 0 ? kUpArrow : ' ');
  lumo_menu_entry_t e = entry_at(v->menu, v->top_index);
  // Past the end of the list e stays null, and the remaining rows are painted blank over whatever
  // was there.
  for (int i = 0; i < geo.rows; i++) {
    draw_entry(v, e, i == v->cursor_row, geo.top + i);
    if (e)
      e = e->next;
  }
  // With top_index 3, 10 rows and 14 entries, 13 < 14: one entry is still hidden below.
  bool more_below = v->top_index + geo.rows < v->menu->size;
  uint32_t mark;
  if (geo.rows == 1 && v->top_index > 0)
    mark = more_below ? kUpDownArrow : kUpArrow;
  else
    mark = more_below ? kDownArrow : ' ';
  put_mark(term, mark_x, geo.top + geo.rows - 1, mark);
  go_to_highlight(v);
}

void set_chosen_entry(int entry, void *data) {
  TextViewer *v = static_cast<TextViewer *>(data);
  int old_row = v->cursor_row;
  v->cursor_row = entry - v->top_index;
  if (v->cursor_row >= v->geo.rows) {
    v->cursor_row = v->geo.rows - 1;
    v->top_index = entry - v->cursor_row;
    draw_entries(v);
  } else if (v->cursor_row < 0) {
    v->cursor_row = 0;
    v->top_index = entry;
    draw_entries(v);
  } else {
    // Two rows instead of the window: on a serial line every cell counts.
    draw_entry(v, entry_at(v->menu, v->top_index + old_row), false, v->geo.top + old_row);
    draw_entry(v, entry_at(v->menu, entry), true, v->geo.top + v->cursor_row);
  }
  refresh(v->term);
}

// The caller frees the result, which is null when memory runs out.
char *countdown_text(int form, int seconds) {
  return lumo_xasprintf(form == kSentence
                            ? lumo_lingua("The highlighted entry will be executed "
                                          "automatically in %ds.")
                            : lumo_lingua("%ds"),
                        seconds);
}

bool sentence_fits(const TextViewer *v, const char *text) {
  uint32_t *ucs4, *last;
  if (lumo_utf8_to_ucs4_alloc(text, &ucs4, &last) < 0) {
    lumo_errno = LUMO_ERR_NONE;
    return false;
  }
  // Margins 3 and 1 must match those print_timeout prints the sentence with, or the count is for
  // another wrapping.
  int lines = int(lumo_ucs4_count_lines(ucs4, last, 3, 1, v->term));
  lumo_free(ucs4);
  return lines <= v->geo.countdown_lines;
}

void print_timeout(int seconds, void *data) {
  TextViewer *v = static_cast<TextViewer *>(data);
  lumo_term_go(v->term, 0, v->geo.countdown_row);
  int form = v->countdown_form == kUndecided ? kSentence : v->countdown_form;
  char *text = countdown_text(form, seconds);
  if (!text) {
    lumo_print_error();
    return;
  }
  if (v->countdown_form == kUndecided) {
    if (sentence_fits(v, text)) {
      v->countdown_form = kSentence;
    } else {
      v->countdown_form = lumo_term_width(v->term) <= 9 ? kShortFlush : kShort;
      lumo_free(text);
      text = countdown_text(v->countdown_form, seconds);
      if (!text) {
        lumo_print_error();
        return;
      }
    }
  }
  // Flush left, but clear of the last column: filling the bottom right
  // cell would scroll the page.
  if (v->countdown_form == kShortFlush)
    lumo_print_message_indented(text, 0, 1, v->term);
  else
    lumo_print_message_indented(text, 3, 1, v->term);
  lumo_free(text);
  go_to_highlight(v);
  refresh(v->term);
}

void clear_timeout(void *data) {
  TextViewer *v = static_cast<TextViewer *>(data);
  int width = int(lumo_term_width(v->term));
  for (int i = 0; i < v->geo.countdown_lines; i++) {
    lumo_term_go(v->term, 0, v->geo.countdown_row + i);
    lumo_print_spaces(v->term, width - 1);
  }
  if (v->geo.rows < 6 && !v->geo.boxed && v->geo.countdown_lines > 0) {
    // The bottom mark moves down a row; its old cell is not redrawn.
    put_mark(v->term, mark_column(v->geo), v->geo.top + v->geo.rows - 1, ' ');
    v->geo.rows++;
    v->geo.countdown_lines = 0;
    draw_entries(v);
  }
  go_to_highlight(v);
  refresh(v->term);
}

// Shows the cursor again and leaves a clear screen, or a fresh line where the driver cannot clear.
// The viewer struct is not freed here.
void fini(void *data) {
  TextViewer *v = static_cast<TextViewer *>(data);
  lumo_term_output_t term = v->term;
  if (term->setcursor)
    term->setcursor(term, 1);
  if (term->cls) {
    term->cls(term);
  } else {
    lumo_putcode('\n', term);
    refresh(term);
  }
  lumo_free(v);
}

} // namespace

void lumo_menu_init_page(int nested, int edit, struct lumo_menu_page *geo,
                         lumo_term_output_t term) {
  int w = int(lumo_term_width(term)), h = int(lumo_term_height(term));
  int help_lines = help_text(nested, edit, term, true);
  int banner_row = 1;
  bool banner = true;
  *geo = {};
  geo->boxed = 1;
  geo->left = 2;
  geo->top = 4;
  geo->countdown_lines = 2;
  geo->width = w - 5;
  geo->rows = h - 9;
  auto cramped = [&] { return geo->rows - help_lines <= 2 || geo->width <= 9; };
  if (cramped()) {
    geo->top -= 2;
    geo->left -= 1;
    geo->rows += 4;
    geo->width += 1;
    banner_row = 0;
  }
  if (cramped()) {
    geo->top -= 1;
    geo->rows += 2;
    geo->width += 2;
    geo->left -= 1;
    geo->boxed = 0;
  }
  if (geo->width < 1)
    geo->width = 1;
  if (geo->rows - help_lines <= 2 && geo->countdown_lines == 2) {
    geo->countdown_lines = 1;
    geo->rows += 1;
  }
  if (geo->rows - help_lines <= 2) {
    geo->top -= 1;
    geo->rows += 1;
    banner = false;
  }
  bool help = geo->rows - help_lines >= 2;
  if (help)
    geo->rows -= help_lines;
  if (geo->rows < 1)
    geo->rows = 1;

  choose_menu_colors();
  if (banner) {
    lumo_normal_init_page(term, banner_row);
  } else if (term->cls) {
    term->cls(term);
  } else {
    lumo_putcode('\n', term);
    refresh(term);
  }
  if (geo->boxed)
    draw_box(*geo, term);

  geo->countdown_row = geo->top + geo->rows + geo->boxed + banner_row;
  if (help) {
    set_state(term, LUMO_TERM_COLOR_NORMAL);
    lumo_term_go(term, 1, geo->countdown_row);
    help_text(nested, edit, term, false);
    geo->countdown_row += help_lines;
  }
  geo->right_gap = w - geo->width - geo->left - 1;
  if (geo->right_gap < 0)
    geo->right_gap = 0;
}

// Draws the page at once rather than at the first callback. entry must not be negative, as it
// becomes the cursor row unchecked.
struct lumo_menu_viewer *lumo_menu_text_viewer_new(lumo_term_output_t term, int entry,
                                                   lumo_menu_t menu, int nested) {
  TextViewer *v = static_cast<TextViewer *>(lumo_zalloc(sizeof(TextViewer)));
  if (!v)
    return nullptr;
  lumo_menu_viewer *viewer =
      static_cast<lumo_menu_viewer *>(lumo_zalloc(sizeof(lumo_menu_viewer)));
  if (!viewer) {
    lumo_free(v);
    return nullptr;
  }
  v->menu = menu;
  v->term = term;
  if (term->setcursor)
    term->setcursor(term, 0);
  lumo_menu_init_page(nested, 0, &v->geo, term);
  // Same rule as in set_chosen_entry: an entry beyond the first window is placed in its last row.
  if (entry >= v->geo.rows) {
    v->cursor_row = v->geo.rows - 1;
    v->top_index = entry - v->cursor_row;
  } else {
    v->cursor_row = entry;
  }
  draw_entries(v);
  refresh(term);

  viewer->data = v;
  viewer->set_chosen_entry = set_chosen_entry;
  viewer->print_timeout = print_timeout;
  viewer->clear_timeout = clear_timeout;
  viewer->fini = fini;
  return viewer;
}

// On failure the result is the lumo_errno left behind by the viewer's creation, and nothing is
// registered.
lumo_err_t lumo_menu_try_text(lumo_term_output_t term, int entry, lumo_menu_t menu,
                              int nested) {
  lumo_menu_viewer *viewer = lumo_menu_text_viewer_new(term, entry, menu, nested);
  if (!viewer)
    return lumo_errno;
  lumo_menu_register_viewer(viewer);
  return LUMO_ERR_NONE;
}
