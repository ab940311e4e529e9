// Every unit-test binary gets a heap: a global test environment adds one
// 64 MiB region from a static buffer to lumo_mm_base before any test runs.
// Tests that need a heap of their own build their own region list while a
// NoHeap (support/no_heap.h) keeps the shared one aside.
#ifndef LUMO_TESTS_SUPPORT_HEAP_H
#define LUMO_TESTS_SUPPORT_HEAP_H 1

#define LUMO_TEST_HEAP_SIZE (64U << 20)

// Adds the shared region; later calls do nothing.
void lumo_test_heap_init(void);

#endif
