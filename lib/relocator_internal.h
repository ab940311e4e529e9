// The relocator's records, shared by its source files.
#ifndef LUMO_LIB_RELOCATOR_INTERNAL_H
#define LUMO_LIB_RELOCATOR_INTERNAL_H 1

#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/relocator.h>

namespace reloc {

constexpr uint64_t page_size = 4096;

// A page range taken from the firmware for a current buffer.
struct extra_block {
  extra_block *next;
  extra_block **prev;
  uint64_t start;
  uint64_t end;
};

// A page taken from the firmware that current buffers use in part: bit i
// is 1 when byte i is free for later buffers.
struct leftover {
  leftover *next;
  leftover **prev;
  uint32_t page;
  uint8_t free_bits[page_size / 8];
};

// A stretch cut from the start of a heap region that was given back while
// the region still began above it (at a stretch held by someone else); it
// rejoins the region when the stretch above it comes back.
struct pending_stretch {
  pending_stretch *next;
  uintptr_t start;
  uintptr_t end;
};

enum subchunk_kind {
  SUBCHUNK_HEAP = 0,         // inside a heap free block
  SUBCHUNK_REGION_START = 1, // the start of a heap region, header included
  SUBCHUNK_FIRMWARE = 2,     // firmware pages requested at their address
  SUBCHUNK_LEFTOVER = 3,     // free bytes of a leftover page
};

// One stretch of a current buffer that came from one source.
struct subchunk {
  subchunk_kind kind;
  uint32_t start;
  uint32_t size;
  // SUBCHUNK_REGION_START: the region's first byte before the cut, and the
  // record that keeps the stretch when it cannot rejoin at once.
  uintptr_t region_start;
  pending_stretch *pending;
  // SUBCHUNK_FIRMWARE: its page range.
  extra_block *extra;
};

// Event kinds of the search, in pairs: even starts, odd ends.  The pair
// number is the family.
enum event_kind : uint8_t {
  EVENT_HEAP_START, // a heap free block
  EVENT_HEAP_END,
  EVENT_FIRST_START, // the free block right after its region header
  EVENT_FIRST_END,
  EVENT_FIRMWARE_START, // free conventional memory
  EVENT_FIRMWARE_END,
  EVENT_TAKEN_START, // heap regions, extra blocks, leftover pages
  EVENT_TAKEN_END,
  EVENT_LEFTOVER_START, // a run of free bytes in a leftover
  EVENT_LEFTOVER_END,
  EVENT_COLLISION_START, // the target of an existing chunk
  EVENT_COLLISION_END,
  EVENT_KINDS
};

struct event {
  uint64_t pos;
  event_kind kind;
  lumo_mm_region *region; // heap families
  lumo_mm_header *block;  // heap families
  leftover *lo;           // leftover runs
};

// The relocator's lists, global to the plug-in.
extern extra_block *extra_blocks;
extern leftover *leftovers;
extern pending_stretch *pending_stretches;

// Finds a buffer of size bytes aligned to align that lies inside
// [start, end), lowest or highest first, outside the targets of rel's
// chunks when collisions are checked.  On success *chunk has its current
// address, size and subchunks.
bool malloc_in_range(struct lumo_relocator *rel, uint64_t start, uint64_t end,
                     uint64_t align, uint64_t size, struct lumo_relocator_chunk *chunk,
                     bool from_high, bool check_collisions);

// Gives the memory of a subchunk back to where it came from.
void release_subchunk(const subchunk *s);
void release_chunk(struct lumo_relocator_chunk *chunk);

// Leftover pages: the one holding page, a new one with only
// [used_from, used_to) in use, and marking bytes of a page free.
leftover *find_leftover(uint32_t page);
leftover *new_leftover(uint32_t page, uint64_t used_from, uint64_t used_to);
void leftover_mark(leftover *lo, uint64_t from, uint64_t to, bool free);
void leftover_release_bytes(uint32_t page, uint64_t from, uint64_t to);

// Heap carving.
void heap_cut_block(lumo_mm_region *region, lumo_mm_header *block, uintptr_t start,
                    uintptr_t end);
void heap_cut_region_start(lumo_mm_region **list, lumo_mm_region *region, uintptr_t end);
void heap_release_block(uintptr_t start, uintptr_t end);
void heap_release_region_start(uintptr_t start, uintptr_t end, pending_stretch *record);

// Firmware hooks.
unsigned firmware_get_max_events(void);
unsigned firmware_fill_events(event *events, unsigned capacity);
bool firmware_alloc_region(uint64_t start, uint64_t size);
void firmware_free_region(uint64_t start, uint64_t size);
// While keep is set, freed regions stay kept for later searches.
void firmware_keep_released(bool keep);
// Gives the kept pages back to the firmware.
void firmware_give_back_kept(void);

inline uint64_t align_down(uint64_t x, uint64_t align) {
  uint64_t rem;
  lumo_divmod64(x, align, &rem);
  return x - rem;
}

inline uint64_t align_up(uint64_t x, uint64_t align) {
  uint64_t rem;
  lumo_divmod64(x, align, &rem);
  return rem ? x + (align - rem) : x;
}

} // namespace reloc

struct lumo_relocator_chunk {
  struct lumo_relocator_chunk *next;
  lumo_phys_addr_t src;
  void *srcv;
  lumo_phys_addr_t target;
  lumo_size_t size;
  reloc::subchunk *subchunks;
  unsigned nsubchunks;
};

struct lumo_relocator {
  struct lumo_relocator_chunk *chunks;
  lumo_phys_addr_t postchunks;
  lumo_phys_addr_t highestaddr;
  lumo_phys_addr_t highestnonpostaddr;
  lumo_size_t relocators_size;
  // The memory of the relocation code, once it has been built.
  struct lumo_relocator_chunk *code;
};

#endif
