// Running the menu: the default entry, the timeout in its three styles,
// the keys of a displayed menu, running an entry in a scope of its own,
// and the automatic boot with its chain of fallback entries.
#include <lumo/auth.h>
#include <lumo/cmdline.h>
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/loader.h>
#include <lumo/menu.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/normal_term.h>
#include <lumo/script.h>
#include <lumo/term.h>
#include <lumo/time.h>

#include "menu_internal.h"

namespace {

constexpr const char *timeout_style_names[] = {"menu", "countdown", "hidden"};

constexpr int INT_LIMIT = 0x7fffffff;
constexpr uint64_t TICK_MS = 1000;
constexpr uint32_t FALLBACK_PAUSE_MS = 2500;

// What a pass of the displayed menu ends with, besides an entry index.
constexpr int LEAVE = -1;
constexpr int COMMAND_LINE = -2;
constexpr int EDIT = -3;

constexpr int ctrl(char letter) { return int(LUMO_TERM_CTRL | uint32_t(letter)); }

// A number at the start of text, with any base prefix; the pending error
// is kept aside.  Returns false when there is no number or it overflows.
bool read_number(const char *text, unsigned long *value, const char **end) {
  lumo::saved_error keep;
  *value = lumo_strtoul(text, end, 0);
  return lumo_errno == LUMO_ERR_NONE;
}

// Does the first element of a path (up to its first single '>', each ">>"
// standing for one '>') equal name?
bool path_head_is(const char *path, const char *name) {
  for (const char *p = path, *n = name;; p++, n++) {
    char c = *p;
    if (c == '>' && p[1] == '>')
      p++;
    else if (c == '>')
      c = '\0';
    if (!c)
      return !*n;
    if (*n != c)
      return false;
  }
}

// The text after the first single '>' of a path; none without one.
const char *path_tail(const char *path) {
  for (const char *p = path; *p; p++) {
    if (*p != '>')
      continue;
    if (p[1] != '>')
      return p + 1;
    p++;
  }
  return nullptr;
}

int find_entry(lumo_menu_t menu, const char *name) {
  int i = 0;
  for (lumo_menu_entry_t e = menu->entry_list; e; e = e->next, i++)
    if (path_head_is(name, e->title) || path_head_is(name, e->id))
      return i;
  return -1;
}

// "default" as an index, a title or an id; 0 for anything that names no
// entry.
int default_entry(lumo_menu_t menu) {
  const char *val = lumo_env_get("default");
  if (!val)
    return 0;
  unsigned long n;
  const char *end;
  int index;
  if (read_number(val, &n, &end) && !*end)
    index = n > unsigned(INT_LIMIT) ? -1 : int(n);
  else
    index = find_entry(menu, val);
  return index < 0 || index >= menu->size ? 0 : index;
}

int timeout_style(void) {
  const char *val = lumo_env_get("timeout_style");
  if (val)
    for (int i = 0; i < int(sizeof(timeout_style_names) / sizeof(*timeout_style_names));
         i++)
      if (lumo_strcmp(val, timeout_style_names[i]) == 0)
        return i;
  return LUMO_TIMEOUT_STYLE_MENU;
}

int hotkey_entry(lumo_menu_t menu, int key) {
  int i = 0;
  for (lumo_menu_entry_t e = menu->entry_list; e; e = e->next, i++)
    if (e->hotkey && e->hotkey == uint32_t(key))
      return i;
  return -1;
}

bool tick_due(uint64_t *last) {
  uint64_t now = lumo_get_time_ms();
  if (now - *last < TICK_MS)
    return false;
  *last = now;
  return true;
}

void print_countdown(lumo_term_coordinate *pos, int seconds) {
  lumo_term_restore_pos(pos);
  lumo_printf("%d    ", seconds);
  lumo_refresh();
}

// The timeout of the countdown and hidden styles, with no menu drawn.
// Returns true with the entry to run (automatic when the count ran out),
// false when an interrupt key asked for the menu.
bool wait_undrawn(lumo_menu_t menu, int style, int timeout, int def, int *chosen,
                  bool *automatic) {
  lumo_env_unset("timeout");
  lumo_env_unset("timeout_style");
  lumo_term_coordinate *pos = nullptr;
  bool countdown = style == LUMO_TIMEOUT_STYLE_COUNTDOWN && timeout;
  if (countdown) {
    pos = lumo_term_save_pos();
    print_countdown(pos, timeout);
  }
  bool interrupted = false;
  *chosen = -1;
  uint64_t last = lumo_get_time_ms();
  while (timeout > 0 && *chosen < 0 && !interrupted) {
    if (int key = lumo_getkey_noblock()) {
      *chosen = hotkey_entry(menu, key);
      interrupted = *chosen < 0 && lumo_key_is_interrupt(key);
      continue;
    }
    if (tick_due(&last)) {
      timeout--;
      if (countdown)
        print_countdown(pos, timeout);
    }
  }
  lumo_free(pos);
  if (interrupted)
    return false;
  if (*chosen < 0) {
    *chosen = def;
    *automatic = true;
  }
  return true;
}

// Full screen for the first terminal that has it, with the graphical menu
// when a theme asks for one.  Returns whether the graphical menu runs.
bool start_fullscreen(lumo_menu_t menu, int current, int nested) {
  lumo_term_output_t term = lumo_term_outputs;
  while (term && !term->fullscreen)
    term = term->next;
  if (!term)
    return false;
  bool graphical = false;
  if (lumo_env_get("theme")) {
    if (!lumo_pixmenu_try_hook) {
      lumo_dl_load("pixmenu");
      lumo_print_error();
    }
    lumo_err_t err =
        lumo_pixmenu_try_hook
            ? lumo_pixmenu_try_hook(current, menu, nested)
            : lumo_error(LUMO_ERR_BAD_MODULE, "module `%s' isn't loaded", "pixmenu");
    graphical = err == LUMO_ERR_NONE;
    if (!graphical) {
      lumo_print_error();
      lumo_wait_after_message();
    }
  }
  if (term->fullscreen())
    lumo_print_error();
  return graphical;
}

void start_viewers(lumo_menu_t menu, int current, int nested, int timeout) {
  bool graphical = start_fullscreen(menu, current, nested);
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next) {
    if (graphical && lumo_strcmp(term->name, "pixtty") == 0)
      continue;
    if (lumo_menu_try_text(term, current, menu, nested))
      lumo_print_error();
  }
  for (lumo_menu_viewer *v = lumo_menu_viewers(); v; v = v->next)
    if (timeout > 0)
      v->print_timeout(timeout, v->data);
    else
      v->clear_timeout(v->data);
}

// The highlight after a movement key, or -1 for a key that moves nothing.
int moved(int key, int current, int size) {
  int last = size > 0 ? size - 1 : 0;
  if (key == int(LUMO_TERM_KEY_HOME) || key == ctrl('a'))
    return 0;
  if (key == int(LUMO_TERM_KEY_END) || key == ctrl('e'))
    return last;
  if (key == int(LUMO_TERM_KEY_UP) || key == ctrl('p') || key == '^')
    return current > 0 ? current - 1 : 0;
  if (key == int(LUMO_TERM_KEY_DOWN) || key == ctrl('n') || key == 'v')
    return current < last ? current + 1 : last;
  if (key == int(LUMO_TERM_KEY_PPAGE) || key == ctrl('g'))
    return current < 10 ? 0 : current - 10;
  if (key == int(LUMO_TERM_KEY_NPAGE) || key == ctrl('c'))
    return current + 10 < last ? current + 10 : last;
  return -1;
}

// One display of the menu, until a key or the timeout decides.  Returns
// the entry to run, LEAVE, COMMAND_LINE or EDIT.
int displayed_menu(lumo_menu_t menu, int nested, int *current, int *timeout,
                   bool *automatic) {
  uint64_t last = lumo_get_time_ms();
  for (;;) {
    if (lumo_normal_exit_level)
      return LEAVE;
    if (*timeout > 0 && tick_due(&last)) {
      --*timeout;
      lumo_menu_set_timeout(*timeout);
      for (lumo_menu_viewer *v = lumo_menu_viewers(); v; v = v->next)
        v->print_timeout(*timeout, v->data);
    }
    if (*timeout == 0) {
      lumo_env_unset("timeout");
      *automatic = true;
      return *current;
    }
    int key = lumo_getkey_noblock();
    if (!key)
      continue;
    if (*timeout > 0) {
      lumo_env_unset("timeout");
      lumo_env_unset("fallback");
      for (lumo_menu_viewer *v = lumo_menu_viewers(); v; v = v->next)
        v->clear_timeout(v->data);
      *timeout = -1;
    }
    int to = moved(key, *current, menu->size);
    if (to >= 0) {
      *current = to;
      for (lumo_menu_viewer *v = lumo_menu_viewers(); v; v = v->next)
        v->set_chosen_entry(to, v->data);
      continue;
    }
    switch (key) {
    case '\n':
    case '\r':
    case int(LUMO_TERM_KEY_RIGHT):
    case ctrl('f'):
      return *current;
    case LUMO_TERM_ESC:
      if (nested)
        return LEAVE;
      continue;
    case 'c':
      return COMMAND_LINE;
    case 'e': // the entry editor, which hot keys do not shadow
      return EDIT;
    default: {
      int hot = hotkey_entry(menu, key);
      if (hot >= 0)
        return hot;
    }
    }
  }
}

// Waits for the timeout or shows the menu until an entry is to run.
// Returns its index (automatic when a timeout chose it) or LEAVE.
int choose_entry(lumo_menu_t menu, int nested, bool *automatic) {
  *automatic = false;
  int current = default_entry(menu);
  int timeout = lumo_menu_get_timeout();
  if (timeout < 0)
    lumo_env_unset("timeout_style");
  int style = timeout_style();
  if (style != LUMO_TIMEOUT_STYLE_MENU) {
    int chosen;
    if (wait_undrawn(menu, style, timeout, current, &chosen, automatic))
      return chosen;
    timeout = -1;
  } else if (timeout == 0) {
    lumo_env_unset("timeout");
    *automatic = true;
    return current;
  }
  for (;;) {
    start_viewers(menu, current, nested, timeout);
    int chosen = displayed_menu(menu, nested, &current, &timeout, automatic);
    lumo_menu_fini_viewers();
    if (chosen == EDIT) {
      if (lumo_menu_entry_t entry = lumo_menu_get_entry(menu, current))
        lumo_menu_entry_run(entry);
      continue;
    }
    if (chosen != COMMAND_LINE)
      return chosen;
    lumo_cmdline_run(1, 0);
  }
}

char *copy_var(const char *name) {
  const char *val = lumo_env_get(name);
  return val ? lumo_strdup(val) : nullptr;
}

void restore_var(const char *name, const char *saved) {
  if (saved)
    lumo_env_set(name, saved);
  else
    lumo_env_unset(name);
}

// chosen is the path of titles to the entry, each '>' of a title doubled
// so that the path can be read back as a default.
void set_chosen(const char *old, const char *title) {
  lumo_size_t size = (old ? lumo_strlen(old) + 1 : 0) + 2 * lumo_strlen(title) + 1;
  char *path = static_cast<char *>(lumo_malloc(size));
  if (!path) {
    lumo_print_error();
    return;
  }
  char *out = path;
  if (old) {
    for (const char *p = old; *p; p++)
      *out++ = *p;
    *out++ = '>';
  }
  for (const char *p = title; *p; p++) {
    *out++ = *p;
    if (*p == '>')
      *out++ = '>';
  }
  *out = '\0';
  lumo_env_set("chosen", path);
  lumo_env_export("chosen");
  lumo_free(path);
}

// The rest of a default path is the default inside a submenu.
void descend_default(const char *old) {
  const char *tail = old ? path_tail(old) : nullptr;
  if (tail && *tail)
    lumo_env_set("default", tail);
  else
    lumo_env_unset("default");
}

void run_boot(void) {
  lumo_command_t boot = lumo_command_find("boot");
  if (!boot)
    return;
  unsigned printed = lumo_err_printed_errors;
  char *argv[] = {nullptr};
  if (boot->func(boot, 0, argv))
    lumo_print_error();
  if (lumo_err_printed_errors != printed)
    lumo_wait_after_message();
}

void run_entry(lumo_menu_entry_t entry, bool automatic) {
  if (entry->restricted && lumo_auth_check_authentication(entry->users)) {
    lumo_print_error();
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  unsigned printed = lumo_err_printed_errors;
  char *old_chosen = copy_var("chosen");
  char *old_default = copy_var("default");
  if (entry->submenu && !lumo::menu::open_submenu(automatic)) {
    lumo_print_error();
  } else {
    set_chosen(old_chosen, entry->title);
    descend_default(old_default);
    lumo_script_execute_new_scope(entry->sourcecode, entry->argc, entry->args);
    if (lumo_err_printed_errors != printed)
      lumo_wait_after_message();
    if (lumo_errno == LUMO_ERR_NONE && lumo_loader_is_loaded())
      run_boot();
    if (entry->submenu)
      lumo::menu::close_submenu(automatic);
  }
  restore_var("chosen", old_chosen);
  restore_var("default", old_default);
  lumo_env_unset("timeout");
  lumo_free(old_chosen);
  lumo_free(old_default);
}

// The next index of "fallback", which keeps the indexes after it; false
// when the chain ends.
bool next_fallback(int *index) {
  const char *val = lumo_env_get("fallback");
  if (!val)
    return false;
  unsigned long n;
  const char *end;
  if (!read_number(val, &n, &end)) {
    lumo_env_unset("fallback");
    return false;
  }
  while (lumo_isspace(*end))
    end++;
  char *rest = lumo_strdup(end);
  if (rest)
    lumo_env_set("fallback", rest);
  else
    lumo_env_unset("fallback");
  lumo_free(rest);
  if (n > unsigned(INT_LIMIT))
    return false;
  *index = int(n);
  return true;
}

void boot_automatically(lumo_menu_t menu, lumo_menu_entry_t entry, int autobooted) {
  lumo_printf("  ");
  lumo_printf_("Booting `%s'", entry->title);
  lumo_printf("\n\n");
  run_entry(entry, true);
  int index;
  while (next_fallback(&index)) {
    lumo_print_error();
    entry = lumo_menu_get_entry(menu, index);
    if (!entry)
      break;
    lumo_printf("\n   ");
    lumo_printf_("Falling back to `%s'", entry->title);
    lumo_printf("\n\n");
    lumo_millisleep(FALLBACK_PAUSE_MS);
    run_entry(entry, true);
  }
  if (autobooted)
    return;
  lumo_print_error();
  lumo_printf("\n  ");
  lumo_printf_("Failed to boot both default and fallback entries.\n");
  lumo_wait_after_message();
}

} // namespace

namespace lumo::menu {

bool open_submenu(bool automatic) {
  if (lumo_env_context_open())
    return false;
  auto *menu = static_cast<lumo_menu_t>(lumo_zalloc(sizeof(lumo_menu)));
  if (!menu) {
    lumo_env_context_close();
    return false;
  }
  lumo_env_set_menu(menu);
  if (automatic)
    lumo_env_set("timeout", "0");
  return true;
}

void close_submenu(bool automatic) {
  lumo_menu_t menu = lumo_env_get_menu();
  if (menu && menu->size > 0)
    lumo_show_menu(menu, 1, automatic);
  lumo_env_context_close();
}

} // namespace lumo::menu

namespace {

// A protected menu is left only by the superusers or by an exit of normal
// mode.
bool may_leave(void) {
  lumo_print_error();
  if (lumo_normal_exit_level || !lumo_auth_check_authentication(nullptr))
    return true;
  lumo_print_error();
  lumo_errno = LUMO_ERR_NONE;
  return false;
}

} // namespace

lumo_err_t lumo_show_menu(lumo_menu_t menu, int nested, int autobooted) {
  for (;;) {
    bool automatic;
    int chosen = choose_entry(menu, nested, &automatic);
    lumo_menu_entry_t entry = chosen >= 0 ? lumo_menu_get_entry(menu, chosen) : nullptr;
    if (entry) {
      if (automatic)
        boot_automatically(menu, entry, autobooted);
      else
        run_entry(entry, false);
    }
    if ((!entry || autobooted) && may_leave())
      break;
  }
  return LUMO_ERR_NONE;
}
