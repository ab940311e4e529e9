// Firmware variables.  Names arrive as UTF-8 and go to the firmware as
// NUL-terminated UTF-16.
#include <lumo/charset.h>
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

namespace {

// Reads and writes firmware variables, converting the name to a temporary UTF-16 copy that is
// freed before returning. A read asks the firmware twice, first for the size and then for the
// data, and hands the caller a heap buffer to free, so the heap must be up first. Reads report a
// firmware status, whereas writes turn a failure into the loader's own error code.
constexpr uint32_t variable_attributes = EFI_VARIABLE_NON_VOLATILE |
                                         EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                         EFI_VARIABLE_RUNTIME_ACCESS;

efi_runtime_services *runtime_services() {
  return lumo_efi_system_table->runtime_services;
}

// Every UTF-8 byte yields at most one UTF-16 unit.
efi_char16_t *utf16_name(const char *name) {
  lumo_size_t len = lumo_strlen(name);
  auto *name16 = static_cast<efi_char16_t *>(lumo_calloc(len + 1, sizeof(efi_char16_t)));
  if (!name16)
    return nullptr;
  lumo_size_t units =
      lumo_utf8_to_utf16(name16, len, reinterpret_cast<const uint8_t *>(name), len);
  name16[units] = 0;
  return name16;
}

} // namespace

// The outputs are cleared first and filled only at the end, so each failure leaves them 0 and
// null.
efi_status_t lumo_efi_get_variable_with_attributes(const char *var,
                                                   const efi_guid_t *guid,
                                                   lumo_size_t *datasize_out,
                                                   void **data_out,
                                                   uint32_t *attributes) {
  *datasize_out = 0;
  *data_out = nullptr;

  efi_char16_t *name16 = utf16_name(var);
  if (!name16)
    return EFI_OUT_OF_RESOURCES;

  efi_uintn_t size = 0;
  // With a size of 0 and no buffer, the firmware answers EFI_BUFFER_TOO_SMALL for a variable with
  // data and stores the size needed, so only that status leads on.
  efi_status_t status =
      runtime_services()->get_variable(name16, guid, nullptr, &size, nullptr);
  // A variable that holds nothing reads as missing: there is no data to
  // hand out, and callers take success to mean they got some.
  if (status == EFI_SUCCESS || (status == EFI_BUFFER_TOO_SMALL && size == 0)) {
    lumo_free(name16);
    return EFI_NOT_FOUND;
  }
  if (status != EFI_BUFFER_TOO_SMALL) {
    lumo_free(name16);
    return status;
  }

  void *data = lumo_malloc(size);
  if (!data) {
    lumo_free(name16);
    return EFI_OUT_OF_RESOURCES;
  }
  // The size goes in as capacity and comes back as the length stored. If the variable grew since
  // the first call, this one fails and the buffer is released.
  status = runtime_services()->get_variable(name16, guid, attributes, &size, data);
  lumo_free(name16);
  if (status != EFI_SUCCESS) {
    lumo_free(data);
    return status;
  }
  *datasize_out = size;
  *data_out = data;
  return EFI_SUCCESS;
}

efi_status_t lumo_efi_get_variable(const char *var, const efi_guid_t *guid,
                                   lumo_size_t *datasize_out, void **data_out) {
  return lumo_efi_get_variable_with_attributes(var, guid, datasize_out, data_out,
                                               nullptr);
}

lumo_err_t lumo_efi_set_variable(const char *var, const efi_guid_t *guid, void *data,
                                 lumo_size_t datasize) {
  efi_char16_t *name16 = utf16_name(var);
  if (!name16)
    return lumo_errno;
  efi_status_t status =
      runtime_services()->set_variable(name16, guid, variable_attributes, datasize, data);
  lumo_free(name16);
  if (status != EFI_SUCCESS)
    return lumo_error(LUMO_ERR_IO, "could not set EFI variable `%s'", var);
  return LUMO_ERR_NONE;
}
