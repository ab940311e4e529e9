// The commands of the language itself: leaving and continuing loops,
// returning from functions, and the positional parameters.
#include <lumo/command.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/script.h>

#include "execute_internal.h"

namespace {

using lumo::script::exec;

// A decimal count; false with the error pending when it is not one.
bool parse_count(const char *text, unsigned long *count) {
  const char *end;
  *count = lumo_strtoul(text, &end, 10);
  // Expects no error pending on entry, since an older one would read as a failed parse.
  if (lumo_errno != LUMO_ERR_NONE)
    return false;
  if (*end) {
    lumo_error(LUMO_ERR_BAD_ARGUMENT, "unrecognized number");
    return false;
  }
  return true;
}

// break and continue: a request of n levels leaves n loops; continue then
// resumes the loop it arrives at.
lumo_err_t cmd_break(lumo_command_t cmd, int argc, char **argv) {
  if (argc > 1)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "one argument expected");
  unsigned long count = 1;
  if (argc == 1) {
    if (!parse_count(argv[0], &count))
      return lumo_errno;
    if (count == 0)
      return lumo_error(LUMO_ERR_BAD_ARGUMENT, "can't break 0 loops");
  }
  // Capped at loop_depth, so break 5 inside two loops leaves both, and outside a loop the request
  // becomes 0 and does nothing.
  exec.pending_breaks = count < exec.loop_depth ? uint32_t(count) : exec.loop_depth;
  // Both names share this function. After continue 2 the inner loop's leave_loop lowers the count
  // to 1, then the outer loop's take_continue clears it and goes on.
  exec.break_is_continue = lumo_strcmp(cmd->name, "break") != 0;
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_shift(lumo_command_t, int argc, char **argv) {
  lumo_param_scope *scope = exec.scope;
  if (!scope)
    return LUMO_ERR_NONE;
  if (argc > 1)
    return LUMO_ERR_BAD_ARGUMENT;
  unsigned long count = 1;
  if (argc == 1 && !parse_count(argv[0], &count)) {
    // The pending message is dropped and just the code is returned.
    lumo_errno = LUMO_ERR_NONE;
    return LUMO_ERR_BAD_ARGUMENT;
  }
  if (count > scope->argv.argc)
    return LUMO_ERR_BAD_ARGUMENT;
  // Nothing is copied or freed: with three parameters, shift 2 leaves argc 1 and args at the
  // third, while shifted lets scope_release find the original start.
  scope->shifted += uint32_t(count);
  scope->argv.argc -= uint32_t(count);
  scope->argv.args += count;
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_setparams(lumo_command_t, int argc, char **argv) {
  if (!exec.scope)
    return LUMO_ERR_INVALID_COMMAND;
  auto *scope = static_cast<lumo_param_scope *>(lumo_zalloc(sizeof(lumo_param_scope)));
  if (!scope)
    return lumo_errno;
  if (lumo_script_argv_make(&scope->argv, argc, argv)) {
    lumo_free(scope);
    return lumo_errno;
  }
  scope->flags = LUMO_SCRIPT_SCOPE_OWN_RECORD | LUMO_SCRIPT_SCOPE_OWN_ARGV;
  lumo::script::scope_release(exec.scope);
  exec.scope = scope;
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_return(lumo_command_t, int argc, char **argv) {
  if (!exec.scope || argc > 1)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "not in function body");
  if (argc == 0) {
    // Without an argument the last status is passed on; returning stops the lists and loops around
    // until the call clears it.
    exec.returning = true;
    const char *status = lumo_env_get("?");
    return status ? lumo_err_t(lumo_strtoul(status, nullptr, 10)) : LUMO_ERR_NONE;
  }
  unsigned long value;
  if (!parse_count(argv[0], &value))
    return lumo_errno;
  exec.returning = true;
  if (value == 0)
    return LUMO_ERR_NONE;
  return lumo_error(lumo_err_t(value), "false");
}

struct builtin {
  const char *name;
  lumo_command_fn func;
  const char *summary;
  const char *description;
};

constexpr builtin builtins[] = {
    {"break", cmd_break, "[NUM]", "Exit from loops"},
    {"continue", cmd_break, "[NUM]", "Continue loops"},
    {"shift", cmd_shift, "[NUM]", "Shift positional parameters."},
    {"setparams", cmd_setparams, "[VALUE]...", "Set positional parameters."},
    {"return", cmd_return, "[NUM]", "Return from a function."},
};

constexpr int builtin_count = sizeof builtins / sizeof builtins[0];

lumo_command_t registered[builtin_count];

} // namespace

void lumo_script_init(void) {
  for (int i = 0; i < builtin_count; i++)
    registered[i] = lumo_register_command(builtins[i].name, builtins[i].func,
                                          builtins[i].summary, builtins[i].description);
}

void lumo_script_fini(void) {
  for (lumo_command_t &cmd : registered) {
    if (cmd)
      lumo_unregister_command(cmd);
    // Cleared so that a second call unregisters nothing.
    cmd = nullptr;
  }
}
