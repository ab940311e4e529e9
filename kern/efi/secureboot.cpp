// The Secure Boot state, read from the firmware's variables on every call.
#include <lumo/efi/efi.h>
#include <lumo/efi/secureboot.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

namespace {

constexpr efi_guid_t global_variable_guid = EFI_GLOBAL_VARIABLE_GUID;
constexpr efi_guid_t shim_lock_guid = EFI_SHIM_LOCK_GUID;

const char *state_name(lumo_secureboot_state state) {
  switch (state) {
  case LUMO_SECUREBOOT_DISABLED:
    return "Disabled";
  case LUMO_SECUREBOOT_ENABLED:
    return "Enabled";
  default:
    return "UNKNOWN";
  }
}

// MokSBState turns checking off only when it cannot be written at run
// time, that is, when no operating system can have set it.
lumo_secureboot_state shim_state(void **moksb) {
  lumo_size_t size;
  uint32_t attributes = 0;
  if (lumo_efi_get_variable_with_attributes("MokSBState", &shim_lock_guid, &size, moksb,
                                            &attributes) != EFI_SUCCESS ||
      (attributes & EFI_VARIABLE_RUNTIME_ACCESS))
    return LUMO_SECUREBOOT_ENABLED;
  return static_cast<uint8_t *>(*moksb)[0] == 1 ? LUMO_SECUREBOOT_DISABLED
                                                : LUMO_SECUREBOOT_ENABLED;
}

} // namespace

// A successful variable read holds at least one byte: the firmware layer
// reports an empty variable as missing.
enum lumo_secureboot_state lumo_efi_get_secureboot(void) {
  void *secure_boot = nullptr, *setup_mode = nullptr, *moksb = nullptr;
  lumo_size_t size;
  lumo_secureboot_state state;

  efi_status_t status =
      lumo_efi_get_variable("SecureBoot", &global_variable_guid, &size, &secure_boot);
  if (status == EFI_NOT_FOUND)
    state = LUMO_SECUREBOOT_DISABLED;
  else if (status != EFI_SUCCESS ||
           lumo_efi_get_variable("SetupMode", &global_variable_guid, &size,
                                 &setup_mode) != EFI_SUCCESS)
    state = LUMO_SECUREBOOT_UNKNOWN;
  else if (static_cast<uint8_t *>(secure_boot)[0] == 0 ||
           static_cast<uint8_t *>(setup_mode)[0] == 1)
    state = LUMO_SECUREBOOT_DISABLED;
  else
    state = shim_state(&moksb);

  lumo_free(secure_boot);
  lumo_free(setup_mode);
  lumo_free(moksb);
  lumo_dprintf("efi", "UEFI Secure Boot state: %s\n", state_name(state));
  return state;
}
