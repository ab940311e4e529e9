// The heap's allocator as it was before free blocks were indexed: every
// free walks its region's ring from the search start to the block's place.
// Kept only so that the heap benchmark measures against it in the same
// run; it runs on its own region list, apart from the kernel's heap.
#ifndef LUMO_BENCH_HEAP_BASELINE_H
#define LUMO_BENCH_HEAP_BASELINE_H 1

#include <lumo/mm.h>

namespace baseline {

extern lumo_mm_region *regions;

void add_region(uintptr_t addr, lumo_size_t size);
void *malloc(lumo_size_t size);
void free(void *ptr);

} // namespace baseline

#endif
