// The configuration libgcrypt's files expect from its configure script, for
// i386 (ILP32, little-endian) and GCC or Clang, without the assembler and
// vector code of other processors and of the other digests.
#ifndef _GCRYPT_CONFIG_H_INCLUDED
#define _GCRYPT_CONFIG_H_INCLUDED 1

#define SIZEOF_UNSIGNED_SHORT 2
#define SIZEOF_UNSIGNED_INT 4
#define SIZEOF_UNSIGNED_LONG 4
#define SIZEOF_UNSIGNED_LONG_LONG 8
#define SIZEOF_UINT64_T 8
#define HAVE_STDINT_H 1

#define HAVE_BUILTIN_BSWAP32 1
#define HAVE_BUILTIN_BSWAP64 1
#define HAVE_BUILTIN_CTZ 1
#define HAVE_GCC_ATTRIBUTE_PACKED 1
#define HAVE_GCC_ATTRIBUTE_ALIGNED 1
#define HAVE_GCC_ATTRIBUTE_MAY_ALIAS 1

// libgcrypt's PCLMUL code for the CRC digests (crc-intel-pclmul.c): inline
// assembly only, so the compiler itself still emits no SSE; it runs where
// the processor has it (hwfeatures.cpp), the C code elsewhere.
#define ENABLE_PCLMUL_SUPPORT 1
#define ENABLE_SSE41_SUPPORT 1

// The digests built: SHA-512 widens the block buffer and counters of
// hash-common.h for every file that includes it.
#define USE_SHA256 1
#define USE_SHA512 1

#endif
