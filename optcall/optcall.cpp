// Registration of commands with options and the dispatcher behind them.
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/lockdown.h>
#include <lumo/mm.h>

#include "optcall_internal.h"

namespace {

lumo_err_t refuse(lumo_command_t cmd) {
  return lumo_error(LUMO_ERR_ACCESS_DENIED,
                    "%s: the command is not allowed when lockdown is enforced",
                    cmd->name);
}

lumo_err_t refusing_command(lumo_command_t cmd, int, char **) { return refuse(cmd); }

// The registry's entry point: run from anywhere but the script engine, so
// there is no block script.
lumo_err_t optcall_command(lumo_command_t cmd, int argc, char **argv) {
  return lumo_optcall_dispatcher(cmd, argc, argv, nullptr);
}

lumo_optcall_t register_optcall(const char *name, lumo_optcall_fn func, unsigned flags,
                                const char *summary, const char *description,
                                const lumo_arg_option *options, int prio, bool refused) {
  auto *optcall = static_cast<lumo_optcall_t>(lumo_zalloc(sizeof(lumo_optcall)));
  if (!optcall)
    return nullptr;
  optcall->cmd = lumo_register_command_prio(
      name, refused ? refusing_command : optcall_command, summary, description, prio);
  if (!optcall->cmd) {
    lumo_free(optcall);
    return nullptr;
  }
  optcall->cmd->flags = flags | LUMO_COMMAND_FLAG_OPTIONS;
  optcall->cmd->data = optcall;
  optcall->func = func;
  optcall->options = options;
  optcall->refused = refused;
  return optcall;
}

} // namespace

lumo_optcall_t lumo_register_optcall_prio(const char *name, lumo_optcall_fn func,
                                          unsigned flags, const char *summary,
                                          const char *description,
                                          const lumo_arg_option *options, int prio) {
  return register_optcall(name, func, flags, summary, description, options, prio, false);
}

lumo_optcall_t lumo_register_optcall(const char *name, lumo_optcall_fn func,
                                     unsigned flags, const char *summary,
                                     const char *description,
                                     const lumo_arg_option *options) {
  return register_optcall(name, func, flags, summary, description, options, 1, false);
}

lumo_optcall_t lumo_optcall_register_refusing(const char *name, lumo_optcall_fn func,
                                              unsigned flags, const char *summary,
                                              const char *description,
                                              const lumo_arg_option *options) {
  return register_optcall(name, func, flags, summary, description, options, 1, true);
}

// Lockdown is decided at registration: a command registered before it was
// enforced keeps working.
lumo_optcall_t lumo_register_optcall_lockdown(const char *name, lumo_optcall_fn func,
                                              unsigned flags, const char *summary,
                                              const char *description,
                                              const lumo_arg_option *options) {
  if (lumo_is_lockdown())
    return lumo_optcall_register_refusing(name, func, flags, summary, description,
                                          options);
  return lumo_register_optcall(name, func, flags, summary, description, options);
}

void lumo_unregister_optcall(lumo_optcall_t optcall) {
  if (!optcall)
    return;
  lumo_unregister_command(optcall->cmd);
  lumo_free(optcall);
}

lumo_err_t lumo_optcall_dispatcher(lumo_command_t cmd, int argc, char **argv,
                                   lumo_script *script) {
  auto *optcall = static_cast<lumo_optcall_t>(cmd->data);
  // The script engine calls here directly, past the registry's function,
  // so the refusal is checked on this path too.
  if (optcall->refused)
    return refuse(cmd);

  lumo_optcall_context ctxt = {optcall, nullptr, script};
  if (!optcall->options)
    return optcall->func(&ctxt, argc, argv);

  ctxt.state = lumo_arg_list_alloc(optcall, argc, argv);
  if (!ctxt.state)
    return lumo_errno;
  char **args;
  int argnum;
  if (!lumo_arg_parse(optcall, argc, argv, ctxt.state, &args, &argnum)) {
    lumo_free(ctxt.state);
    return lumo_errno;
  }
  lumo_err_t ret = optcall->func(&ctxt, argnum, args);
  lumo_free(args);
  lumo_free(ctxt.state);
  return ret;
}

LUMO_MOD_INIT(optcall) {}

LUMO_MOD_FINI(optcall) {}
