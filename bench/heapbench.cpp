// Allocating and freeing 100 000 small blocks in random order with the
// kernel's heap (kern/mm.cpp, host build without sanitizers) beside the
// allocator it replaced (heap_baseline.cpp), in the same run, on regions
// of the same size, with the same sizes and the same order.
//
//   lumo-bench-heap [BLOCKS]
//
// All blocks are allocated first, so that the ring grows long while most
// of them are still held, and then freed in a shuffled order; the figures
// are nanoseconds per block, best of a few passes.
#include "heap_baseline.h"
#include "image_disk.h"

#include <lumo/mm.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr size_t ARENA_SIZE = 64u << 20;
constexpr int PASSES = 3;

struct allocator {
  const char *name;
  void (*add_region)(uintptr_t, lumo_size_t);
  void *(*malloc)(lumo_size_t);
  void (*free)(void *);
  lumo_mm_region **list;
};

void kernel_add(uintptr_t addr, lumo_size_t size) { lumo_mm_add_region(addr, size); }
void *kernel_malloc(lumo_size_t size) { return lumo_malloc(size); }
void kernel_free(void *p) { lumo_free(p); }

const allocator allocators[] = {
    {"baseline (ring walk)", baseline::add_region, baseline::malloc, baseline::free,
     &baseline::regions},
    {"kernel heap (indexed)", kernel_add, kernel_malloc, kernel_free, &lumo_mm_base},
};

struct figures {
  double alloc_ns, free_ns;
};

// One pass on a fresh region over arena; false when the heap is not whole
// afterwards or an allocation failed.
bool pass(const allocator &a, void *arena, const std::vector<lumo_size_t> &sizes,
          const std::vector<size_t> &order, figures *f) {
  *a.list = nullptr;
  a.add_region(uintptr_t(arena), ARENA_SIZE);
  std::vector<void *> blocks(sizes.size());
  double start = bench_now();
  for (size_t i = 0; i < sizes.size(); i++)
    if (!(blocks[i] = a.malloc(sizes[i])))
      return false;
  double allocated = bench_now();
  for (size_t i : order)
    a.free(blocks[i]);
  double freed = bench_now();
  f->alloc_ns = (allocated - start) * 1e9 / double(sizes.size());
  f->free_ns = (freed - allocated) * 1e9 / double(sizes.size());
  lumo_mm_region *r = *a.list;
  auto *first = reinterpret_cast<lumo_mm_header *>(r + 1);
  return r->first == first && first->size == r->size / LUMO_MM_ALIGN;
}

} // namespace

int main(int argc, char **argv) {
  size_t count = argc > 1 ? strtoul(argv[1], nullptr, 0) : 100000;
  std::mt19937 rng(20270102);
  std::vector<lumo_size_t> sizes(count);
  for (lumo_size_t &s : sizes)
    s = 1 + rng() % 256;
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; i++)
    order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);

  void *arena = mmap(nullptr, ARENA_SIZE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (arena == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  std::printf("%zu blocks of 1 to 256 bytes, allocated, then freed in random order;\n"
              "ns per block, best of %d passes\n\n",
              count, PASSES);
  std::printf("%-24s %12s %12s\n", "", "allocate", "free");
  figures best[2];
  for (int k = 0; k < 2; k++) {
    const allocator &a = allocators[k];
    best[k] = {1e30, 1e30};
    for (int p = 0; p < PASSES; p++) {
      figures f;
      if (!pass(a, arena, sizes, order, &f)) {
        std::fprintf(stderr, "%s: the heap went wrong\n", a.name);
        return 1;
      }
      best[k].alloc_ns = std::min(best[k].alloc_ns, f.alloc_ns);
      best[k].free_ns = std::min(best[k].free_ns, f.free_ns);
    }
    std::printf("%-24s %12.1f %12.1f\n", a.name, best[k].alloc_ns, best[k].free_ns);
  }
  std::printf("\nfree: %.1f times faster than the baseline\n",
              best[0].free_ns / best[1].free_ns);
  lumo_mm_base = nullptr;
  return 0;
}
