// Display data of the screen: the firmware's EDID protocols, or the
// variable some firmware keeps for a built-in panel.
#include <lumo/efi/efi.h>
#include <lumo/guard.h>
#include <lumo/misc.h>

#include "fwpixels_internal.h"

namespace lumo::fwpixels {

extern efi_handle_t gop_handle;

namespace {

// The variable holds a 16-byte header before the block.
constexpr lumo_size_t panel_header = 16;

bool from_protocol(efi_guid_t guid, lumo_video_edid_info *edid_info) {
  auto *edid = static_cast<efi_edid_protocol *>(
      lumo_efi_open_protocol(gop_handle, &guid, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  // A block shorter than 128 bytes would leave the rest undefined.
  if (!edid || !edid->edid || edid->size_of_edid < sizeof(*edid_info))
    return false;
  lumo_memmove(edid_info, edid->edid, sizeof(*edid_info));
  return true;
}

} // namespace

lumo_err_t get_edid(lumo_video_edid_info *edid_info) {
  if (from_protocol(EFI_EDID_ACTIVE_GUID, edid_info) ||
      from_protocol(EFI_EDID_DISCOVERED_GUID, edid_info))
    return LUMO_ERR_NONE;
  efi_guid_t global = EFI_GLOBAL_VARIABLE_GUID;
  lumo_size_t size = 0;
  void *data = nullptr;
  efi_status_t status = lumo_efi_get_variable("agp-internal-edid", &global, &size, &data);
  lumo::heap_ptr<uint8_t> bytes(static_cast<uint8_t *>(data));
  if (status == EFI_SUCCESS && bytes && size >= panel_header + sizeof(*edid_info)) {
    lumo_memmove(edid_info, bytes.get() + panel_header, sizeof(*edid_info));
    return LUMO_ERR_NONE;
  }
  return lumo_error(LUMO_ERR_BAD_DEVICE, "EDID information not available");
}

} // namespace lumo::fwpixels
