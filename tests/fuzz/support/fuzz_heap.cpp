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
