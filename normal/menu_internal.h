/* Inside the menu code: the viewers of the menu being displayed. */
#ifndef LUMO_NORMAL_MENU_INTERNAL_H
#define LUMO_NORMAL_MENU_INTERNAL_H 1

#include <lumo/menu.h>

LUMO_BEGIN_DECLS

/* The registered viewers, newest first. */
struct lumo_menu_viewer *lumo_menu_viewers(void);
/* Finishes every viewer and releases its record. */
void lumo_menu_fini_viewers(void);

LUMO_END_DECLS

#endif
