// The sha2digest plug-in: libgcrypt's SHA-2 digests in the crypto
// registry, with the block sizes libgcrypt pads HMAC keys to.
#include <lumo/crypto.h>
#include <lumo/dl.h>

#include <libgcrypt/cipher.h>

namespace {

lumo_crypto_md digests[] = {
    {.next = nullptr,
     .prev = nullptr,
     .spec = &_gcry_digest_spec_sha224,
     .blocksize = 64},
    {.next = nullptr,
     .prev = nullptr,
     .spec = &_gcry_digest_spec_sha256,
     .blocksize = 64},
    {.next = nullptr,
     .prev = nullptr,
     .spec = &_gcry_digest_spec_sha384,
     .blocksize = 128},
    {.next = nullptr,
     .prev = nullptr,
     .spec = &_gcry_digest_spec_sha512,
     .blocksize = 128},
    {.next = nullptr,
     .prev = nullptr,
     .spec = &_gcry_digest_spec_sha512_224,
     .blocksize = 128},
    {.next = nullptr,
     .prev = nullptr,
     .spec = &_gcry_digest_spec_sha512_256,
     .blocksize = 128},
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
