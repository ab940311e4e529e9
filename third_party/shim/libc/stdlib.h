// <stdlib.h> of the libraries: the kernel's heap.
#ifndef LUMO_SHIM_STDLIB_H
#define LUMO_SHIM_STDLIB_H 1

#include <stddef.h>
#include <lumo/mm.h>

#define malloc(size) lumo_malloc(size)
#define calloc(nmemb, size) lumo_calloc((nmemb), (size))
#define realloc(ptr, size) lumo_realloc((ptr), (size))
#define free(ptr) lumo_free(ptr)


#endif
