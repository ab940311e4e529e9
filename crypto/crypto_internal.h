// What the files of the crypto plug-in share.
#ifndef LUMO_CRYPTO_INTERNAL_H
#define LUMO_CRYPTO_INTERNAL_H 1

#include <lumo/crypto.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/wipe.h>

#include <libgcrypt/cipher.h>

namespace lumo::crypto {

using lumo::wipe;

// Wipes and frees a block of n bytes; none is allowed.
inline void wipe_free(void *p, lumo_size_t n) {
  if (!p)
    return;
  wipe(p, n);
  lumo_free(p);
}

// The digest of data into out, on a context of desc->contextsize bytes
// (desc: the algorithm's libgcrypt description).
inline void digest_with(const gcry_md_spec_t *desc, void *context, void *out,
                        const void *data, lumo_size_t len) {
  desc->init(context, 0);
  desc->write(context, data, len);
  desc->final(context);
  lumo_memmove(out, desc->read(context), lumo_size_t(desc->mdlen));
}

} // namespace lumo::crypto

#endif
