// The lingua plug-in: the primary and secondary catalog of the language
// `lang`, kept in step with `lang`, `locale_dir`, `secondary_locale_dir`
// and the prefix, the lookup installed as the kernel's translation hook,
// and the command lingua.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/lingua.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

#include "lingua_internal.h"

namespace {

using lumo::lingua::catalog;

catalog primary;
catalog secondary;
lumo_lingua_fn previous_hook;
bool hook_installed;
lumo_command_t cmd;

const char *translate(const char *message) {
  if (!message || !message[0])
    return message;
  const char *found = lumo::lingua::lookup(&primary, message);
  if (!found)
    found = lumo::lingua::lookup(&secondary, message);
  return found ? found : message;
}

void install_hook() {
  if (hook_installed || (!primary.cache && !secondary.cache))
    return;
  previous_hook = lumo_lingua;
  lumo_lingua = translate;
  hook_installed = true;
}

void load_primary(const char *lang, const char *dir, const char *prefix) {
  if (lumo::lingua::load(&primary, lang, dir, prefix) != LUMO_ERR_NONE)
    lumo_print_error();
  install_hook();
}

void load_secondary(const char *lang, const char *dir) {
  if (lumo::lingua::load(&secondary, lang, dir, nullptr) != LUMO_ERR_NONE)
    lumo_print_error();
  install_hook();
}

// Each hook runs before its variable takes the new value, so the new value
// is handed on rather than read back.
char *lang_changed(lumo_env_var *, const char *value) {
  load_primary(value, lumo_env_get("locale_dir"), lumo_env_get("prefix"));
  load_secondary(value, lumo_env_get("secondary_locale_dir"));
  return lumo_strdup(value);
}

char *locale_dir_changed(lumo_env_var *, const char *value) {
  load_primary(lumo_env_get("lang"), value, lumo_env_get("prefix"));
  return lumo_strdup(value);
}

char *secondary_locale_dir_changed(lumo_env_var *, const char *value) {
  load_secondary(lumo_env_get("lang"), value);
  return lumo_strdup(value);
}

lumo_err_t cmd_lingua(lumo_command_t, int argc, char **argv) {
  if (argc != 1)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "one argument expected");
  lumo_printf("%s\n", lumo_lingua(argv[0]));
  return LUMO_ERR_NONE;
}

constexpr const char *variables[] = {"lang", "locale_dir", "secondary_locale_dir"};

} // namespace

void lumo_lingua_reread_prefix(const char *prefix) {
  load_primary(lumo_env_get("lang"), lumo_env_get("locale_dir"), prefix);
}

LUMO_MOD_INIT(lingua) {
  load_primary(lumo_env_get("lang"), lumo_env_get("locale_dir"), lumo_env_get("prefix"));
  load_secondary(lumo_env_get("lang"), lumo_env_get("secondary_locale_dir"));
  lumo_register_variable_hook("lang", nullptr, lang_changed);
  lumo_register_variable_hook("locale_dir", nullptr, locale_dir_changed);
  lumo_register_variable_hook("secondary_locale_dir", nullptr,
                              secondary_locale_dir_changed);
  for (const char *name : variables)
    lumo_env_export(name);
  cmd = lumo_register_command_prio("lingua", cmd_lingua, "STRING",
                                   "Translates the string with the current settings.", 1);
}

LUMO_MOD_FINI(lingua) {
  for (const char *name : variables)
    lumo_register_variable_hook(name, nullptr, nullptr);
  if (hook_installed)
    lumo_lingua = previous_hook;
  hook_installed = false;
  previous_hook = nullptr;
  lumo::lingua::close(&primary);
  lumo::lingua::close(&secondary);
  if (cmd)
    lumo_unregister_command(cmd);
  cmd = nullptr;
}
