// Finding memory for a current buffer.  Every source of memory and every
// obstacle becomes a pair of events (start, end) on one sorted array; a
// sweep over it finds the first or last place where an aligned buffer fits
// in usable memory, and a second sweep cuts the buffer out of its sources.
// All positions are 64-bit, so no end or difference wraps.
#include <lumo/err.h>
#include <lumo/misc.h>

#include "relocator_internal.h"

namespace reloc {
namespace {

enum family {
  FAMILY_HEAP,
  FAMILY_FIRST,
  FAMILY_FIRMWARE,
  FAMILY_TAKEN,
  FAMILY_LEFTOVER,
  FAMILY_COLLISION,
  FAMILIES
};

constexpr unsigned radix_counters = 257;
// Positions reach 2^32, so the sort looks at 40 bits.
constexpr unsigned radix_passes = 5;
constexpr uintptr_t first_block_room = 2 * LUMO_MM_ALIGN;

// The families open at a point of the sweep, and the heap block and the
// leftover run open there (at most one of each).
struct sweep {
  unsigned open[FAMILIES];
  const event *heap;
  const event *leftover;

  // Heap blocks and leftover bytes are free memory of this loader;
  // firmware memory counts only where the loader has not taken it.
  bool usable() const {
    return !open[FAMILY_COLLISION] &&
           (open[FAMILY_HEAP] || open[FAMILY_FIRST] || open[FAMILY_LEFTOVER] ||
            (open[FAMILY_FIRMWARE] && !open[FAMILY_TAKEN]));
  }

  // Walking downward an end event opens its family and a start closes it.
  void apply(const event &e, bool downward) {
    unsigned f = e.kind / 2;
    if ((e.kind % 2 == 0) == downward) {
      open[f]--;
      return;
    }
    open[f]++;
    if (f == FAMILY_HEAP || f == FAMILY_FIRST)
      heap = &e;
    else if (f == FAMILY_LEFTOVER)
      leftover = &e;
  }
};

uint64_t region_first_byte(const lumo_mm_region *r) { return (uintptr_t)r - r->pre_size; }

uint64_t region_data_end(const lumo_mm_region *r) { return (uintptr_t)(r + 1) + r->size; }

bool has_free_block(const lumo_mm_region *r) {
  return r->first->magic != LUMO_MM_ALLOC_MAGIC;
}

bool leftover_bit(const leftover *lo, unsigned i) {
  return lo->free_bits[i / 8] >> (i % 8) & 1;
}

// Calls f(from, to) with the page offsets of every run of free bytes.
template <typename F> void for_each_run(const leftover *lo, F f) {
  unsigned i = 0;
  while (i < page_size) {
    if (!leftover_bit(lo, i)) {
      i++;
      continue;
    }
    unsigned j = i;
    while (j < page_size && leftover_bit(lo, j))
      j++;
    f(i, j);
    i = j;
  }
}

unsigned count_events(const lumo_relocator *rel, bool check_collisions) {
  unsigned count = 0;
  for (const lumo_mm_region *r = lumo_mm_base; r; r = r->next) {
    count += 2;
    if (!has_free_block(r))
      continue;
    uintptr_t data = (uintptr_t)(r + 1);
    const lumo_mm_header *q = r->first;
    do {
      if ((uintptr_t)q < data || (uintptr_t)q >= data + r->size)
        lumo_fatal("%d: out of range pointer: %p\n", __LINE__, (const void *)q);
      count += 2;
      q = q->next;
    } while (q != r->first);
  }
  if (check_collisions)
    for (const lumo_relocator_chunk *c = rel->chunks; c; c = c->next)
      count += 2;
  for (const extra_block *b = extra_blocks; b; b = b->next)
    count += 2;
  for (const leftover *lo = leftovers; lo; lo = lo->next) {
    count += 2;
    for_each_run(lo, [&](unsigned, unsigned) { count += 2; });
  }
  return count + firmware_get_max_events();
}

struct event_list {
  event *events;
  unsigned count;
  unsigned capacity;

  // Events come in pairs, so that a full list never holds a start
  // without its end.
  void add(uint64_t start, uint64_t end, event_kind kind, lumo_mm_region *region,
           lumo_mm_header *block, leftover *lo) {
    if (count + 2 > capacity)
      return;
    events[count++] = {start, kind, region, block, lo};
    events[count++] = {end, event_kind(kind + 1), region, block, lo};
  }
};

// Everything but the heap's free blocks; reading the firmware map uses the
// heap, so this comes first.
void fill_events(const lumo_relocator *rel, bool check_collisions, event_list *list) {
  if (check_collisions)
    for (const lumo_relocator_chunk *c = rel->chunks; c; c = c->next)
      list->add(c->target, uint64_t(c->target) + c->size, EVENT_COLLISION_START, nullptr,
                nullptr, nullptr);
  for (lumo_mm_region *r = lumo_mm_base; r; r = r->next)
    list->add(region_first_byte(r), region_data_end(r), EVENT_TAKEN_START, nullptr,
              nullptr, nullptr);
  for (const extra_block *b = extra_blocks; b; b = b->next)
    list->add(b->start, b->end, EVENT_TAKEN_START, nullptr, nullptr, nullptr);
  for (leftover *lo = leftovers; lo; lo = lo->next) {
    list->add(lo->page, uint64_t(lo->page) + page_size, EVENT_TAKEN_START, nullptr,
              nullptr, nullptr);
    for_each_run(lo, [&](unsigned from, unsigned to) {
      list->add(uint64_t(lo->page) + from, uint64_t(lo->page) + to, EVENT_LEFTOVER_START,
                nullptr, nullptr, lo);
    });
  }
  list->count +=
      firmware_fill_events(list->events + list->count, list->capacity - list->count);
}

void fill_heap_events(lumo_mm_region *regions, event_list *list) {
  for (lumo_mm_region *r = regions; r; r = r->next) {
    if (!has_free_block(r))
      continue;
    auto *first = reinterpret_cast<lumo_mm_header *>(r + 1);
    lumo_mm_header *q = r->first;
    do {
      if (q->magic != LUMO_MM_FREE_MAGIC)
        lumo_fatal("%s:%d free magic broken at %p (0x%x)\n", LUMO_FILE, __LINE__,
                   (void *)q, q->magic);
      uint64_t end = (uintptr_t)q + uint64_t(q->size) * LUMO_MM_ALIGN;
      if (q == first)
        list->add(region_first_byte(r), end - first_block_room, EVENT_FIRST_START, r, q,
                  nullptr);
      else
        list->add((uintptr_t)q, end, EVENT_HEAP_START, r, q, nullptr);
      q = q->next;
    } while (q != r->first);
  }
}

// Starts before ends, then a stable radix sort by position: at one
// position every start comes before every end.  Returns the sorted array,
// one of the two.
event *sort_events(event *events, event *spare, unsigned count, unsigned *counters) {
  unsigned k = 0;
  for (unsigned i = 0; i < count; i++)
    if (events[i].kind % 2 == 0)
      spare[k++] = events[i];
  for (unsigned i = 0; i < count; i++)
    if (events[i].kind % 2)
      spare[k++] = events[i];

  event *from = spare, *to = events;
  for (unsigned pass = 0; pass < radix_passes; pass++) {
    unsigned shift = pass * 8;
    lumo_memset(counters, 0, radix_counters * sizeof(unsigned));
    for (unsigned i = 0; i < count; i++)
      counters[((from[i].pos >> shift) & 0xff) + 1]++;
    for (unsigned d = 1; d < radix_counters; d++)
      counters[d] += counters[d - 1];
    for (unsigned i = 0; i < count; i++)
      to[counters[(from[i].pos >> shift) & 0xff]++] = from[i];
    event *t = from;
    from = to;
    to = t;
  }
  return from;
}

// The place of the buffer: [low, high) bounds it, both aligned.  All
// events at one position are applied before the point is judged, so that
// sources that meet there join.
bool place(const event *events, unsigned count, uint64_t low, uint64_t high,
           uint64_t align, uint64_t size, bool from_high, uint64_t *at) {
  sweep s = {};
  if (!from_high) {
    uint64_t candidate = 0;
    for (unsigned i = 0; i < count;) {
      uint64_t pos = events[i].pos;
      bool was = s.usable();
      for (; i < count && events[i].pos == pos; i++)
        s.apply(events[i], false);
      bool now = s.usable();
      if (!was && now) {
        candidate = align_up(pos, align);
      } else if (was && !now) {
        uint64_t t = candidate > low ? candidate : low;
        if (t + size <= high && t + size <= pos) {
          *at = t;
          return true;
        }
      }
    }
    return false;
  }

  uint64_t top = 0;
  for (unsigned i = count; i > 0;) {
    uint64_t pos = events[i - 1].pos;
    bool was = s.usable();
    for (; i > 0 && events[i - 1].pos == pos; i--)
      s.apply(events[i - 1], true);
    bool now = s.usable();
    if (!was && now) {
      top = pos >= size ? align_down(pos - size, align) + size : 0;
    } else if (was && !now && top >= size) {
      uint64_t t = (top < high ? top : high) - size;
      if (t >= low && t >= pos) {
        *at = t;
        return true;
      }
    }
  }
  return false;
}

// A stretch of the buffer with one source.
struct piece {
  subchunk_kind kind;
  uint64_t start;
  uint64_t end;
  lumo_mm_region *region;
  lumo_mm_header *block;
  leftover *lo;
};

bool same_source(const piece &a, const piece &b) {
  return a.kind == b.kind && a.block == b.block && a.lo == b.lo && a.end == b.start;
}

// The sources of [t, t + size) in ascending order, neighbouring stretches
// of one source joined.  A stretch of the block after a region header that
// leaves the header alone is cut from the block like any other.
unsigned collect_pieces(const event *events, unsigned count, uint64_t t, uint64_t size,
                        piece *out) {
  sweep s = {};
  unsigned n = 0;
  for (unsigned i = 0; i + 1 < count; i++) {
    s.apply(events[i], false);
    uint64_t from = events[i].pos > t ? events[i].pos : t;
    uint64_t to = events[i + 1].pos < t + size ? events[i + 1].pos : t + size;
    if (from >= to || s.open[FAMILY_COLLISION])
      continue;
    piece p = {SUBCHUNK_HEAP, from, to, nullptr, nullptr, nullptr};
    if (s.open[FAMILY_HEAP] || s.open[FAMILY_FIRST]) {
      p.region = s.heap->region;
      p.block = s.heap->block;
    } else if (s.open[FAMILY_LEFTOVER]) {
      p.kind = SUBCHUNK_LEFTOVER;
      p.lo = s.leftover->lo;
    } else if (s.open[FAMILY_FIRMWARE] && !s.open[FAMILY_TAKEN]) {
      p.kind = SUBCHUNK_FIRMWARE;
    } else {
      continue;
    }
    if (n && same_source(out[n - 1], p))
      out[n - 1].end = to;
    else
      out[n++] = p;
  }
  for (unsigned i = 0; i < n; i++)
    if (out[i].block && out[i].start < (uintptr_t)out[i].block)
      out[i].kind = SUBCHUNK_REGION_START;
  return n;
}

enum class outcome { found, none, refused };

void page_range(const piece &p, uint64_t *start, uint64_t *end) {
  *start = align_down(p.start, page_size);
  *end = align_up(p.end, page_size);
}

// Firmware pages first: a refusal leaves nothing else changed.  On a
// refusal *refused holds the refused pages.
bool take_firmware_pages(const piece *pieces, unsigned n, uint64_t refused[2]) {
  for (unsigned i = 0; i < n; i++) {
    if (pieces[i].kind != SUBCHUNK_FIRMWARE)
      continue;
    uint64_t start, end;
    page_range(pieces[i], &start, &end);
    if (firmware_alloc_region(start, end - start))
      continue;
    refused[0] = start;
    refused[1] = end;
    for (unsigned j = 0; j < i; j++)
      if (pieces[j].kind == SUBCHUNK_FIRMWARE) {
        page_range(pieces[j], &start, &end);
        firmware_free_region(start, end - start);
      }
    return false;
  }
  return true;
}

void cut_pieces(piece *pieces, unsigned n, lumo_mm_region **regions,
                subchunk *subchunks) {
  for (unsigned i = 0; i < n; i++) {
    piece &p = pieces[i];
    subchunk &s = subchunks[i];
    s = {p.kind, uint32_t(p.start), uint32_t(p.end - p.start), 0, nullptr, nullptr};
    switch (p.kind) {
    case SUBCHUNK_HEAP:
      heap_cut_block(p.region, p.block, (uintptr_t)p.start, (uintptr_t)p.end);
      break;
    case SUBCHUNK_REGION_START:
      s.region_start = (uintptr_t)region_first_byte(p.region);
      heap_cut_region_start(regions, p.region, (uintptr_t)p.end);
      break;
    case SUBCHUNK_LEFTOVER:
      leftover_mark(p.lo, p.start, p.end, false);
      break;
    case SUBCHUNK_FIRMWARE:
      break;
    }
  }
}

// The records a firmware stretch needs: its extra block and leftovers for
// its partial first and last pages.
bool record_firmware(subchunk *s) {
  uint64_t start = s->start, end = uint64_t(s->start) + s->size;
  uint64_t first_page = align_down(start, page_size);
  uint64_t last_page = align_down(end - 1, page_size);
  auto *b = static_cast<extra_block *>(lumo_malloc(sizeof(extra_block)));
  if (!b)
    return false;
  b->start = first_page;
  b->end = last_page + page_size;
  b->next = extra_blocks;
  b->prev = &extra_blocks;
  if (extra_blocks)
    extra_blocks->prev = &b->next;
  extra_blocks = b;
  s->extra = b;

  bool partial_first = start != first_page;
  bool partial_last = end != last_page + page_size;
  if (first_page == last_page) {
    if (partial_first || partial_last)
      return new_leftover(uint32_t(first_page), start, end) != nullptr;
    return true;
  }
  if (partial_first && !new_leftover(uint32_t(first_page), start, first_page + page_size))
    return false;
  if (partial_last && !new_leftover(uint32_t(last_page), last_page, end))
    return false;
  return true;
}

bool record(subchunk *subchunks, unsigned n) {
  for (unsigned i = 0; i < n; i++) {
    subchunk *s = &subchunks[i];
    if (s->kind == SUBCHUNK_FIRMWARE && !record_firmware(s))
      return false;
    if (s->kind == SUBCHUNK_REGION_START) {
      s->pending = static_cast<pending_stretch *>(lumo_malloc(sizeof(pending_stretch)));
      if (!s->pending)
        return false;
    }
  }
  return true;
}

outcome search_once(lumo_relocator *rel, uint64_t start, uint64_t end, uint64_t align,
                    uint64_t size, lumo_relocator_chunk *chunk, bool from_high,
                    bool check_collisions, uint64_t refused[2]) {
  lumo_dprintf("relocator",
               "trying to allocate in 0x%lx-0x%lx aligned 0x%lx size 0x%lx\n",
               (unsigned long)start, (unsigned long)end, (unsigned long)align,
               (unsigned long)size);
  uint64_t low = align_up(start, align);
  if (end < size)
    return outcome::none;
  uint64_t high = align_down(end - size, align) + size;
  if (high < low + size)
    return outcome::none;

  unsigned capacity = count_events(rel, check_collisions);
  auto *events = static_cast<event *>(lumo_calloc(capacity, sizeof(event)));
  auto *spare = static_cast<event *>(lumo_calloc(capacity, sizeof(event)));
  auto *pieces = static_cast<piece *>(lumo_calloc(capacity, sizeof(piece)));
  auto *subchunks = static_cast<subchunk *>(lumo_calloc(capacity, sizeof(subchunk)));
  auto *counters = static_cast<unsigned *>(lumo_calloc(radix_counters, sizeof(unsigned)));
  auto release_arrays = [&] {
    lumo_free(events);
    lumo_free(spare);
    lumo_free(pieces);
    lumo_free(subchunks);
    lumo_free(counters);
  };
  if (!events || !spare || !pieces || !subchunks || !counters) {
    release_arrays();
    lumo_errno = LUMO_ERR_NONE;
    lumo_dprintf("relocator", "events or counter allocation failed %d\n", capacity);
    return outcome::none;
  }

  event_list list = {events, 0, capacity};
  fill_events(rel, check_collisions, &list);
  // From here until the cut is done the heap must not change: it looks
  // empty, so that nothing can allocate from it by accident.
  lumo_mm_region *regions = lumo_mm_base;
  lumo_mm_base = nullptr;
  fill_heap_events(regions, &list);

  event *sorted = sort_events(events, spare, list.count, counters);
  uint64_t t;
  if (!place(sorted, list.count, low, high, align, size, from_high, &t)) {
    lumo_mm_base = regions;
    release_arrays();
    return outcome::none;
  }
  unsigned n = collect_pieces(sorted, list.count, t, size, pieces);
  if (!take_firmware_pages(pieces, n, refused)) {
    lumo_mm_base = regions;
    release_arrays();
    return outcome::refused;
  }
  cut_pieces(pieces, n, &regions, subchunks);
  lumo_mm_base = regions;

  subchunk *kept =
      n ? static_cast<subchunk *>(lumo_calloc(n, sizeof(subchunk))) : nullptr;
  if ((n && !kept) || !record(subchunks, n)) {
    for (unsigned i = 0; i < n; i++)
      release_subchunk(&subchunks[i]);
    lumo_free(kept);
    release_arrays();
    lumo_errno = LUMO_ERR_NONE;
    lumo_dprintf("relocator", "allocation failed with out-of-memory\n");
    return outcome::none;
  }
  if (n)
    lumo_memmove(kept, subchunks, n * sizeof(subchunk));
  release_arrays();

  chunk->src = lumo_phys_addr_t(t);
  chunk->srcv = (void *)(uintptr_t)t;
  chunk->size = lumo_size_t(size);
  chunk->subchunks = kept;
  chunk->nsubchunks = n;
  lumo_dprintf("relocator", "allocated: 0x%lx+0x%lx\n", (unsigned long)t,
               (unsigned long)size);
  return outcome::found;
}

} // namespace

bool malloc_in_range(lumo_relocator *rel, uint64_t start, uint64_t end, uint64_t align,
                     uint64_t size, lumo_relocator_chunk *chunk, bool from_high,
                     bool check_collisions) {
  if (align == 0)
    align = 1;
  for (;;) {
    uint64_t refused[2];
    switch (search_once(rel, start, end, align, size, chunk, from_high, check_collisions,
                        refused)) {
    case outcome::found:
      return true;
    case outcome::none:
      return false;
    case outcome::refused:
      // Go on past the pages the firmware would not give.
      if (from_high)
        end = refused[0];
      else
        start = refused[1];
      break;
    }
  }
}

} // namespace reloc
