// The menu model: entries appended by "menuentry" and "submenu", the
// viewers that display the menu and the timeout variable.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/menu.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal.h>

#include "menu_internal.h"

// Keeps the menu as a singly linked list of entries that own copies of their strings, and the
// viewers as a separate list. lumo_normal_add_menu_entry has fill_entry complete a zeroed entry,
// appends it to the menu of the current environment context and counts it; lumo_normal_free_menu
// releases it through free_entry. A failure during filling goes through free_entry too, so a
// half-filled entry must stay valid for it.
lumo_err_t (*lumo_pixmenu_try_hook)(int entry, lumo_menu_t menu, int nested);

namespace {

constinit lumo_menu_viewer *viewers = nullptr;

struct hotkey_name {
  const char *name;
  uint32_t key;
};

constexpr hotkey_name hotkey_names[] = {
    {"backspace", LUMO_TERM_BACKSPACE}, {"tab", LUMO_TERM_TAB},
    {"delete", LUMO_TERM_KEY_DC},       {"insert", LUMO_TERM_KEY_INSERT},
    {"f1", LUMO_TERM_KEY_F1},           {"f2", LUMO_TERM_KEY_F2},
    {"f3", LUMO_TERM_KEY_F3},           {"f4", LUMO_TERM_KEY_F4},
    {"f5", LUMO_TERM_KEY_F5},           {"f6", LUMO_TERM_KEY_F6},
    {"f7", LUMO_TERM_KEY_F7},           {"f8", LUMO_TERM_KEY_F8},
    {"f9", LUMO_TERM_KEY_F9},           {"f10", LUMO_TERM_KEY_F10},
    {"f11", LUMO_TERM_KEY_F11},         {"f12", LUMO_TERM_KEY_F12},
};

// A name in the table gives that key; another name gives its first byte, so "x" gives 0x78 and
// "foo" gives the code of 'f'. The unsigned cast keeps bytes above 0x7f from turning into huge
// codes.
uint32_t hotkey_code(const char *name) {
  if (!name)
    return 0;
  for (const hotkey_name &h : hotkey_names)
    if (lumo_strcmp(h.name, name) == 0)
      return h.key;
  return static_cast<unsigned char>(name[0]);
}

void free_entry(lumo_menu_entry_t entry) {
  lumo_free(entry->title);
  lumo_free(entry->id);
  lumo_free(entry->users);
  if (entry->classes) {
    for (lumo_menu_entry_class *c = entry->classes; c; c = c->next)
      lumo_free(c->name);
    lumo_free(entry->classes);
  }
  lumo_free(entry->sourcecode);
  if (entry->args) {
    for (int i = 0; i < entry->argc; i++)
      lumo_free(entry->args[i]);
    lumo_free(entry->args);
  }
  lumo_free(entry);
}

// The classes as one array linked in order; none for an empty list.
bool copy_classes(lumo_menu_entry_t entry, char **classes) {
  lumo_size_t count = 0;
  while (classes && classes[count])
    count++;
  if (!count)
    return true;
  entry->classes = static_cast<lumo_menu_entry_class *>(
      lumo_calloc(count, sizeof(lumo_menu_entry_class)));
  if (!entry->classes)
    return false;
  for (lumo_size_t i = 0; i < count; i++) {
    entry->classes[i].next = i + 1 < count ? &entry->classes[i + 1] : nullptr;
    entry->classes[i].name = lumo_strdup(classes[i]);
    if (!entry->classes[i].name)
      return false;
  }
  return true;
}

bool copy_args(lumo_menu_entry_t entry, int argc, const char **args) {
  // The extra slot stays null and ends the array. argc is set before the copying so that
  // free_entry visits every argument slot after a failure; those not reached are still null.
  entry->args = static_cast<char **>(lumo_calloc(lumo_size_t(argc) + 1, sizeof(char *)));
  if (!entry->args)
    return false;
  entry->argc = argc;
  for (int i = 0; i < argc; i++) {
    entry->args[i] = lumo_strdup(args[i]);
    if (!entry->args[i])
      return false;
  }
  return true;
}

// A null id falls back on the title. A null users leaves the entry unrestricted, while a string
// sets restricted. The script is prefix followed by sourcecode, so a "setparams" line runs ahead
// of the body.
bool fill_entry(lumo_menu_entry_t entry, int argc, const char **args, char **classes,
                const char *id, const char *users, const char *prefix,
                const char *sourcecode) {
  entry->title = lumo_strdup(args[0]);
  entry->id = lumo_strdup(id ? id : args[0]);
  if (!entry->title || !entry->id)
    return false;
  if (users) {
    entry->restricted = 1;
    entry->users = lumo_strdup(users);
    if (!entry->users)
      return false;
  }
  entry->sourcecode = lumo_xasprintf("%s%s", prefix ? prefix : "", sourcecode);
  return entry->sourcecode && copy_classes(entry, classes) &&
         copy_args(entry, argc, args);
}

// A whole number of seconds that an int holds; the pending error is kept
// aside.
bool read_seconds(const char *text, unsigned long *seconds) {
  lumo::saved_error keep;
  const char *end;
  *seconds = lumo_strtoul(text, &end, 0);
  return lumo_errno == LUMO_ERR_NONE && !*end && *seconds <= 0x7fffffffUL;
}

} // namespace

lumo_err_t lumo_normal_add_menu_entry(int argc, const char **args, char **classes,
                                      const char *id, const char *users,
                                      const char *hotkey, const char *prefix,
                                      const char *sourcecode, int submenu) {
  lumo_menu_t menu = lumo_env_get_menu();
  if (!menu)
    return lumo_error(LUMO_ERR_MENU, "no menu context");
  if (argc < 1)
    return lumo_error(LUMO_ERR_MENU, "menuentry is missing title");

  auto *entry = static_cast<lumo_menu_entry_t>(lumo_zalloc(sizeof(lumo_menu_entry)));
  if (!entry)
    return lumo_errno;
  if (!fill_entry(entry, argc, args, classes, id, users, prefix, sourcecode)) {
    free_entry(entry);
    return lumo_errno;
  }
  entry->hotkey = hotkey_code(hotkey);
  entry->submenu = submenu;

  lumo_menu_entry_t *tail = menu->last ? &menu->last->next : &menu->entry_list;
  while (*tail)
    tail = &(*tail)->next;
  *tail = entry;
  menu->last = entry;
  menu->size++;
  return LUMO_ERR_NONE;
}

// Entries are only ever appended, so the cursor stays at its index; a
// lookup before it walks from the first entry.
lumo_menu_entry_t lumo_menu_get_entry(lumo_menu_t menu, int no) {
  if (no < 0)
    return nullptr;
  lumo_menu_entry_t entry = menu->entry_list;
  int index = 0;
  if (menu->cursor && menu->cursor_index <= no) {
    entry = menu->cursor;
    index = menu->cursor_index;
  }
  for (; entry && index < no; index++)
    entry = entry->next;
  if (entry) {
    menu->cursor = entry;
    menu->cursor_index = index;
  }
  return entry;
}

int lumo_menu_get_timeout(void) {
  const char *val = lumo_env_get("timeout");
  if (!val)
    return -1;
  unsigned long seconds;
  if (!read_seconds(val, &seconds)) {
    lumo_env_unset("timeout");
    return -1;
  }
  return int(seconds);
}

void lumo_menu_set_timeout(int timeout) {
  // Zero and negative values leave the variable as it was.
  if (timeout <= 0)
    return;
  char buf[16];
  lumo_snprintf(buf, sizeof(buf), "%d", timeout);
  lumo_env_set("timeout", buf);
}

// Links the viewer at the head, so the newest comes first. The list takes ownership:
// lumo_menu_fini_viewers releases it with lumo_free.
void lumo_menu_register_viewer(struct lumo_menu_viewer *viewer) {
  viewer->next = viewers;
  viewers = viewer;
}

void lumo_normal_free_menu(lumo_menu_t menu) {
  while (lumo_menu_entry_t entry = menu->entry_list) {
    menu->entry_list = entry->next;
    free_entry(entry);
  }
  // The environment must not keep pointing at a menu that is about to be freed.
  if (lumo_env_get_menu() == menu)
    lumo_env_unset_menu();
  lumo_free(menu);
}

lumo_menu_viewer *lumo_menu_viewers(void) { return viewers; }

void lumo_menu_fini_viewers(void) {
  while (lumo_menu_viewer *viewer = viewers) {
    viewers = viewer->next;
    viewer->fini(viewer->data);
    lumo_free(viewer);
  }
}
