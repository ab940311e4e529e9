// The sha2digest plug-in: libgcrypt's SHA-2 digests in the crypto
// registry, with the block sizes libgcrypt pads HMAC keys to and
// libgcrypt's PBKDF2 over each.
#include <lumo/crypto.h>
#include <lumo/dl.h>

#include <libgcrypt/g10lib.h>

namespace {

int pbkdf2(lumo_crypto_md_t md, const void *password, lumo_size_t password_len,
           const void *salt, lumo_size_t salt_len, unsigned long iterations, void *out,
           lumo_size_t out_len) {
  const gpg_err_code_t err = _gcry_kdf_pkdf2(password, password_len, md->desc->algo, salt,
                                             salt_len, iterations, out_len, out);
  // libgcrypt's code for a failed allocation is not the registry's.
  return err == GPG_ERR_ENOMEM ? LUMO_GPG_ERR_OUT_OF_MEMORY : int(err);
}

lumo_crypto_md digests[] = {
    {.next = nullptr,
     .prev = nullptr,
     .desc = &_gcry_digest_spec_sha224,
     .blocksize = 64,
     .pbkdf2 = pbkdf2},
    {.next = nullptr,
     .prev = nullptr,
     .desc = &_gcry_digest_spec_sha256,
     .blocksize = 64,
     .pbkdf2 = pbkdf2},
    {.next = nullptr,
     .prev = nullptr,
     .desc = &_gcry_digest_spec_sha384,
     .blocksize = 128,
     .pbkdf2 = pbkdf2},
    {.next = nullptr,
     .prev = nullptr,
     .desc = &_gcry_digest_spec_sha512,
     .blocksize = 128,
     .pbkdf2 = pbkdf2},
    {.next = nullptr,
     .prev = nullptr,
     .desc = &_gcry_digest_spec_sha512_224,
     .blocksize = 128,
     .pbkdf2 = pbkdf2},
    {.next = nullptr,
     .prev = nullptr,
     .desc = &_gcry_digest_spec_sha512_256,
     .blocksize = 128,
     .pbkdf2 = pbkdf2},
};

} // namespace

LUMO_MOD_INIT(sha2digest) {
  for (lumo_crypto_md &md : digests)
    lumo_md_register(&md);
}

LUMO_MOD_FINI(sha2digest) {
  for (lumo_crypto_md &md : digests)
    lumo_md_unregister(&md);
}
