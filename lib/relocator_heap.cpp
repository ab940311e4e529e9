// Cutting current buffers out of the heap and giving them back.  The
// layout is the heap's own (kern/mm.cpp): a region header cell, then blocks
// of 16-byte cells tiling the data area; the free blocks form a ring in
// descending address order that wraps once from the lowest to the highest,
// and the region's first pointer names a ring entry, or an allocated block
// when the ring is empty.
#include <lumo/err.h>
#include <lumo/safemath.h>

#include "relocator_internal.h"

namespace reloc {

pending_stretch *pending_stretches;

namespace {

constexpr uintptr_t cell = LUMO_MM_ALIGN;

// The first pointer of a region whose last free block went into a buffer:
// an allocated header outside every region.  The heap reads it as "no free
// block" and replaces it with the first block freed into the region, which
// at the latest is the buffer's memory coming back.
alignas(LUMO_MM_ALIGN) constinit lumo_mm_header no_free_block = {nullptr, 0,
                                                                 LUMO_MM_ALLOC_MAGIC, 0};

uintptr_t align_cell(uintptr_t x) { return lumo::align_up(x, cell); }

uintptr_t block_end(const lumo_mm_header *b) { return (uintptr_t)b + b->size * cell; }

uintptr_t region_first_byte(const lumo_mm_region *r) {
  return (uintptr_t)r - r->pre_size;
}

lumo_mm_header *ring_predecessor(lumo_mm_header *block) {
  lumo_mm_header *q = block;
  while (q->next != block)
    q = q->next;
  return q;
}

// Moves the region at *link down so that its first byte is start; the
// cells it passes become a block freed into its ring.
void grow_down(lumo_mm_region **link, uintptr_t start) {
  lumo_mm_region old = **link;
  uintptr_t to = align_cell(start);
  uintptr_t distance = (uintptr_t)*link - to;
  auto *r = reinterpret_cast<lumo_mm_region *>(to);
  r->first = old.first;
  r->next = old.next;
  r->pre_size = to - start;
  r->size = old.size + distance;
  *link = r;
  if (distance == 0)
    return;
  auto *b = reinterpret_cast<lumo_mm_header *>(r + 1);
  b->size = distance / cell;
  b->magic = LUMO_MM_ALLOC_MAGIC;
  lumo_free(b + 1);
}

lumo_mm_region **region_starting_at(uintptr_t addr) {
  for (lumo_mm_region **link = &lumo_mm_base; *link; link = &(*link)->next)
    if (region_first_byte(*link) == addr)
      return link;
  return nullptr;
}

} // namespace

void heap_cut_block(lumo_mm_region *r, lumo_mm_header *b, uintptr_t start,
                    uintptr_t end) {
  uintptr_t base = (uintptr_t)b;
  uintptr_t old_end = block_end(b);
  lumo_mm_header *pred = ring_predecessor(b);
  lumo_mm_header *next = b->next;

  bool keep_low = start >= base + cell;
  if (keep_low)
    b->size = (start - base) / cell;
  lumo_mm_header *high = nullptr;
  uintptr_t high_at = align_cell(end);
  if (high_at + cell <= old_end) {
    high = reinterpret_cast<lumo_mm_header *>(high_at);
    high->magic = LUMO_MM_FREE_MAGIC;
    high->size = (old_end - high_at) / cell;
  }

  if (pred == b) {
    // b was alone in the ring.
    if (keep_low && high) {
      high->next = b;
      b->next = high;
    } else if (keep_low) {
      b->next = b;
    } else if (high) {
      high->next = high;
    }
    if (!keep_low)
      r->first = high ? high : &no_free_block;
    lumo_mm_reindex();
    return;
  }

  // In b's place: the part above the buffer, then the part below.
  lumo_mm_header *rest = next;
  if (keep_low) {
    b->next = rest;
    rest = b;
  }
  if (high) {
    high->next = rest;
    rest = high;
  }
  pred->next = rest;
  if (r->first == b && !keep_low)
    r->first = high ? high : pred;
  lumo_mm_reindex();
}

void heap_cut_region_start(lumo_mm_region **list, lumo_mm_region *r, uintptr_t end) {
  lumo_mm_region **link = list;
  while (*link != r)
    link = &(*link)->next;

  auto *b = reinterpret_cast<lumo_mm_header *>(r + 1);
  uintptr_t old_end = block_end(b);
  lumo_mm_header *pred = ring_predecessor(b);
  lumo_mm_header *next = b->next;
  lumo_mm_region old = *r;

  // Header and block may land on the old ones: everything was read above,
  // and the block is written before the header that may cover b.
  uintptr_t to = align_cell(end);
  auto *moved = reinterpret_cast<lumo_mm_region *>(to);
  auto *block = reinterpret_cast<lumo_mm_header *>(moved + 1);
  block->size = (old_end - (uintptr_t)block) / cell;
  block->magic = LUMO_MM_FREE_MAGIC;
  if (pred == b) {
    block->next = block;
  } else {
    block->next = next;
    pred->next = block;
  }
  moved->first = old.first == b ? block : old.first;
  moved->next = old.next;
  moved->size = old.size - (to - (uintptr_t)r);
  moved->pre_size = to - end;
  *link = moved;
  lumo_mm_reindex();

  lumo_mm_header *q = moved->first;
  do {
    if ((uintptr_t)q < (uintptr_t)(moved + 1))
      lumo_fatal("Failed to adjust memory region: %p, %p, %p, %p, %p", (void *)r,
                 (void *)moved, (void *)moved->first, (void *)q, (void *)(moved + 1));
    q = q->next;
  } while (q != moved->first);
}

void heap_release_block(uintptr_t start, uintptr_t end) {
  auto *h = reinterpret_cast<lumo_mm_header *>(start & ~(cell - 1));
  h->size = (align_cell(end) - (uintptr_t)h) / cell;
  h->magic = LUMO_MM_ALLOC_MAGIC;
  lumo_free(h + 1);
}

// A stretch [start, end) cut from the start of a region rejoins it when the
// region begins at end; otherwise another cut above it is still held, and
// it waits in record until that one comes back.  Only a stretch released
// right after its own cut has no record, and its region begins at end.
void heap_release_region_start(uintptr_t start, uintptr_t end, pending_stretch *record) {
  lumo_mm_region **link = region_starting_at(end);
  if (!link) {
    record->start = start;
    record->end = end;
    record->next = pending_stretches;
    pending_stretches = record;
    return;
  }
  lumo_free(record);
  grow_down(link, start);

  for (pending_stretch **p = &pending_stretches; *p;) {
    pending_stretch *s = *p;
    if (s->end != region_first_byte(*link)) {
      p = &s->next;
      continue;
    }
    *p = s->next;
    uintptr_t below = s->start;
    lumo_free(s);
    grow_down(link, below);
    p = &pending_stretches;
  }
}

} // namespace reloc

void lumo_mm_check_real(const char *file, int line) {
  for (lumo_mm_region *r = lumo_mm_base; r; r = r->next) {
    if (r->first->magic == LUMO_MM_ALLOC_MAGIC)
      continue;
    uintptr_t data = (uintptr_t)(r + 1);
    lumo_mm_header *q = r->first;
    do {
      if ((uintptr_t)q < data || (uintptr_t)q >= data + r->size)
        lumo_fatal("%s:%d: out of range pointer: %p\n", file, line, (void *)q);
      if (q->magic != LUMO_MM_FREE_MAGIC)
        lumo_fatal("%s:%d free magic broken at %p (0x%x)\n", file, line, (void *)q,
                   q->magic);
      q = q->next;
    } while (q != r->first);
  }
}
