// The menu entry editor: a copy of an entry's script edited full screen on
// every output terminal, each with a page of its own, until Escape.  The
// entry itself is never changed; Ctrl-x runs the copy.
#include <lumo/auth.h>
#include <lumo/cmdline.h>
#include <lumo/err.h>
#include <lumo/menu.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/term.h>

#include "menu_entry_editor.h"

namespace {

using namespace lumo::editor;

// Drives one editing session from the entry's text to the release of the editor.
// lumo_menu_entry_run fills a new editor, puts the cursor at the start and calls setup; then edit
// reads keys and act maps them to operations. The Outcome that act returns decides what follows
// and who frees the editor, which must happen once, with ed left alone afterwards. setup runs
// again on Ctrl-l and after a command line or a run of the text has used the screen.
constexpr int ctrl(char letter) { return int(LUMO_TERM_CTRL | uint32_t(letter)); }

void free_editor(lumo_editor *ed) {
  for (int i = 0; i < ed->num_lines; i++)
    free_line(ed, &ed->lines[i]);
  lumo_free(ed->lines);
  lumo_free(ed->views);
  lumo_free(ed->killed_text);
  lumo_free(ed);
  free_completions();
}

// One empty line; none when memory is short.
lumo_editor *new_editor(lumo_menu_entry_t entry) {
  auto *ed = static_cast<lumo_editor *>(lumo_zalloc(sizeof(lumo_editor)));
  if (!ed)
    return nullptr;
  ed->lines = static_cast<lumo_editor_line *>(lumo_zalloc(sizeof(lumo_editor_line)));
  if (!ed->lines || !make_line(ed, &ed->lines[0])) {
    lumo_free(ed->lines);
    lumo_free(ed);
    return nullptr;
  }
  ed->num_lines = 1;
  ed->submenu = entry->submenu;
  return ed;
}

// A view per active output terminal, each line's positions forgotten, and
// every page drawn anew.
bool setup(lumo_editor *ed) {
  unsigned count = 0;
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next)
    count++;
  // At least one slot is asked for, so that having no terminals is not taken for a failed
  // allocation.
  auto *views = static_cast<lumo_editor_view *>(
      lumo_calloc(count ? count : 1, sizeof(lumo_editor_view)));
  if (!views)
    return false;
  // The old positions are discarded while num_views still holds the count their slots were
  // allocated for; the new count is stored only afterwards.
  for (int i = 0; i < ed->num_lines; i++) {
    discard_pos(ed, &ed->lines[i]);
    lumo_free(ed->lines[i].pos);
    ed->lines[i].pos = nullptr;
  }
  lumo_free(ed->views);
  ed->views = views;
  ed->num_views = count;
  for (int i = 0; i < ed->num_lines; i++) {
    ed->lines[i].pos = static_cast<lumo_term_pos **>(
        lumo_calloc(count ? count : 1, sizeof(lumo_term_pos *)));
    if (!ed->lines[i].pos)
      return false;
  }
  lumo_editor_view *view = views;
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next, view++) {
    view->term = term;
    lumo_menu_init_page(0, 1, &view->geo, term);
  }
  redraw_all(ed, 0, 1, 1, LUMO_EDITOR_UPDATE_ALL);
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next)
    if (term->setcursor)
      term->setcursor(term, 1);
  return true;
}

void setup_failed(lumo_editor *ed) {
  lumo_print_error();
  free_editor(ed);
  lumo_errno = LUMO_ERR_NONE;
}

void out_of_memory(lumo_editor *ed) {
  free_editor(ed);
  lumo_cls();
  lumo_print_error();
  lumo_printf("\n");
  lumo_printf_("Press any key to continue...");
  lumo_getkey();
}

bool is_tab(int key) { return key == LUMO_TERM_TAB || key == ctrl('i'); }

// Ctrl-h: back one character, and when that moved, delete what is there.
bool backspace(lumo_editor *ed) {
  // The position is compared because at the start of the text there is nothing to step back over,
  // and deleting there would remove the character after the cursor. That case counts as success.
  int line = ed->line, column = ed->column;
  backward_char(ed, false);
  return line == ed->line && column == ed->column ? true : delete_char(ed);
}

bool open_line(lumo_editor *ed) {
  // The newline goes in without a redraw and the cursor steps back in front of it, so one redraw
  // from the current line down shows the final state.
  if (!insert_string(ed, "\n", false))
    return false;
  backward_char(ed, false);
  redraw_all(ed, ed->line, 0, 1, LUMO_EDITOR_UPDATE_ALL);
  return true;
}

enum class Outcome { next_key, leave, out_of_memory, setup_failed };

// previous is the key handled before this one; it makes a Ctrl-k after a Ctrl-k, or a Tab after a
// Tab, count as continued. Keys that match no branch, and Ctrl-y with nothing killed, change
// nothing and leave ok true.
Outcome act(lumo_editor *ed, int key, int previous) {
  bool ok = true;
  if (key == ctrl('a') || key == int(LUMO_TERM_KEY_HOME)) {
    line_start(ed);
  } else if (key == ctrl('e') || key == int(LUMO_TERM_KEY_END)) {
    line_end(ed);
  } else if (key == ctrl('b') || key == int(LUMO_TERM_KEY_LEFT)) {
    backward_char(ed, true);
  } else if (key == ctrl('f') || key == int(LUMO_TERM_KEY_RIGHT)) {
    forward_char(ed);
  } else if (key == ctrl('p') || key == int(LUMO_TERM_KEY_UP)) {
    previous_line(ed);
  } else if (key == ctrl('n') || key == int(LUMO_TERM_KEY_DOWN)) {
    next_line(ed);
  } else if (key == ctrl('d') || key == int(LUMO_TERM_KEY_DC)) {
    ok = delete_char(ed);
  } else if (key == ctrl('h') || key == LUMO_TERM_BACKSPACE) {
    ok = backspace(ed);
  } else if (key == ctrl('k')) {
    ok = kill_line(ed, previous == ctrl('k'));
  } else if (key == ctrl('y')) {
    if (ed->killed_text)
      ok = insert_string(ed, ed->killed_text, true);
  } else if (key == ctrl('o')) {
    ok = open_line(ed);
  } else if (key == LUMO_TERM_ENTER || key == '\n') {
    ok = insert_string(ed, "\n", true);
  } else if (is_tab(key)) {
    ok = complete(ed, is_tab(previous));
  } else if (key == ctrl('l')) {
    return setup(ed) ? Outcome::next_key : Outcome::setup_failed;
  } else if (key == ctrl('c') || key == int(LUMO_TERM_KEY_F2)) {
    lumo_cmdline_run(1, 0);
    return setup(ed) ? Outcome::next_key : Outcome::setup_failed;
  } else if (key == ctrl('x') || key == int(LUMO_TERM_KEY_F10)) {
    run_text(ed);
    return setup(ed) ? Outcome::next_key : Outcome::setup_failed;
  } else if (key == LUMO_TERM_ESC) {
    return Outcome::leave;
  } else if (key >= 0x20 && key <= 0x7e) {
    const char typed[] = {char(key), '\0'};
    ok = insert_string(ed, typed, true);
  }
  return ok ? Outcome::next_key : Outcome::out_of_memory;
}

void edit(lumo_editor *ed) {
  // Zero is neither Tab nor Ctrl-k, so the first key does not count as a continuation.
  int previous = 0;
  for (;;) {
    int key = lumo_getkey();
    if (ed->completion_shown)
      erase_completions(ed);
    // A request made by normal_exit, for example on the command line opened with Ctrl-c, ends the
    // editor here, and the key just read is ignored.
    if (lumo_normal_exit_level)
      break;
    // A break in here leaves only the switch and reaches the break below it, which ends the loop;
    // next_key avoids that with continue. The two failure cases return, because their handlers
    // have already freed ed and free_editor must not run twice.
    switch (act(ed, key, previous)) {
    case Outcome::next_key:
      previous = key;
      continue;
    case Outcome::leave:
      break;
    case Outcome::out_of_memory:
      out_of_memory(ed);
      return;
    case Outcome::setup_failed:
      setup_failed(ed);
      return;
    }
    break;
  }
  free_editor(ed);
}

} // namespace

// Only the superusers may edit.
void lumo_menu_entry_run(lumo_menu_entry_t entry) {
  if (lumo_auth_check_authentication(nullptr)) {
    lumo_print_error();
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  lumo_editor *ed = new_editor(entry);
  if (!ed) {
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  if (!insert_string(ed, entry->sourcecode ? entry->sourcecode : "", false)) {
    out_of_memory(ed);
    return;
  }
  ed->column = ed->real_column = ed->line = 0;
  if (!setup(ed)) {
    setup_failed(ed);
    return;
  }
  edit(ed);
}
