// libgcrypt's internal library header, as far as the digest files use it.
#ifndef G10LIB_H
#define G10LIB_H 1

#include <stddef.h>

#define LIKELY(expr) __builtin_expect(!!(expr), 1)
#define UNLIKELY(expr) __builtin_expect(!!(expr), 0)

// None of the processor-specific code is built, so no hardware feature is
// ever asked for.
static inline unsigned int _gcry_get_hw_features(void) { return 0; }

#endif
