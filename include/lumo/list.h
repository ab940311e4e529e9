// Intrusive lists: every record starts with next and prev-slot links.
#ifndef LUMO_LIST_H
#define LUMO_LIST_H 1

#include <lumo/types.h>

/* Links records through fields at their own start, so a list needs no separate nodes. The C
   functions work on the bare link layout, and the templates cast typed heads and items to it. The
   casts check nothing, so a record must begin with next and prev in that order. */
LUMO_BEGIN_DECLS

struct lumo_list {
  struct lumo_list *next;
  /* Address of the pointer leading here, so lumo_list_remove needs no list head. */
  struct lumo_list **prev;
};
typedef struct lumo_list *lumo_list_t;

struct lumo_named_list {
  struct lumo_named_list *next;
  struct lumo_named_list **prev;
  char *name;
};
typedef struct lumo_named_list *lumo_named_list_t;

void lumo_list_push(lumo_list_t *head, lumo_list_t item);
void lumo_list_remove(lumo_list_t item);
void *lumo_named_list_find(lumo_named_list_t head, const char *name);

LUMO_END_DECLS

#ifdef __cplusplus
// Typed views over records that begin with the list links.
template <typename T> inline lumo_list_t *lumo_as_list_head(T **head) {
  return reinterpret_cast<lumo_list_t *>(head);
}
template <typename T> inline lumo_list_t lumo_as_list(T *item) {
  return reinterpret_cast<lumo_list_t>(item);
}
template <typename T> inline void lumo_list_push_item(T **head, T *item) {
  lumo_list_push(lumo_as_list_head(head), lumo_as_list(item));
}
template <typename T> inline void lumo_list_remove_item(T *item) {
  lumo_list_remove(lumo_as_list(item));
}
/* Also needs name as the third field, as in lumo_fs. */
template <typename T> inline T *lumo_named_list_find_item(T *head, const char *name) {
  return static_cast<T *>(
      lumo_named_list_find(reinterpret_cast<lumo_named_list_t>(head), name));
}
#endif

#endif
