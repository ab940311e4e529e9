// The exit command: leaves the loader for the firmware, whose boot manager
// goes on with the next boot option or its menu.
#include <lumo/dl.h>
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/optcall.h>

namespace {

// No options of its own: the table is there for --help and --usage, so
// that asking how the command works never leaves the loader.
constexpr lumo_arg_option options[] = {{}};

lumo_optcall_t cmd;

lumo_err_t cmd_exit(lumo_optcall_context *, int argc, char **) {
  if (argc > 0)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "no argument expected");
  lumo_exit();
}

} // namespace

LUMO_MOD_INIT(fwreturn) {
  cmd =
      lumo_register_optcall("exit", cmd_exit, 0, "",
                            "Leave the loader for the firmware's boot manager.", options);
}

LUMO_MOD_FINI(fwreturn) {
  lumo_unregister_optcall(cmd);
  cmd = nullptr;
}
