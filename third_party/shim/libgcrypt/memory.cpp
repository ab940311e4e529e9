// The heap of libgcrypt's kdf.c: the kernel's, with each block's size kept
// before it so that freeing wipes the block (PBKDF2 keeps its running
// T and U blocks in one and frees it without a wipe).
#include <lumo/misc.h>
#include <lumo/mm.h>

#include "g10lib.h"

namespace {

// Keeps the block after the header aligned for 64-bit words.
struct alignas(8) header {
  size_t size;
};

} // namespace

void _gcry_fast_wipememory(void *p, size_t n) {
  lumo_memset(p, 0, n);
  asm volatile("" : : "r"(p) : "memory");
}

void *_gcry_malloc(size_t n) {
  if (n > size_t(-1) - sizeof(header))
    return nullptr;
  auto *h = static_cast<header *>(lumo_malloc(sizeof(header) + n));
  if (!h)
    return nullptr;
  h->size = n;
  return h + 1;
}

void _gcry_free(void *p) {
  if (!p)
    return;
  header *h = static_cast<header *>(p) - 1;
  _gcry_fast_wipememory(h, sizeof(header) + h->size);
  lumo_free(h);
}
