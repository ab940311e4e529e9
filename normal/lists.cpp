// The list files under the prefix: read when normal mode starts and again
// whenever prefix changes, so that commands, file systems and terminals
// load their plug-ins on first use.
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/fs.h>
#include <lumo/misc.h>
#include <lumo/readahead.h>

#include "lists_internal.h"

namespace lumo::lists {

lumo_file_t open_list(const char *prefix, const char *name) {
  if (!prefix)
    return nullptr;
  char *path = lumo_xasprintf("%s/i386-efi/%s", prefix, name);
  if (!path)
    return nullptr;
  lumo_file_t file = lumo_buffile_open(path, LUMO_FILE_TYPE_LIST, 0);
  lumo_free(path);
  return file;
}

bool module_loaded(const char *name) {
  for (lumo_dl_t mod = lumo_dl_head; mod; mod = mod->next)
    if (lumo_strcmp(mod->name, name) == 0)
      return true;
  return false;
}

} // namespace lumo::lists

namespace {

void read_lists(const char *prefix) {
  read_command_list(prefix);
  read_fs_list(prefix);
  read_terminal_list(prefix);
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
  lumo::lists::remove_placeholders();
  lumo::lists::free_fs_list();
  lumo::lists::free_terminal_lists();
}
