// One view of physical memory for the loaders: the firmware's map in this
// system's memory types, a merged walk over it, and the registration of
// ranges under another type (hidden memory, bad RAM).
#ifndef LUMO_RAMLAYOUT_H
#define LUMO_RAMLAYOUT_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

typedef enum lumo_memory_type {
  LUMO_MEMORY_AVAILABLE = 1,
  LUMO_MEMORY_RESERVED = 2,
  LUMO_MEMORY_ACPI = 3,
  LUMO_MEMORY_NVS = 4,
  LUMO_MEMORY_BADRAM = 5,
  LUMO_MEMORY_PERSISTENT = 7,
  LUMO_MEMORY_CODE = 20,
  // Memory to hide; a walk never reports it.
  LUMO_MEMORY_HOLE = -2,
} lumo_memory_type_t;

// Called once per range; a non-zero result stops the merged walk.
typedef int (*lumo_memory_hook_t)(uint64_t addr, uint64_t size, lumo_memory_type_t type,
                                  void *data);

// Every descriptor of the firmware's map, in the firmware's order and with
// its type translated; boot-services memory counts as taken when
// avoid_efi_boot_services is set.  Returns 0; an unreadable map reports
// nothing.
LUMO_EXPORT lumo_err_t lumo_efi_ramlayout_iterate(lumo_memory_hook_t hook, void *data,
                                                  int avoid_efi_boot_services);
LUMO_EXPORT lumo_err_t lumo_machine_ramlayout_iterate(lumo_memory_hook_t hook,
                                                      void *data);
// The map sorted by address, overlaps resolved in favour of the entry
// opened first, touching entries of one type joined, gaps left out.
LUMO_EXPORT lumo_err_t lumo_ramlayout_iterate(lumo_memory_hook_t hook, void *data);

// Gives the pages covering [start, start + size) the type in the firmware's
// map.  Returns a handle counting from 1, or 0 on failure.
LUMO_EXPORT int lumo_ramlayout_register(uint64_t start, uint64_t size,
                                        lumo_memory_type_t type);
// Return the pages of a registration to the firmware as free memory.
LUMO_EXPORT lumo_err_t lumo_ramlayout_unregister(int handle);
LUMO_EXPORT lumo_err_t lumo_ramlayout_free_and_unregister(int handle);
// New pages below 4 GiB of the type, registered; their address, or none.
// align and flags are not used.
LUMO_EXPORT void *lumo_ramlayout_malign_and_register(uint64_t align, uint64_t size,
                                                     int *handle, lumo_memory_type_t type,
                                                     int flags);

// Usable memory at 0 (at most 1 MiB), above 1 MiB, above 64 MiB.
LUMO_EXPORT uint64_t lumo_ramlayout_get_lower(void);
LUMO_EXPORT uint64_t lumo_ramlayout_get_upper(void);
LUMO_EXPORT uint64_t lumo_ramlayout_get_post64(void);

LUMO_END_DECLS

#endif
