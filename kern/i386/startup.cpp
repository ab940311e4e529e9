// The firmware enters here with (image handle, system table) on the stack
// (IA-32 UEFI uses cdecl).
#include <lumo/efi/efi.h>
#include <lumo/kernel.h>

extern "C" __attribute__((section(".text.entry"), used)) efi_status_t
_start(efi_handle_t image_handle, struct efi_system_table *system_table) {
  lumo_efi_image_handle = image_handle;
  lumo_efi_system_table = system_table;
  lumo_main();
}
