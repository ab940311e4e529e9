// search.fs_label: the devices whose file system has a label.
#include <lumo/dl.h>
#include <lumo/search.h>

#include "locby_fs.h"
#include "locby_search.h"

namespace {

// Case counts, for the label as for the cached key: "Root" and "root" are different searches.
bool locby_same_key(const char *a, const char *b) { return lumo_strcmp(a, b) == 0; }

bool locby_match(const char *device, const char *key) {
  return fs_string_matches(device, key, &lumo_fs::label, locby_same_key);
}

constexpr locby_policy by_label = {
    .command = "search.fs_label",
    .description = "Search devices by label. If VARIABLE is specified, the first device "
                   "found is set to a variable.",
    .match = locby_match,
    .same_key = locby_same_key,
};
using search = locby_search<by_label>;

} // namespace

lumo_err_t lumo_locbyname(const char *key, const char *var, int no_floppy, char **hints,
                          unsigned nhints) {
  return search::routine(key, var, no_floppy, hints, nhints);
}

LUMO_MOD_INIT(locbyname) { search::register_command(); }
LUMO_MOD_FINI(locbyname) { search::unregister_command(); }
