// search.file: the devices on which a file opens.
#include <lumo/dl.h>
#include <lumo/file.h>
#include <lumo/search.h>

#include "locby_search.h"

namespace {

bool locby_match(const char *device, const char *key) {
  // Device "hd0,1" and key "/boot/x" give "(hd0,1)/boot/x".
  char *name = lumo_xasprintf("(%s)%s", device, key);
  if (!name)
    return false;
  lumo_file_t file =
      lumo_file_open(name, LUMO_FILE_TYPE_SEARCH | LUMO_FILE_TYPE_NO_DECOMPRESS);
  lumo_free(name);
  // The error of a failed open may stay set here: try_device clears lumo_errno after the test.
  if (!file)
    return false;
  lumo_file_close(file);
  return true;
}

bool locby_same_key(const char *a, const char *b) { return lumo_strcmp(a, b) == 0; }

constexpr locby_policy by_file = {
    .command = "search.file",
    .description = "Search devices by file. If VARIABLE is specified, the first device "
                   "found is set to a variable.",
    .match = locby_match,
    .same_key = locby_same_key,
};
using search = locby_search<by_file>;

} // namespace

lumo_err_t lumo_locbypath(const char *key, const char *var, int no_floppy, char **hints,
                          unsigned nhints) {
  return search::routine(key, var, no_floppy, hints, nhints);
}

LUMO_MOD_INIT(locbypath) { search::register_command(); }
LUMO_MOD_FINI(locbypath) { search::unregister_command(); }
