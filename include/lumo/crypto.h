// The crypto plug-in: registries of message digests and block ciphers
// described by libgcrypt's module records, lookup by name with an autoload
// hook, the block modes ECB and CBC, HMAC over any registered digest, a
// constant-time comparison and the no-echo password prompt.
#ifndef LUMO_CRYPTO_H
#define LUMO_CRYPTO_H 1

#include <lumo/err.h>
#include <lumo/types.h>

LUMO_BEGIN_DECLS

// libgcrypt's module records (<libgcrypt/cipher.h> of third_party/shim),
// which providers built from libgcrypt's files hand over unchanged.
struct gcry_md_spec;
struct gcry_cipher_spec;

// A registered digest: libgcrypt's record, the block size HMAC pads its
// key to (libgcrypt keeps that in its generic layer, not in the record),
// the provider's PBKDF2 with the digest's HMAC (none when it has none;
// called by lumo_crypto_pbkdf2 with its arguments checked), and the
// registry's link.  Owned by the provider.
struct lumo_crypto_md {
  struct lumo_crypto_md *next;
  struct lumo_crypto_md **prev;
  const struct gcry_md_spec *desc;
  lumo_size_t blocksize;
  int (*pbkdf2)(const struct lumo_crypto_md *md, const void *password,
                lumo_size_t password_len, const void *salt, lumo_size_t salt_len,
                unsigned long iterations, void *out, lumo_size_t out_len);
};
typedef const struct lumo_crypto_md *lumo_crypto_md_t;

// A registered cipher, owned by the provider.
struct lumo_crypto_cipher {
  struct lumo_crypto_cipher *next;
  struct lumo_crypto_cipher **prev;
  const struct gcry_cipher_spec *desc;
};
typedef const struct lumo_crypto_cipher *lumo_crypto_cipher_t;

// libgcrypt's error codes as the block modes, HMAC and PBKDF2 return them.
enum {
  LUMO_GPG_ERR_DIGEST_ALGO = 5,
  LUMO_GPG_ERR_INV_VALUE = 55,
  LUMO_GPG_ERR_INV_ARG = 10,
  LUMO_GPG_ERR_NOT_IMPLEMENTED = 25,
  LUMO_GPG_ERR_OUT_OF_MEMORY = 33,
};

struct lumo_crypto_cipher_handle;
typedef struct lumo_crypto_cipher_handle *lumo_crypto_cipher_handle_t;
struct lumo_crypto_hmac_handle;

// The registries, newest first.
LUMO_EXPORT extern struct lumo_crypto_md *lumo_crypto_md_list;
LUMO_EXPORT extern struct lumo_crypto_cipher *lumo_crypto_cipher_list;

// Pushed at the head of the list; unlinked.
LUMO_EXPORT void lumo_md_register(struct lumo_crypto_md *md);
LUMO_EXPORT void lumo_md_unregister(struct lumo_crypto_md *md);
LUMO_EXPORT void lumo_cipher_register(struct lumo_crypto_cipher *cipher);
LUMO_EXPORT void lumo_cipher_unregister(struct lumo_crypto_cipher *cipher);

// Loads the providers of a missing algorithm by name; set by normal mode
// from crypto.lst.  Called at most once a lookup.
LUMO_EXPORT extern void (*lumo_crypto_autoload_hook)(const char *name);

// The newest registration whose name (or, for ciphers, an alias) equals
// name ignoring ASCII case; none when there is none after the autoload
// hook has had its go.
LUMO_EXPORT lumo_crypto_md_t lumo_crypto_lookup_md_by_name(const char *name);
LUMO_EXPORT lumo_crypto_cipher_t lumo_crypto_lookup_cipher_by_name(const char *name);

// One-shot digest of data into out (the digest's length).
LUMO_EXPORT void lumo_crypto_hash(lumo_crypto_md_t md, void *out, const void *data,
                                  lumo_size_t len);

// A cipher with its context; none on allocation failure.  Closing wipes
// the context (and so the key schedule).
LUMO_EXPORT lumo_crypto_cipher_handle_t
lumo_crypto_cipher_open(lumo_crypto_cipher_t cipher);
LUMO_EXPORT int lumo_crypto_cipher_set_key(lumo_crypto_cipher_handle_t handle,
                                           const unsigned char *key, unsigned keylen);
LUMO_EXPORT void lumo_crypto_cipher_close(lumo_crypto_cipher_handle_t handle);

// 0, LUMO_GPG_ERR_INV_ARG for a size that is not a multiple of a
// power-of-two block size, LUMO_GPG_ERR_NOT_IMPLEMENTED when the cipher
// lacks the operation.  out may be in; CBC leaves the last ciphertext
// block in iv.
LUMO_EXPORT int lumo_crypto_ecb_encrypt(lumo_crypto_cipher_handle_t handle, void *out,
                                        const void *in, lumo_size_t size);
LUMO_EXPORT int lumo_crypto_ecb_decrypt(lumo_crypto_cipher_handle_t handle, void *out,
                                        const void *in, lumo_size_t size);
LUMO_EXPORT int lumo_crypto_cbc_encrypt(lumo_crypto_cipher_handle_t handle, void *out,
                                        const void *in, lumo_size_t size, void *iv);
LUMO_EXPORT int lumo_crypto_cbc_decrypt(lumo_crypto_cipher_handle_t handle, void *out,
                                        const void *in, lumo_size_t size, void *iv);

// HMAC (RFC 2104).  init gives none on allocation failure and for a
// digest longer than its block size; fini writes the digest's length of
// bytes to out, frees the handle in every case and returns 0 or
// LUMO_GPG_ERR_OUT_OF_MEMORY.  Every key copy, pad and context is wiped
// before it is freed.
LUMO_EXPORT struct lumo_crypto_hmac_handle *
lumo_crypto_hmac_init(lumo_crypto_md_t md, const void *key, lumo_size_t keylen);
LUMO_EXPORT void lumo_crypto_hmac_write(struct lumo_crypto_hmac_handle *handle,
                                        const void *data, lumo_size_t len);
LUMO_EXPORT int lumo_crypto_hmac_fini(struct lumo_crypto_hmac_handle *handle, void *out);
LUMO_EXPORT int lumo_crypto_hmac_buffer(lumo_crypto_md_t md, const void *key,
                                        lumo_size_t keylen, const void *data,
                                        lumo_size_t len, void *out);

// PBKDF2 (RFC 8018) with HMAC over md: out_len bytes derived from the
// password and the salt (either may be empty, and then none) in iterations
// rounds.  0, LUMO_GPG_ERR_DIGEST_ALGO when md's provider has no PBKDF2,
// LUMO_GPG_ERR_INV_VALUE for no rounds, no output or a length without its
// buffer, LUMO_GPG_ERR_OUT_OF_MEMORY.  out is all zeros after a failure;
// every intermediate block is wiped.
LUMO_EXPORT int lumo_crypto_pbkdf2(lumo_crypto_md_t md, const void *password,
                                   lumo_size_t password_len, const void *salt,
                                   lumo_size_t salt_len, unsigned long iterations,
                                   void *out, lumo_size_t out_len);

// A non-zero libgcrypt code becomes LUMO_ERR_ACCESS_DENIED.
LUMO_EXPORT lumo_err_t lumo_crypto_gcry_error(int code);

// 0 when the n bytes are equal, 1 otherwise, after looking at all of them
// whatever they hold: for secrets of a fixed length.
LUMO_EXPORT int lumo_crypto_memcmp(const void *a, const void *b, lumo_size_t n);

// Reads a line without echo into buffer: 1 when Enter ended it, 0 when
// Escape did (the buffer is then all zeros).  At most size - 2 characters
// are kept (none when size is below 3); the rest of the buffer is zeroed.
LUMO_EXPORT int lumo_password_get(char *buffer, lumo_size_t size);

// Clears at least n bytes of the stack below the caller.
LUMO_EXPORT void lumo_burn_stack(int n);

LUMO_END_DECLS

#endif
