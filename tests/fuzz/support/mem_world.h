// The memory disk md0 and a memory file system "fuzzfs" over it, made once
// per fuzzer with the fuzzer's heap; each target puts its own files in.
// For the targets built with the unit tests' memory disk and file system.
#ifndef LUMO_TESTS_FUZZ_MEM_WORLD_H
#define LUMO_TESTS_FUZZ_MEM_WORLD_H 1

#include <stdint.h>

#include <vector>

#include "support/fuzz_heap.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"

struct lumo_fuzz_world {
  MemDiskDriver disks;
  MemFs fs{"fuzzfs"};
};

// Never freed: the file system stays registered for the process.
inline lumo_fuzz_world &lumo_fuzz_mem_world() {
  static lumo_fuzz_world *w = [] {
    lumo_fuzz_heap_init();
    auto *made = new lumo_fuzz_world;
    made->disks.add("md0", std::vector<uint8_t>(8 * 512));
    made->fs.register_fs();
    return made;
  }();
  return *w;
}

#endif
