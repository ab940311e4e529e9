// The firmware's part in the search: its free conventional memory below
// 4 GiB, and pages requested at fixed addresses.  After boot services have
// ended the firmware owns no memory any more: requests succeed without
// action, and the map is the one read at the exit.
//
// Pages a relocator gives up for its successor (lumo_relocator_unload_
// for_reuse) stay the loader's: the next searches count them as free and
// take them without asking the firmware, which may clear every page given
// back to it (OVMF takes 80 ms over a 64 MiB kernel reservation), and a
// buffer placed there again finds its pages warm.  They are given back at
// the next unload of either kind.
#include <lumo/efi/efi.h>
#include <lumo/efi/memory_map.h>

#include "relocator_internal.h"

namespace reloc {

namespace {

constexpr uint64_t four_gib = 0x100000000ULL;
// Room for descriptors the map gains between counting and reading.
constexpr unsigned spare_events = 20;

efi_boot_services *boot_services() { return lumo_efi_system_table->boot_services; }

// A fixed table: the search takes pages from it while the heap is closed.
// Its ranges are disjoint, page-aligned and below 4 GiB.
struct page_range {
  uint64_t start;
  uint64_t end;
};
constexpr unsigned max_kept = 16;
constinit page_range kept[max_kept] = {};
constinit unsigned kept_count = 0;
constinit bool keeping = false;

void give_back(uint64_t start, uint64_t end) {
  boot_services()->free_pages(start, efi_uintn_t((end - start) / page_size));
}

// Calls fn on each stretch of [start, end) outside the kept ranges, in
// order, until it returns false; false then.
template <typename Fn> bool for_each_gap(uint64_t start, uint64_t end, Fn fn) {
  uint64_t pos = start;
  while (pos < end) {
    uint64_t gap_end = end;
    bool inside = false;
    for (unsigned i = 0; i < kept_count && !inside; i++) {
      if (kept[i].start <= pos && pos < kept[i].end) {
        pos = kept[i].end;
        inside = true;
      } else if (kept[i].start > pos && kept[i].start < gap_end) {
        gap_end = kept[i].start;
      }
    }
    if (inside)
      continue;
    if (!fn(pos, gap_end))
      return false;
    pos = gap_end;
  }
  return true;
}

void add_kept(uint64_t start, uint64_t end) {
  for (unsigned i = 0; i < kept_count; i++) {
    if (kept[i].end == start) {
      kept[i].end = end;
      return;
    }
    if (kept[i].start == end) {
      kept[i].start = start;
      return;
    }
  }
  if (kept_count == max_kept) {
    give_back(start, end);
    return;
  }
  kept[kept_count++] = {start, end};
}

// [start, end) leaves the kept ranges; a range it splits needs a second
// entry, and without room its upper part goes back to the firmware.
void remove_kept(uint64_t start, uint64_t end) {
  for (unsigned i = 0; i < kept_count;) {
    page_range &k = kept[i];
    if (k.end <= start || end <= k.start) {
      i++;
      continue;
    }
    const page_range below = {k.start, start}, above = {end, k.end};
    k = kept[--kept_count];
    if (below.start < below.end)
      kept[kept_count++] = below;
    if (above.start < above.end)
      add_kept(above.start, above.end);
  }
}

} // namespace

unsigned firmware_get_max_events(void) {
  efi_uintn_t size, descriptor_size;
  if (!lumo::efi_memory_map::query(&size, &descriptor_size))
    return 0;
  return unsigned(size / descriptor_size) * 2 + spare_events + kept_count * 2;
}

unsigned firmware_fill_events(event *events, unsigned capacity) {
  lumo::efi_memory_map map;
  if (!map.read())
    return 0;
  unsigned count = 0;
  for (size_t i = 0; i < map.count() && count + 2 <= capacity; i++) {
    lumo::efi_memory_map_entry e;
    if (!map.entry(i, &e) || e.type != EFI_CONVENTIONAL_MEMORY)
      continue;
    uint64_t end = e.end < four_gib ? e.end : four_gib;
    if (e.start >= end)
      continue;
    events[count++] = {e.start, EVENT_FIRMWARE_START, nullptr, nullptr, nullptr};
    events[count++] = {end, EVENT_FIRMWARE_END, nullptr, nullptr, nullptr};
  }
  for (unsigned i = 0; i < kept_count && count + 2 <= capacity; i++) {
    events[count++] = {kept[i].start, EVENT_FIRMWARE_START, nullptr, nullptr, nullptr};
    events[count++] = {kept[i].end, EVENT_FIRMWARE_END, nullptr, nullptr, nullptr};
  }
  return count;
}

// Page 0 is never handed out: address 0 reads as failure to every caller
// and cannot hold code that is called.
bool firmware_alloc_region(uint64_t start, uint64_t size) {
  if (start == 0)
    return false;
  if (lumo_efi_is_finished)
    return true;
  const uint64_t end = start + size;
  uint64_t refused = end;
  // The stretches outside the kept pages come from the firmware; when it
  // refuses one, those taken before it go back.
  const bool taken = for_each_gap(start, end, [&refused](uint64_t from, uint64_t to) {
    efi_physical_address_t address = from;
    if (boot_services()->allocate_pages(EFI_ALLOCATE_ADDRESS, EFI_LOADER_DATA,
                                        efi_uintn_t((to - from) / page_size),
                                        &address) == EFI_SUCCESS)
      return true;
    refused = from;
    return false;
  });
  if (!taken) {
    for_each_gap(start, refused, [](uint64_t from, uint64_t to) {
      give_back(from, to);
      return true;
    });
    return false;
  }
  remove_kept(start, end);
  return true;
}

void firmware_free_region(uint64_t start, uint64_t size) {
  if (lumo_efi_is_finished)
    return;
  if (keeping)
    add_kept(start, start + size);
  else
    give_back(start, start + size);
}

void firmware_keep_released(bool keep) { keeping = keep; }

void firmware_give_back_kept(void) {
  if (!lumo_efi_is_finished)
    for (unsigned i = 0; i < kept_count; i++)
      give_back(kept[i].start, kept[i].end);
  kept_count = 0;
}

} // namespace reloc
