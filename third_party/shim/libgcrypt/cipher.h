// libgcrypt's module records of a digest and of a cipher as libgcrypt
// 1.10.1 declares them (src/cipher-proto.h), and the digests built here.  A
// plug-in that links one includes <libgcrypt/cipher.h> and runs the record's
// init, write, final and read on a context of contextsize bytes.
#ifndef LUMO_SHIM_GCRYPT_CIPHER_H
#define LUMO_SHIM_GCRYPT_CIPHER_H 1

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// libgpg-error's error code; only its size matters here.
typedef unsigned int gpg_err_code_t;

// Algorithm numbers of gcrypt.h.
enum gcry_md_algos {
  GCRY_MD_SHA256 = 8,
  GCRY_MD_SHA384 = 9,
  GCRY_MD_SHA512 = 10,
  GCRY_MD_SHA224 = 11,
  GCRY_MD_CRC32 = 302,
  GCRY_MD_CRC32_RFC1510 = 303,
  GCRY_MD_CRC24_RFC2440 = 304,
  GCRY_MD_SHA512_256 = 327,
  GCRY_MD_SHA512_224 = 328
};

typedef struct {
  size_t size;
  size_t off;
  size_t len;
  void *data;
} gcry_buffer_t;

typedef void (*selftest_report_func_t)(const char *domain, int algo, const char *what,
                                       const char *errdesc);
typedef gpg_err_code_t (*selftest_func_t)(int algo, int extended,
                                          selftest_report_func_t report);

typedef void (*gcry_md_init_t)(void *c, unsigned int flags);
typedef void (*gcry_md_write_t)(void *c, const void *buf, size_t nbytes);
typedef void (*gcry_md_final_t)(void *c);
typedef unsigned char *(*gcry_md_read_t)(void *c);
typedef void (*gcry_md_extract_t)(void *c, void *outbuf, size_t nbytes);
typedef void (*gcry_md_hash_buffers_t)(void *outbuf, size_t nbytes,
                                       const gcry_buffer_t *iov, int iovcnt);

typedef struct gcry_md_oid_spec {
  const char *oidstring;
} gcry_md_oid_spec_t;

typedef struct gcry_md_spec {
  int algo;
  struct {
    unsigned int disabled : 1;
    unsigned int fips : 1;
  } flags;
  const char *name;
  const unsigned char *asnoid;
  int asnlen;
  const gcry_md_oid_spec_t *oids;
  int mdlen;
  gcry_md_init_t init;
  gcry_md_write_t write;
  gcry_md_final_t final;
  gcry_md_read_t read;
  gcry_md_extract_t extract;
  gcry_md_hash_buffers_t hash_buffers;
  size_t contextsize;
  selftest_func_t selftest;
} gcry_md_spec_t;

// The module record of a block cipher (src/cipher-proto.h).  The block
// size is in bytes, the key length in bits.
struct cipher_bulk_ops;
typedef gpg_err_code_t (*gcry_cipher_setkey_t)(void *c, const unsigned char *key,
                                               unsigned keylen,
                                               struct cipher_bulk_ops *bulk_ops);
typedef unsigned int (*gcry_cipher_encrypt_t)(void *c, unsigned char *outbuf,
                                              const unsigned char *inbuf);
typedef unsigned int (*gcry_cipher_decrypt_t)(void *c, unsigned char *outbuf,
                                              const unsigned char *inbuf);
typedef void (*gcry_cipher_stencrypt_t)(void *c, unsigned char *outbuf,
                                        const unsigned char *inbuf, size_t n);
typedef void (*gcry_cipher_stdecrypt_t)(void *c, unsigned char *outbuf,
                                        const unsigned char *inbuf, size_t n);
typedef gpg_err_code_t (*cipher_set_extra_info_t)(void *c, int what, const void *buffer,
                                                  size_t buflen);
typedef void (*cipher_setiv_func_t)(void *c, const unsigned char *iv, size_t ivlen);

typedef struct gcry_cipher_oid_spec {
  const char *oid;
  int mode;
} gcry_cipher_oid_spec_t;

typedef struct gcry_cipher_spec {
  int algo;
  struct {
    unsigned int disabled : 1;
    unsigned int fips : 1;
  } flags;
  const char *name;
  const char **aliases;
  const gcry_cipher_oid_spec_t *oids;
  size_t blocksize;
  size_t keylen;
  size_t contextsize;
  gcry_cipher_setkey_t setkey;
  gcry_cipher_encrypt_t encrypt;
  gcry_cipher_decrypt_t decrypt;
  gcry_cipher_stencrypt_t stencrypt;
  gcry_cipher_stdecrypt_t stdecrypt;
  selftest_func_t selftest;
  cipher_set_extra_info_t set_extra_info;
  cipher_setiv_func_t setiv;
} gcry_cipher_spec_t;

// cipher/crc.c (library gcrypt_crc)
extern const gcry_md_spec_t _gcry_digest_spec_crc32;
extern const gcry_md_spec_t _gcry_digest_spec_crc32_rfc1510;
extern const gcry_md_spec_t _gcry_digest_spec_crc24_rfc2440;

// cipher/sha256.c and cipher/sha512.c (library gcrypt_sha2)
extern const gcry_md_spec_t _gcry_digest_spec_sha224;
extern const gcry_md_spec_t _gcry_digest_spec_sha256;
extern const gcry_md_spec_t _gcry_digest_spec_sha384;
extern const gcry_md_spec_t _gcry_digest_spec_sha512;
extern const gcry_md_spec_t _gcry_digest_spec_sha512_224;
extern const gcry_md_spec_t _gcry_digest_spec_sha512_256;

// cipher/kdf.c (library gcrypt_kdf): PBKDF2 with HMAC over the SHA-2
// digest numbered hashalgo; libgcrypt's error code.
gpg_err_code_t _gcry_kdf_pkdf2(const void *passphrase, size_t passphraselen, int hashalgo,
                               const void *salt, size_t saltlen, unsigned long iterations,
                               size_t keysize, void *keybuffer);

// cipher/blake2.c is not built; kdf.c's argon2 names these (blake2.cpp of
// shim/libgcrypt, library gcrypt_kdf).
extern const gcry_md_spec_t _gcry_digest_spec_blake2b_512;
gpg_err_code_t blake2b_vl_hash(const void *in, size_t inlen, size_t outputlen,
                               void *output);

#ifdef __cplusplus
}
#endif

#endif
