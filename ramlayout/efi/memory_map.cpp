// The firmware side of the memory map: the firmware's descriptors in this
// system's memory types, and registrations, which change the firmware's own
// map by freeing pages and allocating them again under another type.
#include <lumo/efi/efi.h>
#include <lumo/efi/memory_map.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/ramlayout.h>
#include <lumo/safemath.h>

namespace {

struct registration {
  registration *next;
  uint64_t start;
  uint64_t pages;
  int handle;
};

constinit registration *registrations = nullptr;
constinit int last_handle = 0;

constexpr uint64_t page_mask = EFI_PAGE_SIZE - 1;
constexpr uint64_t below_4g = 0xffffffffULL;

lumo_memory_type_t from_firmware(uint32_t type, int avoid_efi_boot_services) {
  switch (type) {
  case EFI_LOADER_CODE:
  case EFI_LOADER_DATA:
  case EFI_CONVENTIONAL_MEMORY:
    return LUMO_MEMORY_AVAILABLE;
  case EFI_BOOT_SERVICES_CODE:
    return avoid_efi_boot_services ? LUMO_MEMORY_CODE : LUMO_MEMORY_AVAILABLE;
  case EFI_BOOT_SERVICES_DATA:
    return avoid_efi_boot_services ? LUMO_MEMORY_RESERVED : LUMO_MEMORY_AVAILABLE;
  case EFI_RUNTIME_SERVICES_CODE:
    return LUMO_MEMORY_CODE;
  case EFI_RESERVED_MEMORY_TYPE:
  case EFI_RUNTIME_SERVICES_DATA:
  case EFI_MEMORY_MAPPED_IO:
  case EFI_MEMORY_MAPPED_IO_PORT_SPACE:
  case EFI_PAL_CODE:
    return LUMO_MEMORY_RESERVED;
  case EFI_UNUSABLE_MEMORY:
    return LUMO_MEMORY_BADRAM;
  case EFI_ACPI_RECLAIM_MEMORY:
    return LUMO_MEMORY_ACPI;
  case EFI_ACPI_MEMORY_NVS:
    return LUMO_MEMORY_NVS;
  case EFI_PERSISTENT_MEMORY:
    return LUMO_MEMORY_PERSISTENT;
  default:
    lumo_printf("Unknown memory type %d, considering reserved\n", (int)type);
    return LUMO_MEMORY_RESERVED;
  }
}

uint32_t to_firmware(lumo_memory_type_t type) {
  switch (type) {
  case LUMO_MEMORY_AVAILABLE:
    return EFI_CONVENTIONAL_MEMORY;
  case LUMO_MEMORY_ACPI:
    return EFI_ACPI_RECLAIM_MEMORY;
  case LUMO_MEMORY_NVS:
    return EFI_ACPI_MEMORY_NVS;
  case LUMO_MEMORY_CODE:
    return EFI_RUNTIME_SERVICES_CODE;
  default:
    return EFI_UNUSABLE_MEMORY;
  }
}

efi_boot_services *boot_services() { return lumo_efi_system_table->boot_services; }

// Records pages the firmware now holds under a registered type.
int remember(registration *r, uint64_t start, uint64_t pages) {
  r->start = start;
  r->pages = pages;
  r->handle = ++last_handle;
  r->next = registrations;
  registrations = r;
  return r->handle;
}

} // namespace

lumo_err_t lumo_efi_ramlayout_iterate(lumo_memory_hook_t hook, void *data,
                                      int avoid_efi_boot_services) {
  lumo::efi_memory_map map;
  if (!map.read())
    return LUMO_ERR_NONE;
  for (size_t i = 0; i < map.count(); i++) {
    lumo::efi_memory_map_entry e;
    if (!map.entry(i, &e))
      continue;
    lumo_dprintf("ramlayout", "EFI memory region 0x%llx-0x%llx: %d\n",
                 (unsigned long long)e.start, (unsigned long long)e.end, (int)e.type);
    hook(e.start, e.end - e.start, from_firmware(e.type, avoid_efi_boot_services), data);
  }
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_machine_ramlayout_iterate(lumo_memory_hook_t hook, void *data) {
  return lumo_efi_ramlayout_iterate(hook, data, 0);
}

int lumo_ramlayout_register(uint64_t start, uint64_t size, lumo_memory_type_t type) {
  if (lumo_efi_is_finished)
    return 0;
  uint64_t end;
  if (__builtin_add_overflow(start, size, &end) ||
      __builtin_add_overflow(end, page_mask, &end))
    return 0;
  start &= ~page_mask;
  end &= ~page_mask;
  uint64_t pages = (end - start) >> EFI_PAGE_SHIFT;
  if (pages == 0 || pages > LUMO_UINT32_MAX)
    return 0;

  auto *r = static_cast<registration *>(lumo_malloc(sizeof(registration)));
  if (!r)
    return 0;
  efi_status_t status = boot_services()->free_pages(start, (efi_uintn_t)pages);
  if (status != EFI_SUCCESS && status != EFI_NOT_FOUND) {
    lumo_free(r);
    return 0;
  }
  efi_physical_address_t address = start;
  if (boot_services()->allocate_pages(EFI_ALLOCATE_ADDRESS, to_firmware(type),
                                      (efi_uintn_t)pages, &address) != EFI_SUCCESS) {
    lumo_free(r);
    return 0;
  }
  return remember(r, start, pages);
}

void *lumo_ramlayout_malign_and_register(uint64_t align, uint64_t size, int *handle,
                                         lumo_memory_type_t type, int flags) {
  if (lumo_efi_is_finished || size == 0 || size > below_4g)
    return nullptr;
  efi_uintn_t pages = (efi_uintn_t)(lumo::page_up(size) >> EFI_PAGE_SHIFT);
  auto *r = static_cast<registration *>(lumo_malloc(sizeof(registration)));
  if (!r)
    return nullptr;

  uint32_t firmware_type = to_firmware(type);
  efi_physical_address_t address = below_4g;
  efi_status_t status = boot_services()->allocate_pages(EFI_ALLOCATE_MAX_ADDRESS,
                                                        firmware_type, pages, &address);
  // Address 0 reads as failure to every caller: take another range, then
  // give page 0 back.
  if (status == EFI_SUCCESS && address == 0) {
    address = below_4g;
    status = boot_services()->allocate_pages(EFI_ALLOCATE_MAX_ADDRESS, firmware_type,
                                             pages, &address);
    boot_services()->free_pages(0, pages);
  }
  if (status != EFI_SUCCESS) {
    lumo_free(r);
    return nullptr;
  }
  *handle = remember(r, address, pages);
  return (void *)(uintptr_t)address;
}

lumo_err_t lumo_ramlayout_unregister(int handle) {
  for (registration **link = &registrations; *link; link = &(*link)->next) {
    registration *r = *link;
    if (r->handle != handle)
      continue;
    if (!lumo_efi_is_finished)
      boot_services()->free_pages(r->start, (efi_uintn_t)r->pages);
    *link = r->next;
    lumo_free(r);
    return LUMO_ERR_NONE;
  }
  return lumo_error(LUMO_ERR_INTERNAL, "handle %d not found", handle);
}

lumo_err_t lumo_ramlayout_free_and_unregister(int handle) {
  return lumo_ramlayout_unregister(handle);
}
