// What libgcrypt's generic digest layer (md.c) gives the self-tests of
// hash-common.c: a handle on one of the digests built with it, found by
// algorithm number, on the kernel's heap.  No HMAC, no multiple digests.
#include <lumo/misc.h>
#include <lumo/mm.h>

#include "g10lib.h"

struct gcry_md_handle {
  const gcry_md_spec_t *spec;
  bool finished;
  alignas(8) unsigned char context[];
};

namespace {

const gcry_md_spec_t *const specs[] = {
    &_gcry_digest_spec_sha224,     &_gcry_digest_spec_sha256,
    &_gcry_digest_spec_sha384,     &_gcry_digest_spec_sha512,
    &_gcry_digest_spec_sha512_224, &_gcry_digest_spec_sha512_256,
};

const gcry_md_spec_t *spec_of(int algo) {
  for (const gcry_md_spec_t *spec : specs)
    if (spec->algo == algo)
      return spec;
  return nullptr;
}

} // namespace

unsigned int _gcry_md_get_algo_dlen(int algo) {
  const gcry_md_spec_t *spec = spec_of(algo);
  return spec ? unsigned(spec->mdlen) : 0;
}

gcry_err_code_t _gcry_md_open(gcry_md_hd_t *h, int algo, unsigned int flags) {
  const gcry_md_spec_t *spec = spec_of(algo);
  if (!spec || flags)
    return GPG_ERR_DIGEST_ALGO;
  auto *hd =
      static_cast<gcry_md_hd_t>(lumo_zalloc(sizeof(gcry_md_handle) + spec->contextsize));
  if (!hd)
    return GPG_ERR_ENOMEM;
  hd->spec = spec;
  spec->init(hd->context, 0);
  *h = hd;
  return GPG_ERR_NO_ERROR;
}

void _gcry_md_write(gcry_md_hd_t h, const void *buffer, size_t length) {
  h->spec->write(h->context, buffer, length);
}

unsigned char *_gcry_md_read(gcry_md_hd_t h, int algo) {
  if (algo && algo != h->spec->algo)
    return nullptr;
  if (!h->finished) {
    h->spec->final(h->context);
    h->finished = true;
  }
  return h->spec->read(h->context);
}

gcry_err_code_t _gcry_md_extract(gcry_md_hd_t h, int algo, void *buffer, size_t length) {
  // Only digests of variable length (SHAKE) extract; none is built.
  (void)h;
  (void)algo;
  (void)buffer;
  (void)length;
  return GPG_ERR_DIGEST_ALGO;
}

void _gcry_md_close(gcry_md_hd_t h) {
  if (!h)
    return;
  const size_t size = sizeof(gcry_md_handle) + h->spec->contextsize;
  lumo_memset(h, 0, size);
  asm volatile("" : : "r"(h) : "memory");
  lumo_free(h);
}
