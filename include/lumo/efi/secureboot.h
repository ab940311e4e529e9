// The firmware's Secure Boot state and the shim lock verifier.
#ifndef LUMO_EFI_SECUREBOOT_H
#define LUMO_EFI_SECUREBOOT_H 1

#include <lumo/efi/api.h>
#include <lumo/types.h>

// Also stored into a Linux kernel's boot parameters; 0 is never used.
enum lumo_secureboot_state {
  LUMO_SECUREBOOT_UNKNOWN = 1,
  LUMO_SECUREBOOT_DISABLED = 2,
  LUMO_SECUREBOOT_ENABLED = 3,
};

LUMO_BEGIN_DECLS

// The protocol a preceding shim loader offers under EFI_SHIM_LOCK_GUID.
struct efi_shim_lock_protocol {
  // EFI_SUCCESS when the buffer carries a valid signature.
  efi_status_t(EFIAPI *verify)(void *buffer, uint32_t size);
};

// Reads the firmware every time.
enum lumo_secureboot_state lumo_efi_get_secureboot(void);
// Registers the shim_lock verifier and exports shim_lock=y when Secure
// Boot is on, unless the firmware has no shim lock protocol and the
// module-info block asks to do without it.
void lumo_shim_lock_register(void);

LUMO_END_DECLS

#endif
