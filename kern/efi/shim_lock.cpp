// The shim_lock verifier: kernels and executable images are handed to the
// protocol of a preceding shim loader for a signature check.
#include <lumo/efi/efi.h>
#include <lumo/efi/secureboot.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/kernel.h>
#include <lumo/verify.h>

namespace {

efi_guid_t shim_lock_guid = EFI_SHIM_LOCK_GUID;

// The kinds the shim checks.  Only Linux kernels and EFI images are
// opened in this system.
constexpr unsigned checked_kinds[] = {
    LUMO_FILE_TYPE_LINUX_KERNEL, 0x05, 0x09, 0x12, 0x16, LUMO_FILE_TYPE_EFI_IMAGE,
};

efi_shim_lock_protocol *shim_lock_protocol() {
  return static_cast<efi_shim_lock_protocol *>(
      lumo_efi_locate_protocol(&shim_lock_guid, nullptr));
}

lumo_err_t shim_lock_init(lumo_file_t, lumo_file_type_t type, void **, uint32_t *flags) {
  *flags = LUMO_VERIFY_PASS;
  for (unsigned kind : checked_kinds)
    if ((type & LUMO_FILE_TYPE_MASK) == kind)
      *flags = LUMO_VERIFY_WHOLE_FILE;
  return LUMO_ERR_NONE;
}

lumo_err_t shim_lock_write(void *, void *buf, lumo_size_t size) {
  efi_shim_lock_protocol *shim = shim_lock_protocol();
  if (!shim)
    return lumo_error(LUMO_ERR_ACCESS_DENIED, "shim_lock protocol not found");
  if (shim->verify(buf, size) != EFI_SUCCESS)
    return lumo_error(LUMO_ERR_BAD_SIGNATURE, "bad shim signature");
  return LUMO_ERR_NONE;
}

lumo_file_verifier shim_lock_verifier = {
    .next = nullptr,
    .prev = nullptr,
    .name = "shim_lock_verifier",
    .init = shim_lock_init,
    .write = shim_lock_write,
    .fini = nullptr,
    .close = nullptr,
    .verify_string = nullptr,
};

bool image_disables_shim_lock() {
  for (lumo_module_header *h = lumo_modinfo_next(lumo_modbase, nullptr); h;
       h = lumo_modinfo_next(lumo_modbase, h))
    if (h->type == MODINFO_DISABLE_SHIM_LOCK)
      return true;
  return false;
}

} // namespace

void lumo_shim_lock_register(void) {
  if (!shim_lock_protocol() && image_disables_shim_lock())
    return;
  if (lumo_efi_get_secureboot() != LUMO_SECUREBOOT_ENABLED)
    return;
  lumo_verifier_register(&shim_lock_verifier);
  lumo_env_set("shim_lock", "y");
  lumo_env_export("shim_lock");
}
