// The "export" command: marks variables as exported, so that they are
// copied into the contexts opened from the current one.
#include <lumo/command.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/normal.h>

namespace {

lumo_command_t cmd_export;

lumo_err_t export_vars(lumo_command_t, int argc, char **argv) {
  if (argc < 1)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "one argument expected");
  for (int i = 0; i < argc; i++) {
    lumo_err_t err = lumo_env_export(argv[i]);
    if (err)
      return err;
  }
  return LUMO_ERR_NONE;
}

} // namespace

void lumo_context_init(void) {
  cmd_export = lumo_register_command("export", export_vars, "ENVVAR [ENVVAR] ...",
                                     "Export variables.");
}

void lumo_context_fini(void) {
  if (cmd_export)
    lumo_unregister_command(cmd_export);
  cmd_export = nullptr;
}
