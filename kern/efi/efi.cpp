// The firmware handles and the helpers that find and open protocols.
#include <lumo/efi/efi.h>
#include <lumo/mm.h>

efi_handle_t lumo_efi_image_handle;
struct efi_system_table *lumo_efi_system_table;
// Set once boot services have ended; from then on the memory map is answered from a stored copy.
int lumo_efi_is_finished;
lumo_efi_net_config_fn lumo_efi_net_config;

namespace {

// Needs lumo_efi_system_table to be set, and serves only until the exit from boot services.
efi_boot_services *boot_services() { return lumo_efi_system_table->boot_services; }

// The first offer holds 8 handles; most searches need no second call.
constexpr efi_uintn_t first_handle_offer = 8 * sizeof(efi_handle_t);

} // namespace

void *lumo_efi_locate_protocol(efi_guid_t *protocol, void *registration) {
  void *interface = nullptr;
  if (boot_services()->locate_protocol(protocol, registration, &interface) != EFI_SUCCESS)
    return nullptr;
  return interface;
}

efi_handle_t *lumo_efi_locate_handle(uint32_t search_type, efi_guid_t *protocol,
                                     void *search_key, efi_uintn_t *num_handles) {
  efi_uintn_t size = first_handle_offer;
  auto *buffer = static_cast<efi_handle_t *>(lumo_malloc(size));
  if (!buffer)
    return nullptr;
  efi_status_t status =
      boot_services()->locate_handle(search_type, protocol, search_key, &size, buffer);
  if (status == EFI_BUFFER_TOO_SMALL) {
    lumo_free(buffer);
    buffer = static_cast<efi_handle_t *>(lumo_malloc(size));
    if (!buffer)
      return nullptr;
    status =
        boot_services()->locate_handle(search_type, protocol, search_key, &size, buffer);
  }
  if (status != EFI_SUCCESS) {
    lumo_free(buffer);
    return nullptr;
  }
  *num_handles = size / sizeof(efi_handle_t);
  return buffer;
}

void *lumo_efi_open_protocol(efi_handle_t handle, efi_guid_t *protocol,
                             uint32_t attributes) {
  void *interface = nullptr;
  if (boot_services()->open_protocol(handle, protocol, &interface, lumo_efi_image_handle,
                                     nullptr, attributes) != EFI_SUCCESS)
    return nullptr;
  return interface;
}

struct efi_loaded_image *lumo_efi_get_loaded_image(efi_handle_t image_handle) {
  efi_guid_t guid = EFI_LOADED_IMAGE_GUID;
  // Opened with GET_PROTOCOL, which needs no matching close.
  return static_cast<efi_loaded_image *>(
      lumo_efi_open_protocol(image_handle, &guid, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
}

efi_device_path_t *lumo_efi_get_device_path(efi_handle_t handle) {
  efi_guid_t guid = EFI_DEVICE_PATH_GUID;
  return static_cast<efi_device_path_t *>(
      lumo_efi_open_protocol(handle, &guid, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
}

int lumo_efi_set_text_mode(int on) {
  efi_guid_t guid = EFI_CONSOLE_CONTROL_GUID;
  auto *control = static_cast<efi_console_control_protocol *>(
      lumo_efi_locate_protocol(&guid, nullptr));
  if (!control)
    return 1;
  uint32_t mode;
  efi_boolean_t uga_exists, std_in_locked;
  if (control->get_mode(control, &mode, &uga_exists, &std_in_locked) != EFI_SUCCESS)
    return 0;
  const uint32_t wanted = on ? EFI_SCREEN_TEXT : EFI_SCREEN_GRAPHICS;
  if (mode == wanted)
    return 1;
  return control->set_mode(control, wanted) == EFI_SUCCESS;
}

void lumo_efi_stall(efi_uintn_t microseconds) { boot_services()->stall(microseconds); }
