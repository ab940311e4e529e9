// Finding the device that holds a file, a file-system label or a UUID.
#ifndef LUMO_SEARCH_H
#define LUMO_SEARCH_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

// Each routine prints every match (" NAME"), or, with a variable, sets it to
// the first; nothing found is "no such device: KEY".  Hints are device
// names tried first; one ending in a comma also has its partitions tried.
LUMO_EXPORT lumo_err_t lumo_locbypath(const char *key, const char *var, int no_floppy,
                                      char **hints, unsigned nhints);
LUMO_EXPORT lumo_err_t lumo_locbyname(const char *key, const char *var, int no_floppy,
                                      char **hints, unsigned nhints);
LUMO_EXPORT lumo_err_t lumo_locbyid(const char *key, const char *var, int no_floppy,
                                    char **hints, unsigned nhints);

LUMO_END_DECLS

#endif
