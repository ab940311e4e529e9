// The heap a host tool gives the loader code it links: one anonymous
// mapping added as the only region.
#ifndef LUMO_TOOLS_HOST_HEAP_H
#define LUMO_TOOLS_HOST_HEAP_H

#include <lumo/mm.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>

namespace lumo_tools {

constexpr lumo_size_t heap_size = 64U << 20;

// False, said on stderr, when the mapping fails.  An executable heap is
// for plug-ins that run from it.
inline bool add_heap(const char *tool, bool executable = false) {
  const int prot = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
  void *heap = mmap(nullptr, heap_size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (heap == MAP_FAILED) {
    std::fprintf(stderr, "%s: mmap: %s\n", tool, std::strerror(errno));
    return false;
  }
  lumo_mm_add_region(uintptr_t(heap), heap_size);
  return true;
}

} // namespace lumo_tools

#endif
