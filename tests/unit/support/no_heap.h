// Makes every allocation fail while in scope: the heap has no regions and
// nothing can be released.  Blocks allocated before must be freed after.
#ifndef LUMO_TESTS_SUPPORT_NO_HEAP_H
#define LUMO_TESTS_SUPPORT_NO_HEAP_H 1

#include <lumo/mm.h>

class NoHeap {
public:
  NoHeap() : base_(lumo_mm_base), release_(lumo_mm_release_hook) {
    lumo_mm_base = nullptr;
    lumo_mm_release_hook = nullptr;
  }
  ~NoHeap() {
    lumo_mm_base = base_;
    lumo_mm_release_hook = release_;
  }
  NoHeap(const NoHeap &) = delete;
  NoHeap &operator=(const NoHeap &) = delete;

private:
  lumo_mm_region *base_;
  void (*release_)(void);
};

#endif
