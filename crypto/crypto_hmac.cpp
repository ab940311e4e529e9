// HMAC (RFC 2104) over any registered digest whose length does not exceed
// its block size.
#include <lumo/crypto.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

#include "crypto_internal.h"

// One block: this header, the inner digest's context (contextsize bytes)
// and the outer pad (blocksize bytes).
struct lumo_crypto_hmac_handle {
  lumo_crypto_md_t md;
  unsigned char *inner; // context
  // Points into `space`, just past the digest context. It is derived from the key and waits here
  // until lumo_crypto_hmac_fini starts the outer digest.
  unsigned char *opad;
  alignas(8) unsigned char space[];
};

namespace {

// Used both to allocate and to wipe, so the wipe always covers the whole block.
lumo_size_t handle_size(lumo_crypto_md_t md) {
  return sizeof(lumo_crypto_hmac_handle) + md->desc->contextsize + md->blocksize;
}

void free_handle(lumo_crypto_hmac_handle *h) {
  lumo::crypto::wipe_free(h, handle_size(h->md));
}

// A block of n bytes wiped and freed when the scope ends.
class secret {
public:
  // The block starts zeroed, which also supplies the zero padding of a short key. A failed
  // allocation makes the object test false, and the destructor accepts that null.
  explicit secret(lumo_size_t n)
      : p_(static_cast<unsigned char *>(lumo_zalloc(n))), n_(n) {}
  ~secret() { lumo::crypto::wipe_free(p_, n_); }
  secret(const secret &) = delete;
  secret &operator=(const secret &) = delete;
  unsigned char *get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

private:
  unsigned char *p_;
  lumo_size_t n_;
};

} // namespace

lumo_crypto_hmac_handle *lumo_crypto_hmac_init(lumo_crypto_md_t md, const void *key,
                                               lumo_size_t keylen) {
  const gcry_md_spec_t *desc = md->desc;
  const lumo_size_t block = md->blocksize;
  // A hashed key is written into one block, so a digest longer than the block would overrun it.
  if (desc->mdlen < 0 || lumo_size_t(desc->mdlen) > block)
    return nullptr;
  // The key, hashed when longer than a block, zero-padded to the block.
  secret padded(block);
  secret ipad(block);
  secret context(desc->contextsize);
  if (!padded || !ipad || !context)
    return nullptr;
  // With a block of 64, a key of 64 bytes is copied as it is and one of 65 is hashed first.
  if (keylen > block)
    lumo::crypto::digest_with(desc, context.get(), padded.get(), key, keylen);
  else
    lumo_memmove(padded.get(), key, keylen);

  auto *h = static_cast<lumo_crypto_hmac_handle *>(lumo_zalloc(handle_size(md)));
  if (!h)
    return nullptr;
  h->md = md;
  h->inner = h->space;
  h->opad = h->space + desc->contextsize;
  for (lumo_size_t i = 0; i < block; i++) {
    // The inner pad is fed to the digest at once and can be dropped when this function returns;
    // the outer pad has to stay in the handle.
    ipad.get()[i] = padded.get()[i] ^ 0x36;
    h->opad[i] = padded.get()[i] ^ 0x5c;
  }
  desc->init(h->inner, 0);
  desc->write(h->inner, ipad.get(), block);
  return h;
}

// May be called repeatedly; the pieces count as one message. Not to be used after
// lumo_crypto_hmac_fini, which frees the handle.
void lumo_crypto_hmac_write(lumo_crypto_hmac_handle *h, const void *data,
                            lumo_size_t len) {
  h->md->desc->write(h->inner, data, len);
}

// Writes mdlen bytes to `out` and releases the handle whether it succeeds or not. When memory runs
// out, `out` is left untouched.
int lumo_crypto_hmac_fini(lumo_crypto_hmac_handle *h, void *out) {
  // Declared first, so it runs last, after the two buffers below are wiped and freed.
  lumo::scope_guard release([h] { free_handle(h); });
  const gcry_md_spec_t *desc = h->md->desc;
  const lumo_size_t mdlen = lumo_size_t(desc->mdlen);
  secret outer(desc->contextsize);
  secret inner_result(mdlen);
  if (!outer || !inner_result)
    return LUMO_GPG_ERR_OUT_OF_MEMORY;
  desc->final(h->inner);
  lumo_memmove(inner_result.get(), desc->read(h->inner), mdlen);
  // The result is the digest of the outer pad followed by the inner digest.
  desc->init(outer.get(), 0);
  desc->write(outer.get(), h->opad, h->md->blocksize);
  desc->write(outer.get(), inner_result.get(), mdlen);
  desc->final(outer.get());
  lumo_memmove(out, desc->read(outer.get()), mdlen);
  return 0;
}

// Needs no release of its own: a failed init leaves no handle, and fini frees the one it is given.
int lumo_crypto_hmac_buffer(lumo_crypto_md_t md, const void *key, lumo_size_t keylen,
                            const void *data, lumo_size_t len, void *out) {
  lumo_crypto_hmac_handle *h = lumo_crypto_hmac_init(md, key, keylen);
  if (!h)
    return LUMO_GPG_ERR_OUT_OF_MEMORY;
  lumo_crypto_hmac_write(h, data, len);
  return lumo_crypto_hmac_fini(h, out);
}
