#include "support/fuzz_heap.h"

#include <lumo/mm.h>

alignas(4096) static unsigned char heap_buffer[LUMO_FUZZ_HEAP_SIZE];

void lumo_fuzz_heap_init(void) {
  static bool done;
  if (done)
    return;
  done = true;
  lumo_mm_add_region((uintptr_t)heap_buffer, sizeof(heap_buffer));
}

size_t lumo_fuzz_heap_free_bytes(void) {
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
