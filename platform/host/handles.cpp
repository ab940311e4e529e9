// The handle database and the loader image's handle.
#include "internal.h"

namespace fake {
namespace {

// Keeps the firmware's handle database and answers the boot services that search and change it. A
// handle is the address of a record in the current state, and the record lists pairs of GUID and
// interface pointer. The services check handles through record_of and look protocols up through
// slot_of, while the fake's own code and tests add entries directly with new_handle and install.
// reset_handles fills in the loader's loaded-image protocol and creates its handle, and a device
// handle when a device path is configured.
constexpr uint32_t loaded_image_revision = 0x1000;

// One object for the life of the process: a reset rewrites it in place, so its address stays the
// same while its contents change.
constinit efi_loaded_image loaded_image = {};
const efi_guid_t loaded_image_guid = EFI_LOADED_IMAGE_GUID;
const efi_guid_t device_path_guid = EFI_DEVICE_PATH_GUID;

// Compares addresses without following the handle, so a null or unknown one just gives nullptr,
// which the services turn into an error.
handle_record *record_of(efi_handle_t handle) {
  for (handle_record &r : current().handles)
    if (&r == handle)
      return &r;
  return nullptr;
}

// Returns the place holding the interface rather than the interface, so a protocol installed with
// a null interface still counts as present. Adding or removing protocols on the record may
// invalidate the pointer.
void **slot_of(handle_record *r, const efi_guid_t &guid) {
  for (auto &p : r->protocols)
    if (same_guid(p.first, guid))
      return &p.second;
  return nullptr;
}

// The handles of both LocateHandle services' searches; EFI_NOT_FOUND
// when there are none.
efi_status_t search(uint32_t search_type, const efi_guid_t *protocol,
                    std::vector<efi_handle_t> *found) {
  if (search_type == EFI_BY_PROTOCOL && !protocol)
    return EFI_INVALID_PARAMETER;
  if (search_type != EFI_ALL_HANDLES && search_type != EFI_BY_PROTOCOL)
    return EFI_UNSUPPORTED;
  // For EFI_ALL_HANDLES the left side is already true, so a null protocol is not followed. Results
  // come in the order of the database, oldest handle first.
  for (handle_record &r : current().handles)
    if (search_type == EFI_ALL_HANDLES || slot_of(&r, *protocol))
      found->push_back(&r);
  return found->empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

efi_status_t EFIAPI open_protocol(efi_handle_t handle, efi_guid_t *protocol,
                                  void **interface, efi_handle_t, efi_handle_t,
                                  uint32_t attributes) {
  if (boot_services_gone("OpenProtocol"))
    return EFI_UNSUPPORTED;
  handle_record *r = record_of(handle);
  // A test open only asks whether the protocol is there: it may pass a null interface pointer, and
  // nothing is written through it. Other attributes make no difference, since opens are not
  // recorded and so cannot conflict.
  const bool test = attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (!r || !protocol || (!test && !interface))
    return EFI_INVALID_PARAMETER;
  void **slot = slot_of(r, *protocol);
  if (!test)
    *interface = slot ? *slot : nullptr;
  return slot ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

efi_status_t EFIAPI handle_protocol(efi_handle_t handle, efi_guid_t *protocol,
                                    void **interface) {
  // Shares the lookup with OpenProtocol, so a call after ExitBootServices is reported under that
  // name.
  return open_protocol(handle, protocol, interface, nullptr, nullptr,
                       EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

efi_status_t EFIAPI close_protocol(efi_handle_t handle, efi_guid_t *protocol,
                                   efi_handle_t, efi_handle_t) {
  if (boot_services_gone("CloseProtocol"))
    return EFI_UNSUPPORTED;
  handle_record *r = record_of(handle);
  if (!r || !protocol)
    return EFI_INVALID_PARAMETER;
  // There is no record of opens to remove; closing only checks that the protocol is on the handle.
  return slot_of(r, *protocol) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

efi_status_t EFIAPI locate_handle(uint32_t search_type, efi_guid_t *protocol, void *,
                                  efi_uintn_t *buffer_size, efi_handle_t *buffer) {
  if (boot_services_gone("LocateHandle"))
    return EFI_UNSUPPORTED;
  if (!buffer_size)
    return EFI_INVALID_PARAMETER;
  std::vector<efi_handle_t> found;
  if (efi_status_t status = search(search_type, protocol, &found))
    return status;
  const efi_uintn_t needed = efi_uintn_t(found.size() * sizeof(efi_handle_t));
  // Supports the usual two calls: a first one with size 0 learns the size, a second one fetches
  // the handles. Three handles of 8 bytes need 24. The null buffer check comes later so that the
  // first call may pass no buffer.
  if (*buffer_size < needed) {
    *buffer_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!buffer)
    return EFI_INVALID_PARAMETER;
  std::memcpy(buffer, found.data(), needed);
  *buffer_size = needed;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI locate_handle_buffer(uint32_t search_type, efi_guid_t *protocol,
                                         void *, efi_uintn_t *count,
                                         efi_handle_t **buffer) {
  if (boot_services_gone("LocateHandleBuffer"))
    return EFI_UNSUPPORTED;
  if (!count || !buffer)
    return EFI_INVALID_PARAMETER;
  std::vector<efi_handle_t> found;
  // An empty result returns here as EFI_NOT_FOUND, before any allocation, and leaves count and
  // buffer untouched.
  if (efi_status_t status = search(search_type, protocol, &found))
    return status;
  void *block;
  efi_status_t status = current_boot_services()->allocate_pool(
      EFI_BOOT_SERVICES_DATA, efi_uintn_t(found.size() * sizeof(efi_handle_t)), &block);
  if (status != EFI_SUCCESS)
    return status;
  // The array is a pool block that the caller has to free; the handles in it still name the
  // records in the database.
  std::memcpy(block, found.data(), found.size() * sizeof(efi_handle_t));
  *buffer = static_cast<efi_handle_t *>(block);
  *count = efi_uintn_t(found.size());
  return EFI_SUCCESS;
}

efi_status_t EFIAPI locate_protocol(efi_guid_t *protocol, void *, void **interface) {
  if (boot_services_gone("LocateProtocol"))
    return EFI_UNSUPPORTED;
  if (!protocol || !interface)
    return EFI_INVALID_PARAMETER;
  // The oldest handle with the protocol wins, so the order of installation decides between
  // several. The registration argument is ignored.
  for (handle_record &r : current().handles)
    if (void **slot = slot_of(&r, *protocol)) {
      *interface = *slot;
      return EFI_SUCCESS;
    }
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

efi_status_t EFIAPI protocols_per_handle(efi_handle_t handle, efi_guid_t ***guids,
                                         efi_uintn_t *count) {
  if (boot_services_gone("ProtocolsPerHandle"))
    return EFI_UNSUPPORTED;
  handle_record *r = record_of(handle);
  if (!r || !guids || !count)
    return EFI_INVALID_PARAMETER;
  void *block;
  efi_status_t status = current_boot_services()->allocate_pool(
      EFI_BOOT_SERVICES_DATA, efi_uintn_t(r->protocols.size() * sizeof(efi_guid_t *)),
      &block);
  if (status != EFI_SUCCESS)
    return status;
  auto *list = static_cast<efi_guid_t **>(block);
  // Only the array is allocated. Its entries point at the GUIDs inside the record, so they hold
  // only while the record's protocol list is unchanged.
  for (size_t i = 0; i < r->protocols.size(); i++)
    list[i] = &r->protocols[i].first;
  *guids = list;
  *count = efi_uintn_t(r->protocols.size());
  return EFI_SUCCESS;
}

efi_status_t EFIAPI install_protocol_interface(efi_handle_t *handle, efi_guid_t *protocol,
                                               uint32_t, void *interface) {
  if (boot_services_gone("InstallProtocolInterface"))
    return EFI_UNSUPPORTED;
  if (!handle || !protocol)
    return EFI_INVALID_PARAMETER;
  handle_record *r = *handle ? record_of(*handle) : nullptr;
  // An existing handle must be known and must not carry this GUID yet. Past this check, a null
  // record can only mean that the caller passed a null handle and wants a new one.
  if (*handle && (!r || slot_of(r, *protocol)))
    return EFI_INVALID_PARAMETER;
  if (!r)
    *handle = new_handle(current());
  install(*handle, *protocol, interface);
  return EFI_SUCCESS;
}

efi_status_t EFIAPI uninstall_protocol_interface(efi_handle_t handle,
                                                 efi_guid_t *protocol, void *interface) {
  if (boot_services_gone("UninstallProtocolInterface"))
    return EFI_UNSUPPORTED;
  handle_record *r = record_of(handle);
  if (!r || !protocol)
    return EFI_INVALID_PARAMETER;
  // The interface must match as well as the GUID. Erasing invalidates the iterator, so the
  // function returns at once instead of continuing the loop.
  for (auto it = r->protocols.begin(); it != r->protocols.end(); ++it)
    if (same_guid(it->first, *protocol) && it->second == interface) {
      r->protocols.erase(it);
      return EFI_SUCCESS;
    }
  return EFI_NOT_FOUND;
}

} // namespace

// The handle is the new record's address, so the container must not move its elements when it
// grows. A reset deletes the state, and handles from before it must not be used afterwards.
efi_handle_t new_handle(state &s) {
  s.handles.emplace_back();
  return &s.handles.back();
}

// Trusts its caller: the handle must come from new_handle, and a GUID added twice stays hidden
// behind the first, which slot_of finds. Only the pointer is stored, so the interface must outlive
// its use.
void install(efi_handle_t handle, const efi_guid_t &guid, void *interface) {
  static_cast<handle_record *>(handle)->protocols.emplace_back(guid, interface);
}

void reset_handles(state &s, efi_system_table *st) {
  // The paths are copied into the state because the loaded-image and device path protocols point
  // straight at these bytes.
  s.image_file_path = s.config.image_file_path;
  s.image_device_path = s.config.image_device_path;

  loaded_image = {};
  loaded_image.revision = loaded_image_revision;
  loaded_image.system_table = st;
  loaded_image.image_code_type = EFI_LOADER_CODE;
  loaded_image.image_data_type = EFI_LOADER_DATA;
  loaded_image.file_path =
      s.image_file_path.empty()
          ? nullptr
          : reinterpret_cast<efi_device_path_t *>(s.image_file_path.data());
  if (s.config.image) {
    loaded_image.image_base = s.config.image->base();
    loaded_image.image_size = s.config.image->size();
  } else {
    // With no image configured, one zeroed page gives the protocol a valid base and size.
    s.blank_image.assign(EFI_PAGE_SIZE, 0);
    loaded_image.image_base = s.blank_image.data();
    loaded_image.image_size = s.blank_image.size();
  }

  s.image_handle = new_handle(s);
  install(s.image_handle, loaded_image_guid, &loaded_image);
  // Without a device path the device handle stays null from the clearing above. Setting it after
  // the install works because the database holds a pointer to the same object.
  if (!s.image_device_path.empty()) {
    loaded_image.device_handle = new_handle(s);
    install(loaded_image.device_handle, device_path_guid, s.image_device_path.data());
  }
}

// Must run after the reset has cleared the boot services table, or these entries would be lost.
void install_handle_services(efi_boot_services *bs) {
  bs->handle_protocol = handle_protocol;
  bs->open_protocol = open_protocol;
  bs->close_protocol = close_protocol;
  bs->locate_handle = locate_handle;
  bs->locate_handle_buffer = locate_handle_buffer;
  bs->locate_protocol = locate_protocol;
  bs->protocols_per_handle = protocols_per_handle;
  bs->install_protocol_interface = install_protocol_interface;
  bs->uninstall_protocol_interface = uninstall_protocol_interface;
}

} // namespace fake

using namespace fake;

efi_handle_t lumo_host_new_handle() { return new_handle(current()); }

// Works on the database directly, without the duplicate and ExitBootServices checks of
// InstallProtocolInterface.
void lumo_host_install_protocol(efi_handle_t handle, const efi_guid_t &guid,
                                void *interface) {
  install(handle, guid, interface);
}

// The live object, not a copy: a test's changes are what the loader reads, until the next reset
// overwrites them.
efi_loaded_image *lumo_host_loaded_image() { return &loaded_image; }
