// libgcrypt's internal library header, as far as the digest files use it.
#ifndef G10LIB_H
#define G10LIB_H 1

#include <stddef.h>

#include "cipher.h"

#define LIKELY(expr) __builtin_expect(!!(expr), 1)
#define UNLIKELY(expr) __builtin_expect(!!(expr), 0)
#define DIM(v) (sizeof(v) / sizeof((v)[0]))

#ifdef __cplusplus
extern "C" {
#endif

// None of the processor-specific code is built, so no hardware feature is
// ever asked for.
static inline unsigned int _gcry_get_hw_features(void) { return 0; }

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
#define GPG_ERR_SELFTEST_FAILED 50
#define GPG_ERR_ENOMEM 86

// The generic digest layer (md.c) as the self-tests of hash-common.c use
// it, over the digests built here (md.c of shim/libgcrypt).
typedef struct gcry_md_handle *gcry_md_hd_t;
unsigned int _gcry_md_get_algo_dlen(int algo);
gcry_err_code_t _gcry_md_open(gcry_md_hd_t *h, int algo, unsigned int flags);
void _gcry_md_write(gcry_md_hd_t h, const void *buffer, size_t length);
unsigned char *_gcry_md_read(gcry_md_hd_t h, int algo);
gcry_err_code_t _gcry_md_extract(gcry_md_hd_t h, int algo, void *buffer, size_t length);
void _gcry_md_close(gcry_md_hd_t h);

#ifdef __cplusplus
}
#endif

#endif
