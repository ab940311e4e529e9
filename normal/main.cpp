// The normal plug-in: start-up and shut-down, entering normal mode, and
// the commands "normal", "normal_exit" and "clear".
#include <lumo/auth.h>
#include <lumo/cmdline.h>
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/menu.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/netfs.h>
#include <lumo/normal.h>
#include <lumo/normal_term.h>
#include <lumo/script.h>
#include <lumo/term.h>

#include "lists_internal.h"

// Counts nested stays in normal mode and the requests to leave them, and sets up the script, menu
// and console services around them. depth rises and falls with each lumo_enter_normal_mode call;
// normal_exit raises lumo_normal_exit_level, and a call that returns takes one pending request
// off. Start-up redirects lumo_xputs and registers the commands, and shut-down undoes both.
int lumo_normal_exit_level;

namespace {

int depth; // lumo_enter_normal_mode calls under way

// Whether the prefix lies on a TFTP server, named as tftp or pxe.
bool prefix_on_tftp(const char *prefix) {
  return prefix[0] == '(' && (lumo_strncmp(prefix + 1, "tftp", 4) == 0 ||
                              lumo_strncmp(prefix + 1, "pxe", 3) == 0);
}

lumo_err_t normal(lumo_command_t, int argc, char **argv) {
  if (argc) {
    lumo_enter_normal_mode(argv[0]);
    return LUMO_ERR_NONE;
  }
  const char *prefix = lumo_env_get("prefix");
  if (!prefix) {
    lumo_enter_normal_mode(nullptr);
    return LUMO_ERR_NONE;
  }
  // Room behind the file name for the longest per-machine name.
  lumo_size_t size = lumo_strlen(prefix) + 50;
  char *config = static_cast<char *>(lumo_malloc(size));
  if (!config)
    return LUMO_ERR_NONE;
  lumo_snprintf(config, size, "%s/lumo.cfg", prefix);
  const char *search = lumo_env_get("feature_net_search_cfg");
  if (prefix_on_tftp(prefix) && !(search && search[0] == 'n') &&
      lumo_net_search_config_file(config, size) != LUMO_ERR_NONE)
    lumo_print_error();
  lumo_enter_normal_mode(config);
  lumo_free(config);
  return LUMO_ERR_NONE;
}

// Accepts no more requests than there are calls under way: with depth 2 and level 0, two requests
// raise the level to 2 and a third fails because 2 <= 2.
lumo_err_t normal_exit(lumo_command_t, int, char **) {
  if (depth <= lumo_normal_exit_level)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "not in normal environment");
  lumo_normal_exit_level++;
  return LUMO_ERR_NONE;
}

lumo_err_t clear(lumo_command_t, int, char **) {
  lumo_cls();
  return LUMO_ERR_NONE;
}

// What configurations may test for, set only for what this build does:
// search's --hint options, menuentry's --id and its other options, the
// script language of this release, timeout_style, and the search for a
// per-machine configuration on a network boot.  There is no
// chainloading with a boot sector's BPB, no ntldr, no font, no video
// module and no nativedisk here, so those variables stay unset.
constexpr const char *features[] = {
    "feature_platform_search_hint", "feature_menuentry_id",
    "feature_menuentry_options",    "feature_200_final",
    "feature_timeout_style",        "feature_net_search_cfg",
};

void set_exported(const char *name, const char *value) {
  lumo_env_set(name, value);
  lumo_env_export(name);
}

void (*saved_xputs)(const char *);
lumo_command_t commands[3];

} // namespace

// Each level builds its menu afresh and drops it when it ends, so that
// entering normal mode again after leaving it does not add the entries a
// second time; an outer level's menu, which may be on the screen, is left
// alone and comes back afterwards.
void lumo_enter_normal_mode(const char *config) {
  // Wildcards come with patmatch, which builds on this plug-in and so is
  // loaded once it is in place rather than named among its dependencies.
  {
    lumo::saved_error keep;
    lumo_dl_load("patmatch");
  }
  lumo_menu_t outer = lumo_env_get_menu();
  lumo_env_unset_menu();
  depth++;
  lumo_normal_execute(config, 0, 0);
  lumo_cmdline_run(0, 1);
  depth--;
  if (lumo_normal_exit_level > 0)
    lumo_normal_exit_level--;
  lumo_menu_t own = lumo_env_get_menu();
  lumo_env_set_menu(outer);
  if (own)
    lumo_normal_free_menu(own);
}

LUMO_MOD_INIT(normal) {
  // From here on compressed files, lumo.cfg among them, read decompressed;
  // without the plug-in they are read as stored.
  lumo_dl_load("unsqueeze");
  lumo_errno = LUMO_ERR_NONE;
  lumo_auth_init();
  lumo_context_init();
  lumo_script_init();
  lumo_menu_commands_init();
  saved_xputs = lumo_xputs;
  lumo_xputs = lumo_xputs_normal;
  lumo_color_init();
  lumo_pager_init();
  // Scripts defined by the configuration live in this plug-in's memory.
  if (mod)
    lumo_dl_ref(mod);
  commands[0] = lumo_register_command("clear", clear, "", "Clear the screen.");
  commands[1] = lumo_register_command("normal", normal, "[FILE]", "Enter normal mode.");
  commands[2] =
      lumo_register_command("normal_exit", normal_exit, "", "Exit from normal mode.");
  lumo_set_history(50);
  for (const char *name : features)
    set_exported(name, "y");
  set_exported("lumo_cpu", "i386");
  set_exported("lumo_platform", "efi");
}

LUMO_MOD_FINI(normal) {
  for (lumo_command_t &cmd : commands) {
    if (cmd)
      lumo_unregister_command(cmd);
    cmd = nullptr;
  }
  // The functions the configuration defined go with the engine.
  while (lumo_script_function_list)
    lumo_script_function_remove(lumo_script_function_list->name);
  lumo_menu_commands_fini();
  lumo_script_fini();
  lumo_context_fini();
  lumo_auth_fini();
  lumo_normal_lists_fini();
  lumo_set_history(0);
  lumo_pager_fini();
  lumo_color_fini();
  lumo_xputs = saved_xputs;
}
