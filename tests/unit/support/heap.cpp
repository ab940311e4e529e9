/*
 * Maps one anonymous region and hands it to the allocator before the tests run, through a global
 * test environment.
 */
#include "support/heap.h"

#include <gtest/gtest.h>
#include <lumo/mm.h>

#include <sys/mman.h>

#include <cstdlib>

// Executable, because tests load real plug-ins into the heap and run them.
void lumo_test_heap_init(void) {
  // A second region must not be added when a direct call and SetUp both get here.
  static bool done;
  if (done)
    return;
  done = true;
  void *heap = mmap(nullptr, LUMO_TEST_HEAP_SIZE, PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (heap == MAP_FAILED)
    std::abort();
  lumo_mm_add_region((uintptr_t)heap, LUMO_TEST_HEAP_SIZE);
}

namespace {

class HeapEnvironment : public ::testing::Environment {
public:
  void SetUp() override { lumo_test_heap_init(); }
};

::testing::Environment *const heap_environment =
    ::testing::AddGlobalTestEnvironment(new HeapEnvironment);

} // namespace
