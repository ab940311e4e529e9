// The halt command: switches the machine off through the firmware's
// shutdown reset.
#include <lumo/dl.h>
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/optcall.h>

namespace {

// No options of its own: the table is there for --help and --usage, so
// that asking how the command works never switches the machine off.
constexpr lumo_arg_option options[] = {{}};

lumo_optcall_t cmd;

lumo_err_t cmd_halt(lumo_optcall_context *, int argc, char **) {
  if (argc > 0)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "no argument expected");
  // The same clean-up as before a reboot: disks and console are let go,
  // memory stays with the loader until the power is gone.
  lumo_machine_fini(LUMO_LOADER_FLAG_NORETURN | LUMO_LOADER_FLAG_KEEP_MEMORY);
  lumo_efi_system_table->runtime_services->reset_system(EFI_RESET_SHUTDOWN, EFI_SUCCESS,
                                                        0, nullptr);
  // Firmware that cannot switch the power off may come back; the machine
  // has nothing left to run, so it stops here.
  for (;;)
    ;
}

} // namespace

LUMO_MOD_INIT(switchoff) {
  cmd = lumo_register_optcall("halt", cmd_halt, 0, "",
                              "Switch the machine off, or stop it where the firmware "
                              "cannot.",
                              options);
}

LUMO_MOD_FINI(switchoff) {
  lumo_unregister_optcall(cmd);
  cmd = nullptr;
}
