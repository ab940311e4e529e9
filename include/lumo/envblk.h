// Environment blocks: a text file of fixed size holding NAME=VALUE lines
// after a signature line, padded with '#' to its full size, changed in
// place so that the file never grows or shrinks.
#ifndef LUMO_ENVBLK_H
#define LUMO_ENVBLK_H 1

#include <lumo/types.h>

#define LUMO_ENVBLK_SIGNATURE "# LUMO Environment Block\n"
#define LUMO_ENVBLK_SIGNATURE_SIZE 25U

LUMO_BEGIN_DECLS

struct lumo_envblk {
  char *buf; // the whole file, owned
  lumo_size_t size;
};
typedef struct lumo_envblk *lumo_envblk_t;

// Non-zero stops the iteration.
typedef int (*lumo_envblk_hook_t)(const char *name, const char *value, void *data);

// Takes ownership of buf on success only.
LUMO_EXPORT lumo_envblk_t lumo_envblk_open(char *buf, lumo_size_t size);
LUMO_EXPORT void lumo_envblk_close(lumo_envblk_t envblk);
// 1 when the line was written, 0 when there is no room, when the used area
// does not end with a line feed, or when the name could not be read back
// as the same name (empty, starting with '#', holding '=' or a line
// feed).
LUMO_EXPORT int lumo_envblk_set(lumo_envblk_t envblk, const char *name,
                                const char *value);
LUMO_EXPORT void lumo_envblk_delete(lumo_envblk_t envblk, const char *name);
LUMO_EXPORT void lumo_envblk_iterate(lumo_envblk_t envblk, void *data,
                                     lumo_envblk_hook_t hook);

LUMO_END_DECLS

#endif
