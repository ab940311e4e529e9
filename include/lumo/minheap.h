// A binary heap of fixed-size elements stored by value, ordered by the
// caller's comparison (the minheap plug-in).
#ifndef LUMO_MINHEAP_H
#define LUMO_MINHEAP_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

// > 0 when a belongs nearer the top than b.
typedef int (*lumo_minheap_cmp_t)(const void *a, const void *b);

// Every element compares <= 0 with its parent; the children of i are
// 2i + 1 and 2i + 2.
struct lumo_minheap {
  lumo_size_t elsize;
  lumo_size_t allocated;
  lumo_size_t used;
  lumo_minheap_cmp_t cmp;
  uint8_t *els;
};

LUMO_EXPORT struct lumo_minheap *lumo_minheap_new(lumo_size_t elsize,
                                                  lumo_minheap_cmp_t cmp);
LUMO_EXPORT void lumo_minheap_destroy(struct lumo_minheap *heap);
// The top element, or null when the heap is empty.
LUMO_EXPORT void *lumo_minheap_top(struct lumo_minheap *heap);
LUMO_EXPORT lumo_err_t lumo_minheap_push(struct lumo_minheap *heap, const void *element);
// Removes the top element; the heap must not be empty.
LUMO_EXPORT void lumo_minheap_pop(struct lumo_minheap *heap);

LUMO_END_DECLS

#endif
