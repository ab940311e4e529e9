// Memory the relocator took from the firmware: page ranges (extra blocks)
// and partly used pages (leftovers), and giving every kind of subchunk
// back to where it came from.
#include <lumo/misc.h>

#include "relocator_internal.h"

namespace reloc {

extra_block *extra_blocks;
leftover *leftovers;

namespace {

bool all_free(const leftover *lo) {
  for (uint8_t byte : lo->free_bits)
    if (byte != 0xff)
      return false;
  return true;
}

// prev holds the address of the pointer that leads here, either the list head or the previous
// record's next, so the first record needs no special case.
void unlink_leftover(leftover *lo) {
  *lo->prev = lo->next;
  if (lo->next)
    lo->next->prev = lo->prev;
}

} // namespace

leftover *find_leftover(uint32_t page) {
  for (leftover *lo = leftovers; lo; lo = lo->next)
    if (lo->page == page)
      return lo;
  return nullptr;
}

// Addresses are absolute and to is exclusive. With page 0x5000, marking [0x5003, 0x5006) used
// clears bits 3 to 5, turning the first byte from 0xff into 0xc7.
void leftover_mark(leftover *lo, uint64_t from, uint64_t to, bool free) {
  for (uint64_t i = from - lo->page; i < to - lo->page; i++) {
    uint8_t bit = uint8_t(1U << (i % 8));
    if (free)
      lo->free_bits[i / 8] |= bit;
    else
      lo->free_bits[i / 8] &= uint8_t(~bit);
  }
}

// Returns null with the list unchanged when the heap has no room.
leftover *new_leftover(uint32_t page, uint64_t used_from, uint64_t used_to) {
  auto *lo = static_cast<leftover *>(lumo_malloc(sizeof(leftover)));
  if (!lo)
    return nullptr;
  lo->page = page;
  lumo_memset(lo->free_bits, 0xff, sizeof(lo->free_bits));
  leftover_mark(lo, used_from, used_to, false);
  lo->next = leftovers;
  lo->prev = &leftovers;
  if (leftovers)
    leftovers->prev = &lo->next;
  leftovers = lo;
  return lo;
}

// Bytes [from, to) of page are free again; a page with no leftover record
// was used by nobody else and goes back to the firmware at once.
void leftover_release_bytes(uint32_t page, uint64_t from, uint64_t to) {
  leftover *lo = find_leftover(page);
  if (lo) {
    leftover_mark(lo, from, to, true);
    // Another buffer still uses part of the page, so it stays allocated.
    if (!all_free(lo))
      return;
    unlink_leftover(lo);
    lumo_free(lo);
  }
  firmware_free_region(page, page_size);
}

void release_subchunk(const subchunk *s) {
  uint64_t start = s->start;
  uint64_t end = start + s->size;
  switch (s->kind) {
  case SUBCHUNK_HEAP:
    heap_release_block((uintptr_t)start, (uintptr_t)end);
    break;
  case SUBCHUNK_REGION_START:
    // The cut took everything from the region's old first byte, which may lie below the buffer, so
    // that address is passed instead of start. The pending record is handed over too.
    heap_release_region_start(s->region_start, (uintptr_t)end, s->pending);
    break;
  case SUBCHUNK_FIRMWARE: {
    // For [0x1800, 0x3400), page 0x2000 goes back whole, and pages 0x1000 and 0x3000 by their used
    // bytes.
    uint64_t whole_start = align_up(start, page_size);
    uint64_t whole_end = align_down(end, page_size);
    if (whole_start < whole_end)
      firmware_free_region(whole_start, whole_end - whole_start);
    if (start < whole_start)
      leftover_release_bytes(uint32_t(whole_start - page_size), start,
                             end < whole_start ? end : whole_start);
    // A stretch strictly inside one page, such as [0x1200, 0x1600), has whole_end below
    // whole_start; the branch above has already released it.
    if (whole_end < end && whole_end >= whole_start)
      leftover_release_bytes(uint32_t(whole_end), whole_end, end);
    // extra is null if recording failed before reaching this subchunk. Pages still shared remain
    // marked as taken through their leftover records.
    if (s->extra) {
      *s->extra->prev = s->extra->next;
      if (s->extra->next)
        s->extra->next->prev = s->extra->prev;
      lumo_free(s->extra);
    }
    break;
  }
  case SUBCHUNK_LEFTOVER:
    leftover_release_bytes(uint32_t(align_down(start, page_size)), start, end);
    break;
  }
}

// The chunk itself is not freed; clearing its fields leaves a repeated call nothing to release.
void release_chunk(struct lumo_relocator_chunk *chunk) {
  for (unsigned i = 0; i < chunk->nsubchunks; i++)
    release_subchunk(&chunk->subchunks[i]);
  lumo_free(chunk->subchunks);
  chunk->subchunks = nullptr;
  chunk->nsubchunks = 0;
}

} // namespace reloc
