// libgcrypt's internal library header, as far as the digest files and
// kdf.c use it.
#ifndef G10LIB_H
#define G10LIB_H 1

#include <errno.h>
#include <stddef.h>

#include "cipher.h"

#define LIKELY(expr) __builtin_expect(!!(expr), 1)
#define UNLIKELY(expr) __builtin_expect(!!(expr), 0)
#define DIM(v) (sizeof(v) / sizeof((v)[0]))

#ifdef __cplusplus
extern "C" {
#endif

#if LUMO_GCRY_HW_FEATURES
// The CRC files choose their PCLMUL code by the processor (hwfeatures.cpp).
#include "hwfeatures.h"
#else
// The other files are built without their processor-specific code.
static inline unsigned int _gcry_get_hw_features(void) { return 0; }
#endif

// From the crypto plug-in, which every digest provider depends on.
void _gcry_burn_stack(unsigned int bytes);
void _gcry_assert_failed(const char *expr, const char *file, int line, const char *func);
#define gcry_assert(expr)                                                                \
  ((expr) ? (void)0 : _gcry_assert_failed(#expr, __FILE__, __LINE__, __func__))
#define BUG() _gcry_assert_failed("unreachable", __FILE__, __LINE__, __func__)

// libgpg-error's codes the digest files return.
typedef gpg_err_code_t gcry_err_code_t;
typedef unsigned int gcry_error_t;
#define GPG_ERR_NO_ERROR 0
#define GPG_ERR_DIGEST_ALGO 5
#define GPG_ERR_INV_DATA 79
#define GPG_ERR_INV_VALUE 55
#define GPG_ERR_NOT_IMPLEMENTED 69
#define GPG_ERR_SELFTEST_FAILED 50
#define GPG_ERR_UNSUPPORTED_ALGORITHM 84
#define GPG_ERR_CANCELED 99
#define GPG_ERR_UNKNOWN_ALGORITHM 149
#define GPG_ERR_ENOMEM 86
typedef gcry_error_t gpg_error_t;
#define gpg_error(code) ((gcry_error_t)(code))
// The heap is the only thing that fails with errno here (<errno.h>).
#define gpg_err_code_from_errno(e) ((void)(e), GPG_ERR_ENOMEM)
#define gpg_err_code_from_syserror() GPG_ERR_ENOMEM

// There is no FIPS mode and no secure memory: every block of the heap shim
// (memory.cpp) is wiped when it is freed instead.
#define fips_mode() 0
#define _gcry_is_secure(p) ((void)(p), 0)
void *_gcry_malloc(size_t n);
void _gcry_free(void *p);
#define xtrymalloc(n) _gcry_malloc(n)
#define xtrymalloc_secure(n) _gcry_malloc(n)
#define xfree(p) _gcry_free(p)
void _gcry_fast_wipememory(void *p, size_t n);
#define wipememory(p, n) _gcry_fast_wipememory((void *)(p), (n))

// gcrypt.h's numbers of the key derivations kdf.c knows and its handle
// types.  Only PBKDF2 is called: scrypt is not built, balloon is not
// implemented by kdf.c, and argon2 lacks its BLAKE2 (blake2.cpp).
enum gcry_kdf_algos {
  GCRY_KDF_NONE = 0,
  GCRY_KDF_SIMPLE_S2K = 16,
  GCRY_KDF_SALTED_S2K = 17,
  GCRY_KDF_ITERSALTED_S2K = 19,
  GCRY_KDF_PBKDF1 = 33,
  GCRY_KDF_PBKDF2 = 34,
  GCRY_KDF_SCRYPT = 48,
  GCRY_KDF_ARGON2 = 64,
  GCRY_KDF_BALLOON = 65
};
enum gcry_kdf_subalgo_argon2 {
  GCRY_KDF_ARGON2D = 0,
  GCRY_KDF_ARGON2I = 1,
  GCRY_KDF_ARGON2ID = 2
};
typedef struct gcry_kdf_handle *gcry_kdf_hd_t;
typedef void (*gcry_kdf_job_fn_t)(void *priv);
typedef int (*gcry_kdf_dispatch_job_fn_t)(void *jobs_context, gcry_kdf_job_fn_t job_fn,
                                          void *job_priv);
typedef int (*gcry_kdf_wait_all_jobs_fn_t)(void *jobs_context);
typedef struct gcry_kdf_thread_ops {
  void *jobs_context;
  gcry_kdf_dispatch_job_fn_t dispatch_job;
  gcry_kdf_wait_all_jobs_fn_t wait_all_jobs;
} gcry_kdf_thread_ops_t;

// The generic digest layer (md.c) as the self-tests of hash-common.c and
// PBKDF2 use it, over the digests built here (md.c of shim/libgcrypt).
enum gcry_md_flags { GCRY_MD_FLAG_SECURE = 1, GCRY_MD_FLAG_HMAC = 2 };
typedef struct gcry_md_handle *gcry_md_hd_t;
unsigned int _gcry_md_get_algo_dlen(int algo);
gcry_err_code_t _gcry_md_open(gcry_md_hd_t *h, int algo, unsigned int flags);
gcry_err_code_t _gcry_md_setkey(gcry_md_hd_t h, const void *key, size_t keylen);
void _gcry_md_reset(gcry_md_hd_t h);
void _gcry_md_write(gcry_md_hd_t h, const void *buffer, size_t length);
#define _gcry_md_putc(h, c)                                                              \
  do {                                                                                   \
    const unsigned char c__ = (unsigned char)(c);                                        \
    _gcry_md_write((h), &c__, 1);                                                        \
  } while (0)
void _gcry_md_final(gcry_md_hd_t h);
unsigned char *_gcry_md_read(gcry_md_hd_t h, int algo);
gcry_err_code_t _gcry_md_extract(gcry_md_hd_t h, int algo, void *buffer, size_t length);
void _gcry_md_close(gcry_md_hd_t h);

#ifdef __cplusplus
}
#endif

#endif
