// Placeholder commands: each stands for a command of a plug-in that is not
// loaded yet, and loads it when it is run or asked for.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/optcall.h>

#include "lists_internal.h"

namespace {

// The placeholder owns its name, its usage line (from usage.lst, if any)
// and, in the optcall record's data, the name of its plug-in.
void unregister_placeholder(lumo_optcall_t optcall) {
  char *name = const_cast<char *>(optcall->cmd->name);
  char *summary = const_cast<char *>(optcall->cmd->summary);
  lumo_free(optcall->data);
  lumo_unregister_optcall(optcall);
  lumo_free(name);
  lumo_free(summary);
}

// Without options the dispatcher passes the words through unparsed.
lumo_err_t run_placeholder(lumo_optcall_context *ctxt, int argc, char **argv) {
  lumo_script *script = ctxt->script;
  lumo_command_t cmd = lumo_dyncmd_get_cmd(ctxt->optcall->cmd);
  if (!cmd)
    return LUMO_ERR_NONE; // the error stays pending, to be printed
  if ((cmd->flags & LUMO_COMMAND_FLAG_OPTIONS) &&
      (cmd->flags & LUMO_COMMAND_FLAG_TAKES_BLOCK))
    return lumo_optcall_dispatcher(cmd, argc, argv, script);
  return cmd->func(cmd, argc, argv);
}

} // namespace

namespace lumo::lists {

lumo_err_t register_placeholder(const char *name, lumo_size_t name_len,
                                const char *modname, int prio) {
  char *own_name = lumo_strndup(name, name_len);
  char *own_modname = own_name ? lumo_strdup(modname) : nullptr;
  char *own_summary = own_modname ? lumo_strdup("") : nullptr;
  lumo_optcall_t optcall =
      own_summary ? lumo_register_optcall_prio(
                        own_name, run_placeholder,
                        LUMO_COMMAND_FLAG_PLACEHOLDER | LUMO_COMMAND_FLAG_TAKES_BLOCK,
                        own_summary, "module isn't loaded", nullptr, prio)
                  : nullptr;
  if (!optcall) {
    lumo_free(own_summary);
    lumo_free(own_modname);
    lumo_free(own_name);
    return lumo_errno;
  }
  optcall->data = own_modname;
  return LUMO_ERR_NONE;
}

void set_placeholder_usage(const char *name, lumo_size_t name_len, const char *usage) {
  for (lumo_command_t cmd = lumo_command_list; cmd; cmd = cmd->next) {
    if (!(cmd->flags & LUMO_COMMAND_FLAG_PLACEHOLDER) ||
        lumo_strncmp(cmd->name, name, name_len) != 0 || cmd->name[name_len])
      continue;
    char *copy = lumo_strdup(usage);
    if (!copy) {
      lumo_errno = LUMO_ERR_NONE;
      return;
    }
    lumo_free(const_cast<char *>(cmd->summary));
    cmd->summary = copy;
    return;
  }
}

void remove_placeholders() {
  lumo_command_t next;
  for (lumo_command_t cmd = lumo_command_list; cmd; cmd = next) {
    next = cmd->next;
    if (cmd->flags & LUMO_COMMAND_FLAG_PLACEHOLDER)
      unregister_placeholder(static_cast<lumo_optcall_t>(cmd->data));
  }
}

} // namespace lumo::lists

lumo_command_t lumo_dyncmd_get_cmd(lumo_command_t cmd) {
  auto *optcall = static_cast<lumo_optcall_t>(cmd->data);
  lumo_dl_t mod = lumo_dl_load(static_cast<const char *>(optcall->data));
  if (!mod)
    return nullptr;
  lumo_dl_ref(mod);
  // The name outlives the placeholder until the real command is found.
  char *name = lumo_strdup(cmd->name);
  unregister_placeholder(optcall);
  if (!name)
    return nullptr;
  lumo_command_t real = lumo_command_find(name);
  if (!real)
    lumo_error(LUMO_ERR_UNKNOWN_COMMAND, "can't find command `%s'", name);
  lumo_free(name);
  return real;
}
