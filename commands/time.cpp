// The time command: runs a registered command and prints how long it
// took on the millisecond clock.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/time.h>

namespace {

lumo_command_t cmd;

// The command's own result is not returned: its error, when it raised one,
// is still pending and is the result.
lumo_err_t cmd_time(lumo_command_t, int argc, char **argv) {
  if (argc == 0)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "no command is specified");
  lumo_command_t timed = lumo_command_find(argv[0]);
  if (!timed)
    return lumo_error(LUMO_ERR_UNKNOWN_COMMAND, "can't find command `%s'", argv[0]);
  uint32_t start = uint32_t(lumo_get_time_ms());
  timed->func(timed, argc - 1, argv + 1);
  uint32_t elapsed = uint32_t(lumo_get_time_ms()) - start;
  lumo_printf_("Elapsed time: %d.%03d seconds \n", int(elapsed / 1000),
               int(elapsed % 1000));
  return lumo_errno;
}

} // namespace

LUMO_MOD_INIT(time) {
  cmd = lumo_register_command_prio("time", cmd_time, "COMMAND [ARGS]",
                                   "Measure time used by COMMAND", 0);
}

LUMO_MOD_FINI(time) {
  if (cmd)
    lumo_unregister_command(cmd);
  cmd = nullptr;
}
