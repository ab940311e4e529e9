// The four commands the kernel itself provides: set, unset, ls, insmod.
#include <lumo/command.h>
#include <lumo/device.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/kernel.h>
#include <lumo/misc.h>
#include <lumo/term.h>

namespace {

// Implements variable assignment and removal, listing of devices and directories, and module
// loading as handlers entered in the command registry by one function at the end. Each handler
// checks its argument count first. Without arguments set prints the sorted variables and ls the
// devices, while the other two report an error.
lumo_err_t cmd_set(lumo_command_t, int argc, char **argv) {
  if (argc < 1) {
    for (lumo_env_var *var = lumo_env_update_get_sorted(); var; var = var->sorted_next)
      lumo_printf("%s=%s\n", var->name, lumo_env_get(var->name));
    return LUMO_ERR_NONE;
  }
  // Splits at the first '=', so a=b=c gives a the value b=c. The argument is cut in place and
  // restored after the call.
  char *eq = lumo_strchr(argv[0], '=');
  if (!eq)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "not an assignment");
  *eq = 0;
  lumo_env_set(argv[0], eq + 1);
  *eq = '=';
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_unset(lumo_command_t, int argc, char **argv) {
  if (argc < 1)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "one argument expected");
  lumo_env_unset(argv[0]);
  return LUMO_ERR_NONE;
}

int print_device(const char *name, void *) {
  lumo_printf("(%s) ", name);
  return 0;
}

int print_entry(const char *name, const lumo_dirhook_info *info, void *) {
  lumo_printf("%s%s ", name, (info->flags & LUMO_DIRHOOK_DIR) ? "/" : "");
  return 0;
}

// Without an argument: every device.  With one: the file system of a
// device, or the entries of a directory.
lumo_err_t cmd_ls(lumo_command_t, int argc, char **argv) {
  if (argc < 1) {
    lumo_device_iterate(print_device, nullptr);
    lumo_printf("\n");
    lumo_refresh();
    return LUMO_ERR_NONE;
  }
  const char *arg = argv[0];
  char *device_name = lumo_file_get_device_name(arg);
  // No device name is fine for a plain path, but an argument opening with a parenthesis should
  // have produced one.
  if (!device_name && arg[0] == '(')
    return lumo_errno;
  lumo_device_t device = lumo_device_open(device_name);
  if (!device) {
    lumo_free(device_name);
    return lumo_errno;
  }
  lumo_fs_t fs = lumo_fs_probe(device);
  const char *close = lumo_strchr(arg, ')');
  // "(hd0)/boot" leaves "/boot", "(hd0)" leaves an empty path, and "/boot" is used whole.
  const char *path = close ? close + 1 : arg;

  if (!*path) {
    if (!device_name) {
      lumo_error(LUMO_ERR_BAD_ARGUMENT, "invalid argument");
    } else {
      // An unrecognized file system is an answer here, printed as "unknown", and must not make the
      // command fail.
      if (lumo_errno == LUMO_ERR_UNKNOWN_FS)
        lumo_errno = LUMO_ERR_NONE;
      lumo_printf("(%s): Filesystem is %s.\n", device_name, fs ? fs->name : "unknown");
    }
  } else if (fs) {
    fs->dir(device, path, print_entry, nullptr);
    lumo_printf("\n");
    lumo_refresh();
  }
  lumo_device_close(device);
  lumo_free(device_name);
  // Hands back any pending error, including the one from a failed probe when a path was given.
  return lumo_errno;
}

lumo_err_t cmd_insmod(lumo_command_t, int argc, char **argv) {
  if (argc < 1)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "one argument expected");
  lumo_dl_t mod;
  // These first characters mark a file name: an absolute path, a blocklist or a device. Anything
  // else is taken as a module name.
  if (argv[0][0] == '/' || argv[0][0] == '+' || argv[0][0] == '(')
    mod = lumo_dl_load_file(argv[0]);
  else
    mod = lumo_dl_load(argv[0]);
  if (mod)
    lumo_dl_ref(mod);
  return LUMO_ERR_NONE;
}

} // namespace

void lumo_register_core_commands(void) {
  lumo_command_t cmd = lumo_register_command_prio("set", cmd_set, "[ENVVAR=VALUE]",
                                                  "Set an environment variable.", 0);
  if (cmd)
    cmd->flags |= LUMO_COMMAND_FLAG_EXTRACTOR;
  lumo_register_command_prio("unset", cmd_unset, "ENVVAR",
                             "Remove an environment variable.", 0);
  lumo_register_command_prio("ls", cmd_ls, "[ARG]", "List devices or files.", 0);
  lumo_register_command_prio("insmod", cmd_insmod, "MODULE", "Insert a module.", 0);
}
