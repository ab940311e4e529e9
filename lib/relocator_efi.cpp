// The firmware's part in the search: its free conventional memory below
// 4 GiB, and pages requested at fixed addresses.  After boot services have
// ended the firmware owns no memory any more: requests succeed without
// action, and the map is the one read at the exit.
#include <lumo/efi/efi.h>
#include <lumo/efi/memory_map.h>

#include "relocator_internal.h"

namespace reloc {

namespace {

constexpr uint64_t four_gib = 0x100000000ULL;
// Room for descriptors the map gains between counting and reading.
constexpr unsigned spare_events = 20;

efi_boot_services *boot_services() { return lumo_efi_system_table->boot_services; }

} // namespace

unsigned firmware_get_max_events(void) {
  efi_uintn_t size, descriptor_size;
  if (!lumo::efi_memory_map::query(&size, &descriptor_size))
    return 0;
  return unsigned(size / descriptor_size) * 2 + spare_events;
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
  return count;
}

// Page 0 is never handed out: address 0 reads as failure to every caller
// and cannot hold code that is called.
bool firmware_alloc_region(uint64_t start, uint64_t size) {
  if (start == 0)
    return false;
  if (lumo_efi_is_finished)
    return true;
  efi_physical_address_t address = start;
  return boot_services()->allocate_pages(EFI_ALLOCATE_ADDRESS, EFI_LOADER_DATA,
                                         efi_uintn_t(size / page_size),
                                         &address) == EFI_SUCCESS;
}

void firmware_free_region(uint64_t start, uint64_t size) {
  if (!lumo_efi_is_finished)
    boot_services()->free_pages(start, efi_uintn_t(size / page_size));
}

} // namespace reloc
