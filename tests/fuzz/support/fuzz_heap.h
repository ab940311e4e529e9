/* The heap of a fuzzer: one 16 MiB static region. */
#ifndef LUMO_TESTS_FUZZ_HEAP_H
#define LUMO_TESTS_FUZZ_HEAP_H 1

#define LUMO_FUZZ_HEAP_SIZE (16U << 20)

/* Adds the region on the first call; later calls do nothing. */
void lumo_fuzz_heap_init(void);

#endif
