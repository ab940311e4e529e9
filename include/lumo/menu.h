// The boot menu: entries defined by "menuentry" and "submenu", the viewers
// that draw it, and running the chosen entry.
#ifndef LUMO_MENU_H
#define LUMO_MENU_H 1

#include <lumo/term.h>
#include <lumo/types.h>

struct lumo_menu_entry_class {
  char *name;
  struct lumo_menu_entry_class *next;
};

// Every string is owned by the entry.
struct lumo_menu_entry {
  char *title;
  char *id;       // --id, or a copy of the title
  int restricted; // a user list was given, an empty one included
  char *users;    // comma-separated names allowed to run it, or none
  struct lumo_menu_entry_class *classes; // one array, linked in order
  char *sourcecode;                      // the script that runs the entry
  int argc;
  char **args;     // argc copies and a terminating null; args[0] is the title
  uint32_t hotkey; // key code that runs the entry at once, 0 for none
  int submenu;
  struct lumo_menu_entry *next;
};
typedef struct lumo_menu_entry *lumo_menu_entry_t;

struct lumo_menu {
  int size;
  lumo_menu_entry_t entry_list; // definition order
  // Kept by the menu code, zero in a new menu: the last entry appended,
  // where the next append starts looking for the end, and the entry of
  // the last lookup by index with that index, where a later index starts.
  lumo_menu_entry_t last;
  lumo_menu_entry_t cursor;
  int cursor_index;
};
typedef struct lumo_menu *lumo_menu_t;

// One display of the menu; every operation gets the viewer's data.
struct lumo_menu_viewer {
  struct lumo_menu_viewer *next;
  void *data;
  void (*set_chosen_entry)(int entry, void *data);
  void (*print_timeout)(int timeout, void *data);
  void (*clear_timeout)(void *data);
  void (*fini)(void *data);
};

enum lumo_timeout_style {
  LUMO_TIMEOUT_STYLE_MENU = 0,
  LUMO_TIMEOUT_STYLE_COUNTDOWN = 1,
  LUMO_TIMEOUT_STYLE_HIDDEN = 2,
};

// Page layout of the text menu in character cells; shared with the entry
// editor.
struct lumo_menu_page {
  int rows;  // entry rows inside the box
  int top;   // row of the first entry
  int left;  // column where entry text starts
  int width; // columns available to an entry
  int countdown_row;
  int countdown_lines;
  int boxed;     // 1 when the box is drawn
  int right_gap; // columns right of the entry area
};

LUMO_BEGIN_DECLS

// Appends an entry to the menu of the current variable context.
LUMO_EXPORT lumo_err_t lumo_normal_add_menu_entry(int argc, const char **args,
                                                  char **classes, const char *id,
                                                  const char *users, const char *hotkey,
                                                  const char *prefix,
                                                  const char *sourcecode, int submenu);
LUMO_EXPORT lumo_err_t lumo_show_menu(lumo_menu_t menu, int nested, int autobooted);
LUMO_EXPORT lumo_menu_entry_t lumo_menu_get_entry(lumo_menu_t menu, int no);
// "timeout" as a number; -1 when unset or unparsable.
LUMO_EXPORT int lumo_menu_get_timeout(void);
LUMO_EXPORT void lumo_menu_set_timeout(int timeout);
LUMO_EXPORT void lumo_menu_register_viewer(struct lumo_menu_viewer *viewer);
// Releases the menu and empties the current context's menu slot.
LUMO_EXPORT void lumo_normal_free_menu(lumo_menu_t menu);

// Filled by a graphical menu plug-in; 0 means it took over the display.
LUMO_EXPORT extern lumo_err_t (*lumo_pixmenu_try_hook)(int entry, lumo_menu_t menu,
                                                       int nested);

// The text viewer on one terminal.
LUMO_EXPORT lumo_err_t lumo_menu_try_text(lumo_term_output_t term, int entry,
                                          lumo_menu_t menu, int nested);
// Draws the menu on the terminal and returns its viewer, not yet
// registered; none when memory is short.
struct lumo_menu_viewer *lumo_menu_text_viewer_new(lumo_term_output_t term, int entry,
                                                   lumo_menu_t menu, int nested);
// Lays out, clears and draws the frame of a menu or editor page.
LUMO_EXPORT void lumo_menu_init_page(int nested, int edit, struct lumo_menu_page *geo,
                                     lumo_term_output_t term);

// The entry editor on a copy of the entry's script; returns when the user
// leaves it.  The entry is not changed.
void lumo_menu_entry_run(lumo_menu_entry_t entry);

// Register and unregister "menuentry" and "submenu".
void lumo_menu_commands_init(void);
void lumo_menu_commands_fini(void);

LUMO_END_DECLS

#endif
