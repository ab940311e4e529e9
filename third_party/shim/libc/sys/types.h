// <sys/types.h> of the libraries: zlib and libgcrypt include it, but use
// nothing of it beyond size_t.
#ifndef LUMO_SHIM_SYS_TYPES_H
#define LUMO_SHIM_SYS_TYPES_H 1

#include <stddef.h>

#endif
