// fwhandles: every firmware handle with its device path and the protocols
// installed on it, by name where known, else as a GUID.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

#include "fwhandles_table.h"

namespace {

// Takes an array of handles from the firmware and prints for each its address, its device path if
// there is one, and its protocols. Each protocol GUID is looked up in a fixed table to find a
// readable name.
lumo_command_t cmd;

// Compares the GUIDs bytewise from the top of the table, so the first match wins; a null result
// tells the caller to print the GUID itself.
const char *protocol_name(const efi_guid_t *guid) {
  for (const fwhandles_protocol &p : fwhandles_protocols)
    if (lumo_memcmp(&p.guid, guid, sizeof(efi_guid_t)) == 0)
      return p.name;
  return nullptr;
}

void print_protocols(efi_handle_t handle) {
  efi_boot_services *bs = lumo_efi_system_table->boot_services;
  efi_guid_t **guids = nullptr;
  efi_uintn_t count = 0;
  // A failure costs only this handle's protocols: the caller's loop goes on with the next handle.
  if (bs->protocols_per_handle(handle, &guids, &count) != EFI_SUCCESS) {
    lumo_printf("Unable to retrieve protocols\n");
    return;
  }
  for (efi_uintn_t i = 0; i < count; i++) {
    const efi_guid_t *g = guids[i];
    const char *name = protocol_name(g);
    // In the GUID form, the first two bytes of data4 make the fourth group and the other six the
    // last.
    if (name)
      lumo_printf("  %s\n", name);
    else
      lumo_printf("  %08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x\n", g->data1,
                  g->data2, g->data3, g->data4[0], g->data4[1], g->data4[2], g->data4[3],
                  g->data4[4], g->data4[5], g->data4[6], g->data4[7]);
  }
  // The array came from the firmware's pool and goes back there, not to lumo_free; the GUIDs it
  // points to are not freed.
  bs->free_pool(guids);
}

lumo_err_t cmd_fwhandles(lumo_command_t, int, char **) {
  efi_uintn_t count = 0;
  efi_handle_t *handles =
      lumo_efi_locate_handle(EFI_ALL_HANDLES, nullptr, nullptr, &count);
  if (!handles)
    return lumo_errno;
  for (efi_uintn_t i = 0; i < count; i++) {
    lumo_printf("Handle %p\n", handles[i]);
    efi_device_path_t *dp = lumo_efi_get_device_path(handles[i]);
    if (dp) {
      lumo_printf("  ");
      lumo_efi_print_device_path(dp);
    }
    print_protocols(handles[i]);
  }
  lumo_free(handles);
  return LUMO_ERR_NONE;
}

} // namespace

LUMO_MOD_INIT(fwhandles) {
  cmd = lumo_register_command("fwhandles", cmd_fwhandles, "", "Display EFI handles.");
}

LUMO_MOD_FINI(fwhandles) {
  if (cmd)
    lumo_unregister_command(cmd);
  cmd = nullptr;
}
