// <string.h> of the libraries: the kernel's string functions.
#ifndef LUMO_SHIM_STRING_H
#define LUMO_SHIM_STRING_H 1

#include <stddef.h>
#include <lumo/misc.h>

// Expands to the same call as memmove, so overlapping ranges are treated alike by both.
#define memcpy(dest, src, n) lumo_memmove((dest), (src), (n))
#define memmove(dest, src, n) lumo_memmove((dest), (src), (n))
#define memset(s, c, n) lumo_memset((s), (c), (n))
#define memcmp(a, b, n) lumo_memcmp((a), (b), (n))
// Function-like, so only calls are redirected; a bare strlen used as a pointer stays unexpanded.
#define strlen(s) lumo_strlen(s)
#define strncmp(a, b, n) lumo_strncmp((a), (b), (n))

#endif
