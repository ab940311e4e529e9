// The loader functions that libgcrypt's digest and key-derivation files
// call through the shims, given by the host's C library.
#include <lumo/misc.h>
#include <lumo/mm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

void *lumo_malloc(lumo_size_t size) { return std::malloc(size ? size : 1); }
void *lumo_zalloc(lumo_size_t size) { return std::calloc(1, size ? size : 1); }
void lumo_free(void *p) { std::free(p); }
void *lumo_memmove(void *dest, const void *src, lumo_size_t n) {
  return std::memmove(dest, src, n);
}
void *lumo_memset(void *s, int c, lumo_size_t n) { return std::memset(s, c, n); }
int lumo_memcmp(const void *a, const void *b, lumo_size_t n) {
  return std::memcmp(a, b, n);
}

// Zeros over at least bytes of the stack below the caller.
void _gcry_burn_stack(unsigned bytes) {
  volatile unsigned char frame[256];
  if (bytes > sizeof frame)
    _gcry_burn_stack(bytes - unsigned(sizeof frame));
  for (volatile unsigned char &b : frame)
    b = 0;
}

void _gcry_assert_failed(const char *expr, const char *file, int line, const char *func) {
  std::fprintf(stderr, "lumo-mkpasswd: assertion %s at %s:%d (%s) failed\n", expr, file,
               line, func);
  std::abort();
}
}
