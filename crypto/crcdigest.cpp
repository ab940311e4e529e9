// The crcdigest plug-in: libgcrypt's CRC digests in the crypto registry.
// They are a plug-in of their own, apart from the registry, so that the
// registry stays small for normal mode and crypto.lst can name the
// provider of each digest; unsqueeze depends on this plug-in for the
// CRC-32 of the gzip trailer.
#include <lumo/crypto.h>
#include <lumo/dl.h>

#include <libgcrypt/cipher.h>

namespace {

// libgcrypt pads HMAC keys to 64 bytes for every digest without a block
// size of its own, the CRCs among them.
lumo_crypto_md digests[] = {
    {.next = nullptr, .prev = nullptr, .desc = &_gcry_digest_spec_crc32, .blocksize = 64},
    {.next = nullptr,
     .prev = nullptr,
     .desc = &_gcry_digest_spec_crc32_rfc1510,
     .blocksize = 64},
    {.next = nullptr,
     .prev = nullptr,
     .desc = &_gcry_digest_spec_crc24_rfc2440,
     .blocksize = 64},
};

} // namespace

LUMO_MOD_INIT(crcdigest) {
  for (lumo_crypto_md &md : digests)
    lumo_md_register(&md);
}

LUMO_MOD_FINI(crcdigest) {
  for (lumo_crypto_md &md : digests)
    lumo_md_unregister(&md);
}
