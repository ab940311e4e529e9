/*
 * Gives the lumo heap one static buffer, once per process, and counts the free bytes over all heap
 * regions.
 */
#include "support/fuzz_heap.h"

#include <lumo/mm.h>

#include "tests/support/heap_usage.h"

alignas(4096) static unsigned char heap_buffer[LUMO_FUZZ_HEAP_SIZE];

void lumo_fuzz_heap_init(void) {
  static bool done;
  if (done)
    return;
  done = true;
  lumo_mm_add_region((uintptr_t)heap_buffer, sizeof(heap_buffer));
}

size_t lumo_fuzz_heap_free_bytes(void) { return lumo_test_heap_free_bytes(); }
