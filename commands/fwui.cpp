// The fwsetup command: restarts the machine into the firmware's own setup
// screens.  The firmware offers this in the bits of OsIndicationsSupported;
// the loader asks for it in OsIndications, which the firmware reads at the
// next start.
#include <lumo/dl.h>
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/optcall.h>
#include <lumo/reader.h>

namespace {

constexpr efi_guid_t global_variable = EFI_GLOBAL_VARIABLE_GUID;

// No options of its own: the table is there for --help and --usage, so
// that asking how the command works never restarts the machine.
constexpr lumo_arg_option options[] = {{}};

lumo_optcall_t cmd;

// Both variables hold one 64-bit word; one of another size is taken as
// missing.
bool read_bits(const char *name, uint64_t *bits) {
  lumo_size_t size = 0;
  void *data = nullptr;
  if (lumo_efi_get_variable(name, &global_variable, &size, &data) != EFI_SUCCESS)
    return false;
  lumo::heap_ptr<uint8_t> bytes(static_cast<uint8_t *>(data));
  lumo::reader word(bytes.get(), size);
  *bits = word.get_u64le();
  return word.ok() && word.remaining() == 0;
}

lumo_err_t cmd_fwsetup(lumo_optcall_context *, int argc, char **) {
  if (argc > 0)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "no argument expected");
  uint64_t supported = 0;
  if (!read_bits("OsIndicationsSupported", &supported) ||
      !(supported & EFI_OS_INDICATIONS_BOOT_TO_FW_UI))
    return lumo_error(LUMO_ERR_INVALID_COMMAND,
                      "this firmware does not offer to start into its setup");
  // Requests already pending for the next start stay.
  uint64_t indications = 0;
  if (!read_bits("OsIndications", &indications))
    indications = 0;
  indications |= EFI_OS_INDICATIONS_BOOT_TO_FW_UI;
  if (lumo_efi_set_variable("OsIndications", &global_variable, &indications,
                            sizeof indications) != LUMO_ERR_NONE)
    return lumo_errno;
  lumo_reboot();
}

} // namespace

LUMO_MOD_INIT(fwui) {
  cmd = lumo_register_optcall("fwsetup", cmd_fwsetup, 0, "",
                              "Restart the machine into the firmware's setup.", options);
}

LUMO_MOD_FINI(fwui) {
  lumo_unregister_optcall(cmd);
  cmd = nullptr;
}
