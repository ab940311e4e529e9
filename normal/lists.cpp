// The list files and message catalogs under the prefix: read when normal
// mode starts and again whenever prefix changes, so that commands, file
// systems, digests, ciphers and terminals load their plug-ins on first use
// and messages show in the language of `lang`.
#include <lumo/crypto.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/fs.h>
#include <lumo/lingua.h>
#include <lumo/misc.h>

#include "lists_internal.h"

namespace {

void read_lists(const char *prefix) {
  read_command_list(prefix);
  read_fs_list(prefix);
  read_crypto_list(prefix);
  read_terminal_list(prefix);
  lumo_lingua_reread_prefix(prefix);
}

// Each new prefix brings its own plug-ins, so its lists are read before
// the value is stored.
char *prefix_changed(lumo_env_var *, const char *value) {
  read_lists(value);
  return lumo_strdup(value);
}

} // namespace

void lumo_normal_lists_watch_prefix(void) {
  read_lists(lumo_env_get("prefix"));
  lumo_register_variable_hook("prefix", nullptr, prefix_changed);
}

void lumo_normal_lists_fini(void) {
  if (lumo_env_get("prefix"))
    lumo_register_variable_hook("prefix", nullptr, nullptr);
  lumo_fs_autoload_hook = nullptr;
  lumo_crypto_autoload_hook = nullptr;
  lumo::lists::remove_placeholders();
  lumo::lists::free_fs_list();
  lumo::lists::free_terminal_lists();
  lumo::lists::free_crypto_list();
}
