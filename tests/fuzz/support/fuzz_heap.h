// The heap of a fuzzer: one 16 MiB static region.
#ifndef LUMO_TESTS_FUZZ_HEAP_H
#define LUMO_TESTS_FUZZ_HEAP_H 1

#include <stddef.h>

#define LUMO_FUZZ_HEAP_SIZE (16U << 20)

// Adds the region on the first call; later calls do nothing.
void lumo_fuzz_heap_init(void);

// Bytes in the free blocks of every heap region.  A target that compares it
// before and after one input finds blocks the code under test lost.
size_t lumo_fuzz_heap_free_bytes(void);

#endif
