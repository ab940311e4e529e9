// search.fs_uuid: the devices whose file system has a UUID; letters match
// without regard to case.
#include <lumo/dl.h>
#include <lumo/search.h>

#include "locby_fs.h"
#include "locby_search.h"

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool locby_same_key(const char *a, const char *b) {
  // Stops at the first difference or where a ends; the characters reached then decide: "AB" equals
  // "ab", but "ab" against "abc" compares 0 with 'c'.
  for (; *a && fold(*a) == fold(*b); a++, b++)
    ;
  return fold(*a) == fold(*b);
}

bool locby_match(const char *device, const char *key) {
  return fs_string_matches(device, key, &lumo_fs::uuid, locby_same_key);
}

constexpr locby_policy by_uuid = {
    .command = "search.fs_uuid",
    .description = "Search devices by UUID. If VARIABLE is specified, the first device "
                   "found is set to a variable.",
    .match = locby_match,
    .same_key = locby_same_key,
};
using search = locby_search<by_uuid>;

} // namespace

lumo_err_t lumo_locbyid(const char *key, const char *var, int no_floppy, char **hints,
                        unsigned nhints) {
  return search::routine(key, var, no_floppy, hints, nhints);
}

LUMO_MOD_INIT(locbyid) { search::register_command(); }
LUMO_MOD_FINI(locbyid) { search::unregister_command(); }
