// Page allocation from the firmware.  Every range handed out is recorded so
// that leaving to the firmware can give it all back; the records live in
// the firmware's pool, not in the heap, because the heap's own regions are
// among the ranges recorded.
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/misc.h>

namespace {

// Wraps the firmware's page allocator and notes successful allocations in a singly linked list,
// from which a free removes the matching entry. The any-pages and fixed-address entry points only
// choose the mode and hand over to one common routine, which rejects addresses above 4 GiB, never
// returns address 0 as a success and then records the range. Shutdown frees from the head of the
// list until it is empty. A range must be freed with the page count it was allocated with, or its
// record stays behind.
struct page_record {
  uint64_t address;
  efi_uintn_t pages;
  page_record *next;
};

constinit page_record *records = nullptr;

constexpr uint64_t highest_address = 0xffffffffULL;

efi_boot_services *boot_services() { return lumo_efi_system_table->boot_services; }

void remember(uint64_t address, efi_uintn_t pages) {
  void *memory = nullptr;
  if (boot_services()->allocate_pool(EFI_LOADER_DATA, sizeof(page_record), &memory) !=
      EFI_SUCCESS) {
    lumo_printf("Could not malloc memory to remember EFI allocation. "
                "Exiting LUMO won't free all memory.\n");
    return;
  }
  auto *record = static_cast<page_record *>(memory);
  record->address = address;
  record->pages = pages;
  record->next = records;
  records = record;
}

// Walking the links instead of the records lets the head be unlinked by the same assignment as a
// later record.
void forget(uint64_t address, efi_uintn_t pages) {
  for (page_record **link = &records; *link; link = &(*link)->next) {
    page_record *record = *link;
    if (record->address == address && record->pages == pages) {
      *link = record->next;
      boot_services()->free_pool(record);
      return;
    }
  }
}

} // namespace

void *lumo_efi_allocate_pages_real(uint64_t address, efi_uintn_t pages,
                                   uint32_t alloctype, uint32_t memtype) {
  if (address > highest_address) {
    char given[24], limit[24];
    lumo_snprintf(given, sizeof(given), "%llx", (unsigned long long)address);
    lumo_snprintf(limit, sizeof(limit), "%llx", (unsigned long long)highest_address);
    lumo_error(LUMO_ERR_BAD_ARGUMENT, "invalid memory address (0x%s > 0x%s)", given,
               limit);
    return nullptr;
  }

  efi_physical_address_t result = address;
  if (boot_services()->allocate_pages(alloctype, memtype, pages, &result) !=
      EFI_SUCCESS) {
    lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
    return nullptr;
  }

  // Address 0 looks like a failed allocation to every caller; trade it for
  // another range.
  if (result == 0) {
    efi_physical_address_t other = highest_address;
    efi_status_t status =
        boot_services()->allocate_pages(alloctype, memtype, pages, &other);
    boot_services()->free_pages(0, pages);
    if (status != EFI_SUCCESS) {
      lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
      return nullptr;
    }
    result = other;
  }

  remember(result, pages);
  return reinterpret_cast<void *>(static_cast<uintptr_t>(result));
}

void *lumo_efi_allocate_any_pages(efi_uintn_t pages) {
  return lumo_efi_allocate_pages_real(highest_address, pages, EFI_ALLOCATE_MAX_ADDRESS,
                                      EFI_LOADER_DATA);
}

void *lumo_efi_allocate_fixed(uint64_t address, efi_uintn_t pages) {
  return lumo_efi_allocate_pages_real(address, pages, EFI_ALLOCATE_ADDRESS,
                                      EFI_LOADER_DATA);
}

void lumo_efi_free_pages(uint64_t address, efi_uintn_t pages) {
  boot_services()->free_pages(address, pages);
  forget(address, pages);
}

void lumo_efi_memory_fini(void) {
  // Each free also drops the head record, which is what advances this loop.
  while (records)
    lumo_efi_free_pages(records->address, records->pages);
}
