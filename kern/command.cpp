// The command registry: sorted by name, then by descending priority; the
// first command of each name is the active one.
#include <lumo/command.h>
#include <lumo/err.h>
#include <lumo/lockdown.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

// Keeps all commands in one linked list, where insertion finds the place and settles which command
// of a name is active. The prio field holds both the priority and the active flag, so comparisons
// mask the flag out. Removal hands the flag on to the successor.
lumo_command_t lumo_command_list;

lumo_command_t lumo_register_command_prio(const char *name, lumo_command_fn func,
                                          const char *summary, const char *description,
                                          int prio) {
  auto *cmd = static_cast<lumo_command *>(lumo_zalloc(sizeof(lumo_command)));
  if (!cmd)
    return nullptr;
  cmd->name = name;
  cmd->func = func;
  cmd->summary = summary ? summary : "";
  cmd->description = description;
  cmd->prio = prio & LUMO_COMMAND_PRIO_MASK;
  cmd->flags = 0;

  bool inactive = false;
  lumo_command_t *p = &lumo_command_list;
  for (; *p; p = &(*p)->next) {
    int r = lumo_strcmp((*p)->name, name);
    if (r < 0)
      continue;
    if (r > 0)
      break;
    if (cmd->prio >= ((*p)->prio & LUMO_COMMAND_PRIO_MASK)) {
      (*p)->prio &= ~LUMO_COMMAND_ACTIVE;
      break;
    }
    inactive = true;
  }
  cmd->next = *p;
  cmd->prev = p;
  if (*p)
    (*p)->prev = &cmd->next;
  *p = cmd;
  if (!inactive)
    cmd->prio |= LUMO_COMMAND_ACTIVE;
  return cmd;
}

namespace {

lumo_err_t refuse_in_lockdown(lumo_command_t cmd, int, char **) {
  return lumo_error(LUMO_ERR_ACCESS_DENIED,
                    "%s: the command is not allowed when lockdown is enforced",
                    cmd->name);
}

} // namespace

// Lockdown is decided at registration: a command registered before it was
// enforced keeps working.
lumo_command_t lumo_register_command_lockdown(const char *name, lumo_command_fn func,
                                              const char *summary,
                                              const char *description) {
  return lumo_register_command_prio(name, lumo_is_lockdown() ? refuse_in_lockdown : func,
                                    summary, description, 0);
}

void lumo_unregister_command(lumo_command_t cmd) {
  // If the successor has another name, it is the first of that name and already active, so setting
  // the flag changes nothing.
  if ((cmd->prio & LUMO_COMMAND_ACTIVE) && cmd->next)
    cmd->next->prio |= LUMO_COMMAND_ACTIVE;
  lumo_list_remove_item(cmd);
  lumo_free(cmd);
}
