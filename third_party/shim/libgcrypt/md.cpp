// What libgcrypt's generic digest layer (md.c) gives the self-tests of
// hash-common.c and PBKDF2 of kdf.c: a handle on one of the digests built
// with it, found by algorithm number, on the kernel's heap, plain or HMAC
// (RFC 2104, keyed as md.c keys it).  No multiple digests.
#include <lumo/misc.h>
#include <lumo/mm.h>

#include "g10lib.h"

// One block: this header, then the working context and, for HMAC, the
// contexts after the inner and the outer pad and the one the outer hash
// runs on (contextsize bytes each).
struct gcry_md_handle {
  const gcry_md_spec_t *desc;
  lumo_size_t blocksize;
  bool hmac;
  bool finished;
  unsigned char *inner;
  unsigned char *outer;
  unsigned char *scratch;
  alignas(8) unsigned char context[];
};

namespace {

struct digest {
  const gcry_md_spec_t *desc;
  lumo_size_t blocksize;
};

const digest digests[] = {
    {&_gcry_digest_spec_sha224, 64},      {&_gcry_digest_spec_sha256, 64},
    {&_gcry_digest_spec_sha384, 128},     {&_gcry_digest_spec_sha512, 128},
    {&_gcry_digest_spec_sha512_224, 128}, {&_gcry_digest_spec_sha512_256, 128},
};

const digest *digest_of(int algo) {
  for (const digest &d : digests)
    if (d.desc->algo == algo)
      return &d;
  return nullptr;
}

lumo_size_t handle_size(const gcry_md_spec_t *desc, bool hmac) {
  return sizeof(gcry_md_handle) + desc->contextsize * (hmac ? 4 : 1);
}

void wipe(void *p, lumo_size_t n) {
  lumo_memset(p, 0, n);
  asm volatile("" : : "r"(p) : "memory");
}

} // namespace

unsigned int _gcry_md_get_algo_dlen(int algo) {
  const digest *d = digest_of(algo);
  return d ? unsigned(d->desc->mdlen) : 0;
}

gcry_err_code_t _gcry_md_open(gcry_md_hd_t *h, int algo, unsigned int flags) {
  const digest *d = digest_of(algo);
  // No secure memory: every handle is wiped when it is closed anyway.
  if (!d || (flags & ~unsigned(GCRY_MD_FLAG_SECURE | GCRY_MD_FLAG_HMAC)))
    return GPG_ERR_DIGEST_ALGO;
  const bool hmac = flags & GCRY_MD_FLAG_HMAC;
  auto *hd = static_cast<gcry_md_hd_t>(lumo_zalloc(handle_size(d->desc, hmac)));
  if (!hd)
    return GPG_ERR_ENOMEM;
  hd->desc = d->desc;
  hd->blocksize = d->blocksize;
  hd->hmac = hmac;
  if (hmac) {
    hd->inner = hd->context + d->desc->contextsize;
    hd->outer = hd->inner + d->desc->contextsize;
    hd->scratch = hd->outer + d->desc->contextsize;
  }
  d->desc->init(hd->context, 0);
  // An HMAC handle without a key of its own has the empty key.
  if (hmac) {
    const gcry_err_code_t err = _gcry_md_setkey(hd, "", 0);
    if (err) {
      _gcry_md_close(hd);
      return err;
    }
  }
  *h = hd;
  return GPG_ERR_NO_ERROR;
}

gcry_err_code_t _gcry_md_setkey(gcry_md_hd_t h, const void *key, size_t keylen) {
  const gcry_md_spec_t *desc = h->desc;
  if (!h->hmac)
    return GPG_ERR_DIGEST_ALGO;
  // The key, hashed when longer than a block, zero-padded to the block,
  // then xored with each pad in place.
  const lumo_size_t block = h->blocksize;
  auto *pad = static_cast<unsigned char *>(lumo_zalloc(block));
  if (!pad)
    return GPG_ERR_ENOMEM;
  if (keylen > block) {
    desc->init(h->inner, 0);
    desc->write(h->inner, key, keylen);
    desc->final(h->inner);
    lumo_memmove(pad, desc->read(h->inner), lumo_size_t(desc->mdlen));
  } else {
    lumo_memmove(pad, key, keylen);
  }
  for (lumo_size_t i = 0; i < block; i++)
    pad[i] ^= 0x36;
  desc->init(h->inner, 0);
  desc->write(h->inner, pad, block);
  for (lumo_size_t i = 0; i < block; i++)
    pad[i] ^= 0x36 ^ 0x5c;
  desc->init(h->outer, 0);
  desc->write(h->outer, pad, block);
  wipe(pad, block);
  lumo_free(pad);
  _gcry_md_reset(h);
  return GPG_ERR_NO_ERROR;
}

void _gcry_md_reset(gcry_md_hd_t h) {
  const gcry_md_spec_t *desc = h->desc;
  if (h->hmac)
    lumo_memmove(h->context, h->inner, desc->contextsize);
  else
    desc->init(h->context, 0);
  h->finished = false;
}

void _gcry_md_write(gcry_md_hd_t h, const void *buffer, size_t length) {
  h->desc->write(h->context, buffer, length);
}

void _gcry_md_final(gcry_md_hd_t h) {
  if (h->finished)
    return;
  const gcry_md_spec_t *desc = h->desc;
  desc->final(h->context);
  h->finished = true;
  if (!h->hmac)
    return;
  // The outer hash runs on a copy of the outer context, and its result
  // takes the inner one's place where read finds it.
  unsigned char *outer = h->scratch;
  lumo_memmove(outer, h->outer, desc->contextsize);
  desc->write(outer, desc->read(h->context), lumo_size_t(desc->mdlen));
  desc->final(outer);
  lumo_memmove(desc->read(h->context), desc->read(outer), lumo_size_t(desc->mdlen));
  wipe(outer, desc->contextsize);
}

unsigned char *_gcry_md_read(gcry_md_hd_t h, int algo) {
  if (algo && algo != h->desc->algo)
    return nullptr;
  _gcry_md_final(h);
  return h->desc->read(h->context);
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
  wipe(h, handle_size(h->desc, h->hmac));
  lumo_free(h);
}
