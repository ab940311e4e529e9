// The allocator before free blocks were indexed (see heap_baseline.h): the
// same layout and block choices as kern/mm.cpp, with the ring walk in
// free.  Alignment, reallocation and region merging are left out; the
// benchmark does not use them.
#include "heap_baseline.h"

#include <lumo/err.h>

namespace baseline {

lumo_mm_region *regions;

namespace {

using header = lumo_mm_header;

lumo_size_t cells_for(lumo_size_t size) {
  return size / LUMO_MM_ALIGN + (size % LUMO_MM_ALIGN != 0) + 1;
}

void lookup_block(void *ptr, header **block, lumo_mm_region **region) {
  uintptr_t addr = (uintptr_t)ptr;
  if (addr % LUMO_MM_ALIGN)
    lumo_fatal("unaligned pointer %p", ptr);
  lumo_mm_region *r;
  for (r = regions; r; r = r->next) {
    uintptr_t data = (uintptr_t)(r + 1);
    if (data < addr && addr <= data + r->size)
      break;
  }
  if (!r)
    lumo_fatal("out of range pointer %p", ptr);
  header *p = (header *)ptr - 1;
  if (p->magic != LUMO_MM_ALLOC_MAGIC)
    lumo_fatal("alloc magic is broken at %p: %lx", (void *)p, (unsigned long)p->magic);
  *block = p;
  *region = r;
}

// Only the alignment of one cell, which the benchmark asks for.
void *region_alloc(lumo_mm_region *r, lumo_size_t n) {
  header *p = r->first;
  if (p->magic == LUMO_MM_ALLOC_MAGIC)
    return nullptr;
  header *prev = p;
  header *q = p->next;
  for (;;) {
    if (q->magic != LUMO_MM_FREE_MAGIC)
      lumo_fatal("free magic is broken at %p: 0x%x", (void *)q, q->magic);
    if (q->size >= n) {
      header *block;
      if (q->size == n) {
        prev->next = q->next;
        block = q;
      } else {
        q->size -= n;
        block = q + q->size;
      }
      block->magic = LUMO_MM_ALLOC_MAGIC;
      block->size = n;
      if (n < 0x8000 / LUMO_MM_ALIGN || block == r->first)
        r->first = prev;
      return block + 1;
    }
    if (q == p)
      return nullptr;
    prev = q;
    q = q->next;
  }
}

} // namespace

void add_region(uintptr_t addr, lumo_size_t size) {
  auto *r =
      (lumo_mm_region *)((addr + LUMO_MM_ALIGN - 1) & ~uintptr_t(LUMO_MM_ALIGN - 1));
  r->pre_size = (uintptr_t)r - addr;
  r->size = (size - r->pre_size - LUMO_MM_ALIGN) & ~(lumo_size_t)(LUMO_MM_ALIGN - 1);
  auto *block = (header *)(r + 1);
  block->next = block;
  block->size = r->size / LUMO_MM_ALIGN;
  block->magic = LUMO_MM_FREE_MAGIC;
  r->first = block;
  r->next = regions;
  regions = r;
}

void *malloc(lumo_size_t size) {
  lumo_size_t n = cells_for(size);
  for (lumo_mm_region *r = regions; r; r = r->next)
    if (void *ptr = region_alloc(r, n))
      return ptr;
  return nullptr;
}

void free(void *ptr) {
  if (!ptr)
    return;
  header *b;
  lumo_mm_region *r;
  lookup_block(ptr, &b, &r);

  if (r->first->magic == LUMO_MM_ALLOC_MAGIC) {
    b->magic = LUMO_MM_FREE_MAGIC;
    b->next = b;
    r->first = b;
    return;
  }

  header *s = r->first;
  header *q = s->next;
  for (;;) {
    if (q->magic != LUMO_MM_FREE_MAGIC)
      lumo_fatal("free magic is broken at %p: 0x%x", (void *)q, q->magic);
    if (q > b && b > q->next)
      break;
    if (q <= q->next && (b > q->next || b < q))
      break;
    s = q;
    q = s->next;
  }

  b->magic = LUMO_MM_FREE_MAGIC;
  b->next = q->next;
  q->next = b;

  if (b->next + b->next->size == b) {
    b->magic = 0;
    b->next->size += b->size;
    q->next = b->next;
    b = q->next;
  }

  r->first = q;
  if (b + b->size == q) {
    b->size += q->size;
    q->magic = 0;
    if (s == q)
      s = b;
    s->next = b;
    r->first = s;
  }
}

} // namespace baseline
