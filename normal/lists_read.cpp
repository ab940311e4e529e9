// What the readers of the list files share: opening a list under the
// prefix and asking whether a plug-in is loaded already.
#include <lumo/dl.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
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
