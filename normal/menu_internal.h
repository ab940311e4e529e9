// Inside the menu code: the viewers of the menu being displayed, and the
// context of a submenu, shared by menu entries and the entry editor.
#ifndef LUMO_NORMAL_MENU_INTERNAL_H
#define LUMO_NORMAL_MENU_INTERNAL_H 1

#include <lumo/menu.h>

LUMO_BEGIN_DECLS

// The registered viewers, newest first.
struct lumo_menu_viewer *lumo_menu_viewers(void);
// Finishes every viewer and releases its record.
void lumo_menu_fini_viewers(void);

LUMO_END_DECLS

namespace lumo::menu {

// A submenu runs in a context of its own with an empty menu; one chosen
// automatically gets a timeout of 0.  False, with the error set, when the
// context cannot be had.
bool open_submenu(bool automatic);
// Shows the submenu when it has entries (autobooted when automatic) and
// closes its context, which releases the menu.
void close_submenu(bool automatic);

} // namespace lumo::menu

#endif
