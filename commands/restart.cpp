// The reboot command: restarts the machine with a cold reset through the
// firmware.
#include <lumo/dl.h>
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/optcall.h>

namespace {

// No options of its own: the table is there for --help and --usage, so
// that asking how the command works never restarts the machine.
constexpr lumo_arg_option options[] = {{}};

lumo_optcall_t cmd;

lumo_err_t cmd_reboot(lumo_optcall_context *, int argc, char **) {
  if (argc > 0)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "no argument expected");
  lumo_reboot();
}

} // namespace

LUMO_MOD_INIT(restart) {
  cmd =
      lumo_register_optcall("reboot", cmd_reboot, 0, "", "Restart the machine.", options);
}

LUMO_MOD_FINI(restart) {
  lumo_unregister_optcall(cmd);
  cmd = nullptr;
}
