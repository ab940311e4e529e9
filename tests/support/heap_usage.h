// Bytes in the free blocks of the lumo heap, walking every region's free
// ring.  The heap is not the C library's, so leak checkers do not see it: a
// test compares this figure before and after the code under test, which
// matches only when every block allocated in between was released.
#ifndef LUMO_TESTS_SUPPORT_HEAP_USAGE_H
#define LUMO_TESTS_SUPPORT_HEAP_USAGE_H 1

#include <lumo/mm.h>

#include <stddef.h>

inline size_t lumo_test_heap_free_bytes(void) {
  size_t total = 0;
  for (lumo_mm_region *r = lumo_mm_base; r; r = r->next) {
    lumo_mm_header *first = r->first;
    if (!first || first->magic != LUMO_MM_FREE_MAGIC)
      continue;
    lumo_mm_header *p = first;
    do {
      total += size_t(p->size) * LUMO_MM_ALIGN;
      p = p->next;
    } while (p != first);
  }
  return total;
}

#endif
