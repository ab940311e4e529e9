// The firmware memory map and the exit from boot services.  The last map
// read before the exit is kept: afterwards the firmware cannot be asked,
// and loaders still need the map.
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/pci.h>
#include <lumo/safemath.h>

namespace {

struct final_map {
  struct efi_memory_descriptor *buffer;
  efi_uintn_t size;
  efi_uintn_t key;
  efi_uintn_t descriptor_size;
  uint32_t descriptor_version;
};

constinit final_map finish = {};

// Firmware that reports no descriptor size means the plain record.
constexpr efi_uintn_t default_descriptor_size = 40;

constexpr uint16_t broadcom_vendor = 0x14e4;
constexpr uint8_t network_controller_class = 2;
constexpr uint8_t power_management_capability = 1;
constexpr int pci_class_register = 8;
constexpr int pm_control_status_offset = 4;
constexpr uint16_t power_state_mask = 3;
constexpr uint16_t power_state_d3hot = 3;

efi_boot_services *boot_services() { return lumo_efi_system_table->boot_services; }

// Unit by unit, so that a shorter vendor string ends the comparison at its
// terminator.
bool vendor_is_apple() {
  static constexpr efi_char16_t apple[] = {'A', 'p', 'p', 'l', 'e'};
  const efi_char16_t *vendor = lumo_efi_system_table->firmware_vendor;
  if (!vendor)
    return false;
  for (efi_char16_t c : apple)
    if (*vendor++ != c)
      return false;
  return true;
}

// Apple firmware leaves Broadcom network controllers at full power after
// the exit; they are put into D3hot before the booted system takes over.
int power_down_network_device(lumo_pci_device_t dev, lumo_pci_id_t pciid, void *) {
  if ((pciid & 0xffff) != broadcom_vendor)
    return 0;
  uint32_t class_code = lumo_pci_read(lumo_pci_make_address(dev, pci_class_register));
  if ((class_code >> 24) != network_controller_class)
    return 0;
  uint8_t cap = lumo_pci_find_capability(dev, power_management_capability);
  if (!cap)
    return 0;
  lumo_pci_address_t addr = lumo_pci_make_address(dev, cap + pm_control_status_offset);
  uint16_t pm_state = lumo_pci_read_word(addr);
  pm_state = uint16_t((pm_state & ~power_state_mask) | power_state_d3hot);
  lumo_pci_write_word(addr, pm_state);
  lumo_pci_read_word(addr);
  return 0;
}

} // namespace

int lumo_efi_get_memory_map(efi_uintn_t *memory_map_size,
                            struct efi_memory_descriptor *memory_map,
                            efi_uintn_t *map_key, efi_uintn_t *descriptor_size,
                            uint32_t *descriptor_version) {
  if (lumo_efi_is_finished) {
    int ret = 0;
    if (*memory_map_size >= finish.size) {
      lumo_memmove(memory_map, finish.buffer, finish.size);
      ret = 1;
    }
    *memory_map_size = finish.size;
    if (map_key)
      *map_key = finish.key;
    if (descriptor_size)
      *descriptor_size = finish.descriptor_size;
    if (descriptor_version)
      *descriptor_version = finish.descriptor_version;
    return ret;
  }

  efi_uintn_t key, size;
  uint32_t version;
  if (!map_key)
    map_key = &key;
  if (!descriptor_size)
    descriptor_size = &size;
  if (!descriptor_version)
    descriptor_version = &version;
  efi_status_t status = boot_services()->get_memory_map(
      memory_map_size, memory_map, map_key, descriptor_size, descriptor_version);
  if (*descriptor_size == 0)
    *descriptor_size = default_descriptor_size;
  if (status == EFI_SUCCESS)
    return 1;
  if (status == EFI_BUFFER_TOO_SMALL)
    return 0;
  return -1;
}

lumo_size_t lumo_efi_find_ramlayout_size(void) {
  efi_uintn_t size = 0;
  if (lumo_efi_get_memory_map(&size, nullptr, nullptr, nullptr, nullptr) < 0) {
    lumo_error(LUMO_ERR_IO, "cannot get EFI memory map size");
    return 0;
  }
  return lumo::page_up(size + EFI_PAGE_SIZE);
}

lumo_err_t lumo_efi_finish_boot_services(efi_uintn_t *outbuf_size, void *outbuf,
                                         efi_uintn_t *map_key, efi_uintn_t *efi_desc_size,
                                         uint32_t *efi_desc_version) {
  const bool apple = vendor_is_apple();

  for (;;) {
    finish.size = 0;
    if (lumo_efi_get_memory_map(&finish.size, nullptr, &finish.key,
                                &finish.descriptor_size, &finish.descriptor_version) < 0)
      return lumo_error(LUMO_ERR_IO, "couldn't retrieve memory map");
    if (outbuf && *outbuf_size < finish.size)
      return lumo_error(LUMO_ERR_IO, "memory map buffer is too small");

    finish.buffer = static_cast<efi_memory_descriptor *>(lumo_malloc(finish.size));
    if (!finish.buffer)
      return lumo_errno;
    if (lumo_efi_get_memory_map(&finish.size, finish.buffer, &finish.key,
                                &finish.descriptor_size,
                                &finish.descriptor_version) <= 0) {
      lumo_free(finish.buffer);
      return lumo_error(LUMO_ERR_IO, "couldn't retrieve memory map");
    }

    efi_status_t status =
        boot_services()->exit_boot_services(lumo_efi_image_handle, finish.key);
    if (status == EFI_SUCCESS)
      break;
    lumo_free(finish.buffer);
    // The map changed between reading it and the exit: read it again.
    if (status != EFI_INVALID_PARAMETER)
      return lumo_error(LUMO_ERR_IO, "couldn't terminate EFI services");
    lumo_printf("Trying to terminate EFI services again\n");
  }

  lumo_efi_is_finished = 1;
  if (outbuf_size)
    *outbuf_size = finish.size;
  if (outbuf)
    lumo_memmove(outbuf, finish.buffer, finish.size);
  if (map_key)
    *map_key = finish.key;
  if (efi_desc_size)
    *efi_desc_size = finish.descriptor_size;
  if (efi_desc_version)
    *efi_desc_version = finish.descriptor_version;

  if (apple)
    lumo_pci_iterate(power_down_network_device, nullptr);
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_efi_set_virtual_address_map(efi_uintn_t memory_map_size,
                                            efi_uintn_t descriptor_size,
                                            uint32_t descriptor_version,
                                            struct efi_memory_descriptor *virtual_map) {
  if (lumo_efi_system_table->runtime_services->set_virtual_address_map(
          memory_map_size, descriptor_size, descriptor_version, virtual_map) !=
      EFI_SUCCESS)
    return lumo_error(LUMO_ERR_IO, "set_virtual_address_map failed");
  return LUMO_ERR_NONE;
}
