// The plain names a compiler emits calls to for block copies and fills, even
// in freestanding code.  The host build takes them from its C library.
#include <lumo/misc.h>

extern "C" {

void *memcpy(void *dest, const void *src, size_t n) { return lumo_memmove(dest, src, n); }

void *memmove(void *dest, const void *src, size_t n) {
  return lumo_memmove(dest, src, n);
}

void *memset(void *s, int c, size_t n) { return lumo_memset(s, c, n); }

int memcmp(const void *a, const void *b, size_t n) { return lumo_memcmp(a, b, n); }
}
