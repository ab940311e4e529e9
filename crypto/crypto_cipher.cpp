// Cipher handles and the block modes ECB and CBC over a registered
// cipher's single-block operations.
#include <lumo/crypto.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

#include "crypto_internal.h"

// The cipher's record followed by its context.
struct lumo_crypto_cipher_handle {
  const gcry_cipher_spec_t *desc;
  // Takes no part in sizeof; lumo_crypto_cipher_open allocates desc->contextsize further bytes for
  // it.
  alignas(8) unsigned char context[];
};

namespace {

// CBC keeps a ciphertext block aside for in-place decryption.
constexpr lumo_size_t max_cbc_block = 16;

// The size must be a whole number of blocks of a power-of-two size.
bool whole_blocks(lumo_size_t block, lumo_size_t size) {
  // Zero is tested by itself because 0 & (0 - 1) is 0 and would pass as a power of two. With
  // blocks of 16, a size of 40 is refused (40 & 15 is 8), while a size of 0 passes and the
  // callers' loops do nothing.
  return block != 0 && (block & (block - 1)) == 0 && (size & (block - 1)) == 0;
}

// `out` may be the same buffer as `a` or `b`, since each byte is read before that index is
// written; both CBC functions use this.
void xor_block(unsigned char *out, const unsigned char *a, const unsigned char *b,
               lumo_size_t n) {
  for (lumo_size_t i = 0; i < n; i++)
    out[i] = a[i] ^ b[i];
}

template <typename Op>
int ecb(lumo_crypto_cipher_handle_t h, Op op, void *out, const void *in,
        lumo_size_t size) {
  const lumo_size_t block = h->desc->blocksize;
  if (!whole_blocks(block, size))
    return LUMO_GPG_ERR_INV_ARG;
  if (!op)
    return LUMO_GPG_ERR_NOT_IMPLEMENTED;
  auto *o = static_cast<unsigned char *>(out);
  const auto *i = static_cast<const unsigned char *>(in);
  for (lumo_size_t at = 0; at < size; at += block)
    op(h->context, o + at, i + at);
  return 0;
}

} // namespace

// Returns null when the allocation fails. The handle keeps a pointer to the cipher's record, which
// must stay valid until the handle is closed, and it holds no key until lumo_crypto_cipher_set_key
// is called.
lumo_crypto_cipher_handle_t lumo_crypto_cipher_open(lumo_crypto_cipher_t cipher) {
  const gcry_cipher_spec_t *desc = cipher->desc;
  auto *h = static_cast<lumo_crypto_cipher_handle_t>(
      lumo_zalloc(sizeof(lumo_crypto_cipher_handle) + desc->contextsize));
  if (h)
    h->desc = desc;
  return h;
}

// Passes on the cipher's own code, 0 for success; lumo_crypto_gcry_error can turn it into a loader
// error.
int lumo_crypto_cipher_set_key(lumo_crypto_cipher_handle_t h, const unsigned char *key,
                               unsigned keylen) {
  return int(h->desc->setkey(h->context, key, keylen, nullptr));
}

// The context holds what setkey made from the key, so header and context are wiped together before
// being freed. Null is accepted.
void lumo_crypto_cipher_close(lumo_crypto_cipher_handle_t h) {
  if (h)
    lumo::crypto::wipe_free(h, sizeof(*h) + h->desc->contextsize);
}

int lumo_crypto_ecb_encrypt(lumo_crypto_cipher_handle_t h, void *out, const void *in,
                            lumo_size_t size) {
  return ecb(h, h->desc->encrypt, out, in, size);
}

int lumo_crypto_ecb_decrypt(lumo_crypto_cipher_handle_t h, void *out, const void *in,
                            lumo_size_t size) {
  return ecb(h, h->desc->decrypt, out, in, size);
}

// `iv` is one block, read and then overwritten: on return it holds the last ciphertext block, so a
// message can be encrypted in several calls that pass the same buffer on. A size of 0 leaves it
// unchanged.
int lumo_crypto_cbc_encrypt(lumo_crypto_cipher_handle_t h, void *out, const void *in,
                            lumo_size_t size, void *iv) {
  const lumo_size_t block = h->desc->blocksize;
  if (!whole_blocks(block, size))
    return LUMO_GPG_ERR_INV_ARG;
  if (!h->desc->encrypt)
    return LUMO_GPG_ERR_NOT_IMPLEMENTED;
  auto *o = static_cast<unsigned char *>(out);
  const auto *i = static_cast<const unsigned char *>(in);
  auto *chain = static_cast<unsigned char *>(iv);
  for (lumo_size_t at = 0; at < size; at += block) {
    // Each input block is read before its output block is written, so `out` may equal `in`; the
    // cipher then works in place on the output.
    xor_block(o + at, i + at, chain, block);
    h->desc->encrypt(h->context, o + at, o + at);
    lumo_memmove(chain, o + at, block);
  }
  return 0;
}

int lumo_crypto_cbc_decrypt(lumo_crypto_cipher_handle_t h, void *out, const void *in,
                            lumo_size_t size, void *iv) {
  const lumo_size_t block = h->desc->blocksize;
  // The limit keeps a block within the fixed `saved` array: 16 bytes fit, 32 are refused.
  // Encryption keeps no such copy and has no limit.
  if (!whole_blocks(block, size) || block > max_cbc_block)
    return LUMO_GPG_ERR_INV_ARG;
  if (!h->desc->decrypt)
    return LUMO_GPG_ERR_NOT_IMPLEMENTED;
  auto *o = static_cast<unsigned char *>(out);
  const auto *i = static_cast<const unsigned char *>(in);
  auto *chain = static_cast<unsigned char *>(iv);
  unsigned char saved[max_cbc_block];
  for (lumo_size_t at = 0; at < size; at += block) {
    // Saved before the output, which may be the input, is written.
    lumo_memmove(saved, i + at, block);
    h->desc->decrypt(h->context, o + at, i + at);
    xor_block(o + at, o + at, chain, block);
    // The next block is chained to this block's ciphertext. It must come from `saved`, because
    // with `out` equal to `in` the input already holds plaintext here.
    lumo_memmove(chain, saved, block);
  }
  lumo::crypto::wipe(saved, sizeof saved);
  return 0;
}
