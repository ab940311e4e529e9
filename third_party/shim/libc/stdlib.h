// <stdlib.h> of the libraries: the kernel's heap, the sort of qsort.cpp and
// the UTF-8 decoder of wide.cpp.
#ifndef LUMO_SHIM_STDLIB_H
#define LUMO_SHIM_STDLIB_H 1

#include <stddef.h>
#include <lumo/mm.h>

#define malloc(size) lumo_malloc(size)
#define calloc(nmemb, size) lumo_calloc((nmemb), (size))
#define realloc(ptr, size) lumo_realloc((ptr), (size))
#define free(ptr) lumo_free(ptr)

#define qsort(base, nmemb, size, compar) lumo_qsort((base), (nmemb), (size), (compar))
#define mbtowc(wc, s, n) lumo_mbtowc((wc), (s), (n))

LUMO_BEGIN_DECLS
void lumo_qsort(void *base, size_t nmemb, size_t size, int (*compar)(const void *, const void *));
int lumo_mbtowc(wchar_t *wc, const char *s, size_t n);
LUMO_END_DECLS

#endif
