// The processor features libgcrypt's CRC code picks its PCLMUL path by
// (hwfeatures.cpp), and a mask to turn them off, as libgcrypt's own
// GCRYCTL_DISABLE_HWF does: the plain C code then runs.
#ifndef LUMO_SHIM_GCRYPT_HWFEATURES_H
#define LUMO_SHIM_GCRYPT_HWFEATURES_H 1

#ifdef __cplusplus
extern "C" {
#endif

// libgcrypt's bits (src/g10lib.h).
#define HWF_INTEL_SSE4_1 (1 << 8)
#define HWF_INTEL_PCLMUL (1 << 9)

// The features of this processor that the code built here uses, less the
// disabled ones.  A context takes them when it is initialised.
unsigned int _gcry_get_hw_features(void);
void _gcry_set_disabled_hw_features(unsigned int features);

#ifdef __cplusplus
}
#endif

#endif
