/*
 * Keeps doubly linked lists in which prev holds the address of the pointer that leads to the item,
 * be it the head or a neighbour's next. Removal therefore needs no head, and as it nulls both
 * links, removing an item twice is harmless.
 */
#include <lumo/list.h>
#include <lumo/misc.h>

void lumo_list_push(lumo_list_t *head, lumo_list_t item) {
  item->prev = head;
  item->next = *head;
  if (*head)
    (*head)->prev = &item->next;
  *head = item;
}

void lumo_list_remove(lumo_list_t item) {
  if (item->prev)
    *item->prev = item->next;
  if (item->next)
    item->next->prev = item->prev;
  item->next = nullptr;
  item->prev = nullptr;
}

void *lumo_named_list_find(lumo_named_list_t head, const char *name) {
  for (lumo_named_list_t item = head; item; item = item->next)
    if (lumo_strcmp(item->name, name) == 0)
      return item;
  return nullptr;
}
