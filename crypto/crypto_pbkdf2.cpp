// PBKDF2 (RFC 8018) over a registered digest, by its provider's code.
#include <lumo/crypto.h>
#include <lumo/misc.h>

#include "crypto_internal.h"

int lumo_crypto_pbkdf2(lumo_crypto_md_t md, const void *password,
                       lumo_size_t password_len, const void *salt, lumo_size_t salt_len,
                       unsigned long iterations, void *out, lumo_size_t out_len) {
  if (!out || !out_len)
    return LUMO_GPG_ERR_INV_VALUE;
  int err = LUMO_GPG_ERR_INV_VALUE;
  if (!md || !md->pbkdf2)
    err = LUMO_GPG_ERR_DIGEST_ALGO;
  // The salt is copied beside the block counter and two digests; a salt
  // that makes that size wrap is refused.
  else if (iterations >= 1 && (password || !password_len) && (salt || !salt_len) &&
           salt_len <= lumo_size_t(-1) - 4 - 2 * lumo_size_t(md->desc->mdlen))
    err = md->pbkdf2(md, password ? password : "", password_len, salt ? salt : "",
                     salt_len, iterations, out, out_len);
  if (err)
    lumo::crypto::wipe(out, out_len);
  return err;
}
