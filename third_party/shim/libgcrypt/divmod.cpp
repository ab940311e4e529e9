// The compiler's 64-bit remainders that kdf.c's argon2 code calls on i386,
// over the kernel's division: the loader links no compiler runtime library.
// The host's runtime has its own.
#include <lumo/misc.h>

#if LUMO_TARGET_EFI

LUMO_EXTERN_C uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  lumo_divmod64(n, d, &r);
  return r;
}

// The remainder takes the dividend's sign.
LUMO_EXTERN_C int64_t __moddi3(int64_t n, int64_t d) {
  const uint64_t un = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
  const uint64_t ud = d < 0 ? 0 - uint64_t(d) : uint64_t(d);
  uint64_t r;
  lumo_divmod64(un, ud, &r);
  return n < 0 ? int64_t(0 - r) : int64_t(r);
}

#endif
