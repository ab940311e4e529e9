// BLAKE2 as kdf.c's argon2 names it, without cipher/blake2.c: argon2 is not
// offered here, so these are reached only by a caller of _gcry_kdf_open,
// which nothing is.  The record is disabled and its one-shot hash stops the
// loader (it cannot return an error, and argon2 would go on with its
// output); the variable-length hash reports the digest missing.
#include "g10lib.h"

namespace {

void missing(void *, size_t, const gcry_buffer_t *, int) { BUG(); }

} // namespace

extern "C" const gcry_md_spec_t _gcry_digest_spec_blake2b_512 = {
    .algo = 318, // GCRY_MD_BLAKE2B_512
    .flags = {.disabled = 1, .fips = 0},
    .name = "BLAKE2B_512",
    .asnoid = nullptr,
    .asnlen = 0,
    .oids = nullptr,
    .mdlen = 64,
    .init = nullptr,
    .write = nullptr,
    .final = nullptr,
    .read = nullptr,
    .extract = nullptr,
    .hash_buffers = missing,
    .contextsize = 0,
    .selftest = nullptr,
};

gpg_err_code_t blake2b_vl_hash(const void *, size_t, size_t, void *) {
  return GPG_ERR_DIGEST_ALGO;
}
