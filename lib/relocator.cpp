// Chunks: a target where the contents must be at boot, and a current
// buffer that is free now and stays untouched until then.
//
// Every buffer is found with the targets of the earlier chunks as
// obstacles, so a chunk's target can only cover buffers of earlier chunks.
// The relocation code therefore copies the chunks oldest first: whatever a
// copy overwrites has been copied already.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/ramlayout.h>

#include "relocator_internal.h"

namespace {

// The last 32-bit address, held in 64 bits so that sums running past it can be compared without
// wrapping.
constexpr uint64_t top_of_32 = 0xffffffffULL;
// The value of postchunks while the post area is empty; any buffer starting below it counts as a
// regular one.
constexpr lumo_phys_addr_t no_postchunks = 0xffffffffU;
// Targets below this (real-mode memory) prefer buffers in the post area.
constexpr lumo_phys_addr_t low_memory = 0x100000;

// Both ranges are half open, so ranges that merely touch do not overlap: 0x1000 + 0x1000 and
// 0x2000 + 0x1000 are disjoint.
bool overlaps(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size) {
  return a < b + b_size && b < a + a_size;
}

const lumo_relocator_chunk *overlapping_target(const lumo_relocator *rel, uint64_t start,
                                               uint64_t size) {
  for (const lumo_relocator_chunk *c = rel->chunks; c; c = c->next)
    if (overlaps(start, size, c->target, c->size))
      return c;
  return nullptr;
}

// Bounds that keep the current buffers in the order of their targets:
// above the buffers of chunks whose targets end at or below in_min, below
// those of chunks whose targets lie above in_max.
void adjust_limits(const lumo_relocator *rel, uint64_t in_min, uint64_t in_max,
                   uint64_t *min_addr, uint64_t *max_addr) {
  *min_addr = 0;
  *max_addr = rel->postchunks;
  for (const lumo_relocator_chunk *c = rel->chunks; c; c = c->next) {
    if (c->src >= rel->postchunks)
      continue;
    if (c->target > in_max && c->src < *max_addr)
      *max_addr = c->src;
    if (uint64_t(c->target) + c->size <= in_min && uint64_t(c->src) + c->size > *min_addr)
      *min_addr = uint64_t(c->src) + c->size;
  }
}

// A buffer in the post area, above every regular chunk.
bool alloc_in_post_area(lumo_relocator *rel, lumo_relocator_chunk *chunk,
                        lumo_size_t size) {
  if (!reloc::malloc_in_range(rel, rel->highestnonpostaddr, top_of_32, 1, size, chunk,
                              true, true))
    return false;
  // postchunks follows the lowest post buffer down. The callers and adjust_limits tell regular
  // buffers from post buffers by comparing src with it.
  if (chunk->src < rel->postchunks)
    rel->postchunks = chunk->src;
  return true;
}

// Reserves code space for the copier this chunk will need; a chunk already at its target needs
// none. The comparisons must match those in lumo_relocator_prepare_relocs, which writes into
// exactly this much space. Both src and target must be set before the call.
void count_copier(lumo_relocator *rel, const lumo_relocator_chunk *chunk) {
  lumo_dprintf("relocator", "relocators_size=%ld\n", (long)rel->relocators_size);
  if (chunk->src < chunk->target)
    rel->relocators_size += lumo_relocator_backward_size;
  if (chunk->src > chunk->target)
    rel->relocators_size += lumo_relocator_forward_size;
  lumo_dprintf("relocator", "relocators_size=%ld\n", (long)rel->relocators_size);
}

void push_chunk(lumo_relocator *rel, lumo_relocator_chunk *chunk) {
  lumo_dprintf("relocator", "cur = %p, next = %p\n", (void *)chunk, (void *)rel->chunks);
  chunk->next = rel->chunks;
  rel->chunks = chunk;
}

// The target for a chunk of lumo_relocator_alloc_chunk_align: aligned
// usable RAM of one firmware entry inside the range, moved past the targets
// of existing chunks and checked again after every move.
struct target_choice {
  const lumo_relocator *rel;
  uint64_t min_addr;
  // The highest permitted start of the target, not its end.
  uint64_t max_addr;
  uint64_t size;
  uint64_t align;
  int preference;
  bool found;
  // Meaningful only once found is set; it then holds the best start among the entries seen so far.
  uint64_t target;
};

// Moves *start until the target is clear of all earlier targets, or fails once it leaves the entry
// or the range. Each move goes strictly one way, up or, for the high preference, down, so the loop
// ends.
bool fits_entry(const target_choice *c, uint64_t lowest, uint64_t entry_end,
                uint64_t *start) {
  bool high = c->preference == LUMO_RELOCATOR_PREFERENCE_HIGH;
  uint64_t highest = reloc::align_down(c->max_addr, c->align);
  for (;;) {
    if (*start < lowest || *start > highest || *start + c->size > entry_end)
      return false;
    const lumo_relocator_chunk *in_the_way = overlapping_target(c->rel, *start, c->size);
    if (!in_the_way)
      return true;
    // Upward, a chunk at 0x1000 of size 0x1800 ends at 0x2800, which with alignment 0x1000 gives a
    // new start of 0x3000. Downward, a chunk at 0x5800 and a wanted size of 0x1000 give 0x4800,
    // aligned down to 0x4000.
    if (!high) {
      *start = reloc::align_up(uint64_t(in_the_way->target) + in_the_way->size, c->align);
    } else {
      // There is no room below this chunk, and the unsigned subtraction would wrap to a huge
      // address.
      if (in_the_way->target < c->size)
        return false;
      *start = reloc::align_down(in_the_way->target - c->size, c->align);
    }
  }
}

int choose_target(uint64_t addr, uint64_t size, lumo_memory_type_t type, void *data) {
  auto *c = static_cast<target_choice *>(data);
  if (type != LUMO_MEMORY_AVAILABLE)
    return 0;
  uint64_t entry_end = size > LUMO_UINT64_MAX - addr ? LUMO_UINT64_MAX : addr + size;
  uint64_t lowest = reloc::align_up(addr, c->align);
  uint64_t lowest_in_range = reloc::align_up(c->min_addr, c->align);
  if (lowest_in_range > lowest)
    lowest = lowest_in_range;
  if (lowest + c->size > entry_end || reloc::align_down(c->max_addr, c->align) < lowest)
    return 0;

  uint64_t start = lowest;
  if (c->preference == LUMO_RELOCATOR_PREFERENCE_HIGH) {
    uint64_t last = entry_end - c->size;
    start = reloc::align_down(last < c->max_addr ? last : c->max_addr, c->align);
  }
  if (!fits_entry(c, lowest, entry_end, &start))
    return 0;

  if (!c->found ||
      (c->preference == LUMO_RELOCATOR_PREFERENCE_HIGH && start > c->target) ||
      (c->preference == LUMO_RELOCATOR_PREFERENCE_LOW && start < c->target)) {
    c->found = true;
    c->target = start;
  }
  return 0;
}

} // namespace

struct lumo_relocator *lumo_relocator_new(void) {
  // Must come first: it sets the forward and backward copier sizes that count_copier adds up
  // later.
  lumo_cpu_relocator_init();
  auto *rel = static_cast<lumo_relocator *>(lumo_zalloc(sizeof(lumo_relocator)));
  if (!rel)
    return nullptr;
  rel->postchunks = no_postchunks;
  // The final jump is always needed, so its size is counted from the start and the copiers are
  // added to it.
  rel->relocators_size = lumo_relocator_jumper_size;
  lumo_dprintf("relocator", "relocators_size=%lu\n", (unsigned long)rel->relocators_size);
  return rel;
}

namespace {

void release_all(struct lumo_relocator *rel) {
  if (!rel)
    return;
  while (rel->chunks) {
    lumo_relocator_chunk *c = rel->chunks;
    rel->chunks = c->next;
    reloc::release_chunk(c);
    lumo_free(c);
  }
  if (rel->code) {
    reloc::release_chunk(rel->code);
    lumo_free(rel->code);
  }
  lumo_free(rel);
}

} // namespace

void lumo_relocator_unload(struct lumo_relocator *rel) {
  release_all(rel);
  reloc::firmware_give_back_kept();
}

void lumo_relocator_unload_for_reuse(struct lumo_relocator *rel) {
  reloc::firmware_give_back_kept();
  reloc::firmware_keep_released(true);
  release_all(rel);
  reloc::firmware_keep_released(false);
}

lumo_err_t lumo_relocator_alloc_chunk_addr(struct lumo_relocator *rel,
                                           lumo_relocator_chunk_t *out,
                                           lumo_phys_addr_t target, lumo_size_t size) {
  if (uint64_t(target) + size > top_of_32)
    return lumo_error(LUMO_ERR_INTERNAL, "address is out of range");
  uint64_t min_addr, max_addr;
  adjust_limits(rel, target, target, &min_addr, &max_addr);
  if (overlapping_target(rel, target, size))
    return lumo_error(LUMO_ERR_INTERNAL, "overlap detected");

  auto *chunk =
      static_cast<lumo_relocator_chunk *>(lumo_zalloc(sizeof(lumo_relocator_chunk)));
  if (!chunk)
    return lumo_errno;
  lumo_dprintf("relocator", "min_addr = 0x%llx, max_addr = 0x%llx, target = 0x%llx\n",
               (unsigned long long)min_addr, (unsigned long long)max_addr,
               (unsigned long long)target);

  // Buffers avoid the earlier targets in every attempt, which keeps the
  // copy order safe; the target itself is no obstacle, so a free target
  // still gets its buffer on itself.
  bool placed =
      (target < low_memory && alloc_in_post_area(rel, chunk, size)) ||
      reloc::malloc_in_range(rel, target, max_addr, 1, size, chunk, false, true) ||
      reloc::malloc_in_range(rel, min_addr, target, 1, size, chunk, true, true) ||
      alloc_in_post_area(rel, chunk, size);
  if (!placed) {
    lumo_dprintf("relocator", "not allocated\n");
    lumo_free(chunk);
    return lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
  }
  lumo_dprintf("relocator", "allocated 0x%llx/0x%llx\n", (unsigned long long)chunk->src,
               (unsigned long long)target);

  lumo_phys_addr_t ends[] = {target + size, chunk->src + size};
  for (lumo_phys_addr_t end : ends) {
    if (end > rel->highestaddr)
      rel->highestaddr = end;
    if (chunk->src < rel->postchunks && end > rel->highestnonpostaddr)
      rel->highestnonpostaddr = end;
  }

  chunk->target = target;
  count_copier(rel, chunk);
  push_chunk(rel, chunk);
  *out = chunk;
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_relocator_alloc_chunk_align(struct lumo_relocator *rel,
                                            lumo_relocator_chunk_t *out,
                                            lumo_phys_addr_t min_addr,
                                            lumo_phys_addr_t max_addr, lumo_size_t size,
                                            lumo_size_t align, int preference,
                                            int avoid_efi_boot_services) {
  uint64_t max = max_addr;
  if (size && max + size > top_of_32)
    max = top_of_32 + 1 - size;
  uint64_t alignment = align ? align : 1;

  lumo_dprintf("relocator", "chunks = %p\n", (void *)rel->chunks);
  auto *chunk =
      static_cast<lumo_relocator_chunk *>(lumo_zalloc(sizeof(lumo_relocator_chunk)));
  if (!chunk)
    return lumo_errno;

  // Where the buffer can stay, it is the target.
  if (reloc::malloc_in_range(rel, min_addr, max, alignment, size, chunk,
                             preference == LUMO_RELOCATOR_PREFERENCE_HIGH, true)) {
    chunk->target = chunk->src;
    lumo_dprintf("relocator", "allocated 0x%llx/0x%llx\n", (unsigned long long)chunk->src,
                 (unsigned long long)chunk->target);
    push_chunk(rel, chunk);
    lumo_dprintf("relocator", "chunks = %p\n", (void *)rel->chunks);
    *out = chunk;
    return LUMO_ERR_NONE;
  }

  // The target comes from the memory map alone, so it is chosen before any
  // buffer is reserved: a range with no usable memory costs no reservation,
  // and a target that is free now takes the buffer itself.
  target_choice choice = {rel, min_addr, max, size, alignment, preference, false, 0};
  lumo_efi_ramlayout_iterate(choose_target, &choice, avoid_efi_boot_services);
  if (!choice.found) {
    lumo_free(chunk);
    return lumo_error(LUMO_ERR_BAD_OS, "couldn't find suitable memory target");
  }

  if (!reloc::malloc_in_range(rel, choice.target, choice.target + size, 1, size, chunk,
                              false, true)) {
    uint64_t low, high;
    adjust_limits(rel, min_addr, max, &low, &high);
    lumo_dprintf("relocator", "Adjusted limits from %lx-%lx to %lx-%lx\n",
                 (unsigned long)min_addr, (unsigned long)max, (unsigned long)low,
                 (unsigned long)high);
    if (!reloc::malloc_in_range(rel, low, high, alignment, size, chunk, false, true) &&
        !alloc_in_post_area(rel, chunk, size)) {
      lumo_free(chunk);
      return lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
    }
  }

  chunk->target = lumo_phys_addr_t(choice.target);
  count_copier(rel, chunk);
  push_chunk(rel, chunk);
  *out = chunk;
  return LUMO_ERR_NONE;
}

// The address to write the contents through now. Code that runs after relocation needs
// get_physical_target_address instead, as the buffer may lie elsewhere.
void *get_virtual_current_address(lumo_relocator_chunk_t chunk) { return chunk->srcv; }

lumo_phys_addr_t get_physical_target_address(lumo_relocator_chunk_t chunk) {
  return chunk->target;
}

lumo_err_t lumo_relocator_prepare_relocs(struct lumo_relocator *rel,
                                         lumo_phys_addr_t entry, void **code,
                                         lumo_size_t *code_size) {
  lumo_dprintf("relocator", "Preparing relocs (size=%ld)\n", (long)rel->relocators_size);
  if (rel->code) {
    reloc::release_chunk(rel->code);
    lumo_free(rel->code);
    rel->code = nullptr;
  }
  auto *memory =
      static_cast<lumo_relocator_chunk *>(lumo_zalloc(sizeof(lumo_relocator_chunk)));
  if (!memory)
    return lumo_errno;
  if (!reloc::malloc_in_range(rel, 0, top_of_32 + 1 - rel->relocators_size,
                              lumo_relocator_align, rel->relocators_size, memory, false,
                              true)) {
    lumo_free(memory);
    return lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
  }
  rel->code = memory;
  if (code_size)
    *code_size = rel->relocators_size;
  lumo_dprintf("relocator", "Relocs allocated at %p\n", memory->srcv);

  unsigned count = 0;
  for (const lumo_relocator_chunk *c = rel->chunks; c; c = c->next) {
    lumo_dprintf("relocator", "chunk %p->%p, 0x%lx\n", (void *)(uintptr_t)c->src,
                 (void *)(uintptr_t)c->target, (unsigned long)c->size);
    count++;
  }
  auto *order = static_cast<const lumo_relocator_chunk **>(
      lumo_calloc(count ? count : 1, sizeof(lumo_relocator_chunk *)));
  if (!order)
    return lumo_errno;
  unsigned i = count;
  for (const lumo_relocator_chunk *c = rel->chunks; c; c = c->next)
    order[--i] = c;

  auto *at = static_cast<uint8_t *>(memory->srcv);
  for (i = 0; i < count; i++) {
    const lumo_relocator_chunk *c = order[i];
    lumo_dprintf("relocator", "sorted chunk %p->%p, 0x%lx\n", (void *)(uintptr_t)c->src,
                 (void *)(uintptr_t)c->target, (unsigned long)c->size);
    if (c->src < c->target) {
      lumo_cpu_relocator_backward(at, c->target, c->src, c->size);
      at += lumo_relocator_backward_size;
    } else if (c->src > c->target) {
      lumo_cpu_relocator_forward(at, c->target, c->src, c->size);
      at += lumo_relocator_forward_size;
    }
  }
  lumo_cpu_relocator_jumper(at, entry);
  lumo_free(order);
  *code = memory->srcv;
  return LUMO_ERR_NONE;
}
