// search.fs_label: the devices whose file system has a label.
#include <lumo/dl.h>
#include <lumo/search.h>

#include "locby_fs.h"

namespace {

// Supplies the shared search with a test that compares a file system's label to the key; the
// command and lumo_locbyname both run locby_routine and so share one cache.
bool locby_match(const char *device, const char *key);
bool locby_same_key(const char *a, const char *b);
const char *const locby_command = "search.fs_label";
const char *const locby_description =
    "Search devices by label. If VARIABLE is specified, the first device found is set "
    "to a variable.";

} // namespace

#include "locby_search.h"

namespace {

// Case counts, for the label as for the cached key: "Root" and "root" are different searches.
bool locby_same_key(const char *a, const char *b) { return lumo_strcmp(a, b) == 0; }

bool locby_match(const char *device, const char *key) {
  return fs_string_matches(device, key, &lumo_fs::label, locby_same_key);
}

} // namespace

lumo_err_t lumo_locbyname(const char *key, const char *var, int no_floppy, char **hints,
                          unsigned nhints) {
  return locby_routine(key, var, no_floppy, hints, nhints);
}

LUMO_MOD_INIT(locbyname) { locby_register(); }
LUMO_MOD_FINI(locbyname) { locby_unregister(); }
