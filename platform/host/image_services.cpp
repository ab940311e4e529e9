// LoadImage, StartImage and UnloadImage of the fake firmware.
#include "fake_images.h"
#include "internal.h"

#include <lumo/efi/efi.h>

namespace fake {
namespace {

constexpr uint32_t loaded_image_revision = 0x1000;
const efi_guid_t loaded_image_guid = EFI_LOADED_IMAGE_GUID;

// Both pointers are filled on the first lumo_host_install_image_services call and reused after
// that. The services below dereference them unchecked, which holds because that same call puts the
// services into the boot services table.
lumo_host_image_config *image_config;
// A deque, since growth at the end leaves existing elements in place: installed protocols point at
// image.loaded, and start_image keeps its record pointer across a callback that may load further
// images.
std::deque<lumo_host_image> *images;

// The bytes of a device path up to and including its end node.
std::vector<uint8_t> path_bytes(const efi_device_path_t *path) {
  // A node begins with type, subtype and a 16-bit little-endian length that includes this 4-byte
  // header. A length below 4 could not step past the header, so it yields an empty vector. The
  // lone end node 7f ff 04 00 yields its 4 bytes.
  const auto *p = reinterpret_cast<const uint8_t *>(path);
  size_t size = 0;
  for (;;) {
    uint16_t length = uint16_t(p[size + 2] | p[size + 3] << 8);
    if (length < 4)
      return {};
    size += length;
    // size already includes this node, so size - length is where it starts. The mask ignores the
    // top bit of the type.
    if ((p[size - length] & 0x7f) == EFI_END_DEVICE_PATH_TYPE &&
        p[size - length + 1] == EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return std::vector<uint8_t>(p, p + size);
  }
}

// Unloaded records stay in the list, so they are skipped here; a second unload of one handle
// therefore finds nothing and is refused.
lumo_host_image *image_of(efi_handle_t handle) {
  for (lumo_host_image &image : *images)
    if (image.handle == handle && !image.unloaded)
      return &image;
  return nullptr;
}

// Withdraws the loaded-image protocol but keeps the record, so lumo_host_images() still reports
// the image. The loop must stop after erase, which invalidates the iterator.
void drop(lumo_host_image *image) {
  auto &protocols = static_cast<handle_record *>(image->handle)->protocols;
  for (auto it = protocols.begin(); it != protocols.end(); ++it)
    if (same_guid(it->first, loaded_image_guid)) {
      protocols.erase(it);
      break;
    }
  image->unloaded = true;
}

efi_status_t EFIAPI load_image(efi_boolean_t, efi_handle_t parent,
                               efi_device_path_t *file_path, void *source,
                               efi_uintn_t source_size, efi_handle_t *handle) {
  if (boot_services_gone("LoadImage"))
    return EFI_UNSUPPORTED;
  if (!handle || !parent)
    return EFI_INVALID_PARAMETER;
  if (!source)
    return EFI_NOT_FOUND; // loading from a device is not modelled
  if (image_config->load_status != EFI_SUCCESS)
    return image_config->load_status;
  std::vector<uint8_t> bytes(static_cast<uint8_t *>(source),
                             static_cast<uint8_t *>(source) + source_size);
  std::string error;
  // Mapping comes before the record is appended, so a refused file leaves no entry and no handle
  // behind.
  std::shared_ptr<lumo_host_pe_image> mapped = lumo_host_load_pe_image(bytes, &error);
  if (!mapped)
    return EFI_LOAD_ERROR;

  images->emplace_back();
  lumo_host_image &image = images->back();
  image.handle = new_handle(current());
  image.parent = parent;
  if (file_path)
    image.file_path = path_bytes(file_path);
  image.source = std::move(bytes);
  image.mapped = mapped;
  image.loaded = {};
  image.loaded.revision = loaded_image_revision;
  image.loaded.parent_handle = parent;
  image.loaded.system_table = lumo_efi_system_table;
  // Points into the record's own copy of the path, so file_path must not be changed while the
  // protocol is installed.
  image.loaded.file_path =
      image.file_path.empty()
          ? nullptr
          : reinterpret_cast<efi_device_path_t *>(image.file_path.data());
  image.loaded.image_base = mapped->base();
  image.loaded.image_size = mapped->size();
  image.loaded.image_code_type = EFI_LOADER_CODE;
  image.loaded.image_data_type = EFI_LOADER_DATA;
  install(image.handle, loaded_image_guid, &image.loaded);
  *handle = image.handle;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI start_image(efi_handle_t handle, efi_uintn_t *exit_data_size,
                                efi_char16_t **exit_data) {
  if (boot_services_gone("StartImage"))
    return EFI_UNSUPPORTED;
  lumo_host_image *image = image_of(handle);
  // One load allows one start.
  if (!image || image->starts)
    return EFI_INVALID_PARAMETER;
  image->starts++;
  const auto *options = static_cast<const uint16_t *>(image->loaded.load_options);
  // load_options_size counts bytes: 10 bytes give 5 units. The copy is taken before the callback
  // so that the record shows what the caller had set.
  image->load_options_at_start.assign(options,
                                      options + image->loaded.load_options_size / 2);
  image->device_at_start = image->loaded.device_handle;

  lumo_host_image_exit result;
  if (image_config->start)
    result = image_config->start(image->loaded);
  // The image is dropped whatever status it returned, so a later UnloadImage of this handle gets
  // EFI_INVALID_PARAMETER.
  drop(image);

  if (exit_data_size)
    *exit_data_size = 0;
  if (exit_data)
    *exit_data = nullptr;
  if (!result.exit_data.empty() && exit_data_size && exit_data) {
    // Room for the terminator as well: 3 characters take (3 + 1) * 2 = 8 bytes. The block comes
    // from the pool service, so the caller can release it with FreePool. If the allocation fails,
    // the outputs stay 0 and null and the image's status is still returned.
    const efi_uintn_t bytes = efi_uintn_t((result.exit_data.size() + 1) * 2);
    void *block;
    if (current_boot_services()->allocate_pool(EFI_BOOT_SERVICES_DATA, bytes, &block) ==
        EFI_SUCCESS) {
      std::memcpy(block, result.exit_data.c_str(), bytes);
      *exit_data = static_cast<efi_char16_t *>(block);
      *exit_data_size = bytes;
    }
  }
  return result.status;
}

efi_status_t EFIAPI unload_image(efi_handle_t handle) {
  if (boot_services_gone("UnloadImage"))
    return EFI_UNSUPPORTED;
  lumo_host_image *image = image_of(handle);
  if (!image)
    return EFI_INVALID_PARAMETER;
  drop(image);
  return EFI_SUCCESS;
}

} // namespace
} // namespace fake

using namespace fake;

void lumo_host_install_image_services(const lumo_host_image_config &config) {
  if (!image_config)
    image_config = new lumo_host_image_config;
  if (!images)
    images = new std::deque<lumo_host_image>;
  *image_config = config;
  // Records from an earlier installation go here, so references obtained through
  // lumo_host_images() end with it.
  images->clear();
  efi_boot_services *bs = current_boot_services();
  bs->load_image = load_image;
  bs->start_image = start_image;
  bs->unload_image = unload_image;
}

const std::deque<lumo_host_image> &lumo_host_images() { return *images; }
