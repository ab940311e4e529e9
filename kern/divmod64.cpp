// 64-bit division without the compiler's runtime library.
#include <lumo/misc.h>

uint64_t lumo_divmod64(uint64_t n, uint64_t d, uint64_t *r) {
  uint64_t q = 0;
  uint64_t rem = 0;

  if ((n >> 32) == 0 && (d >> 32) == 0) {
    uint32_t n32 = static_cast<uint32_t>(n);
    uint32_t d32 = static_cast<uint32_t>(d);
    q = n32 / d32;
    rem = n32 % d32;
  } else if (d < 0x10000) {
    // Long division in 16-bit digits: the running remainder stays below d,
    // so every partial dividend fits in 32 bits.
    uint32_t d32 = static_cast<uint32_t>(d);
    uint32_t part = 0;
    for (int shift = 48; shift >= 0; shift -= 16) {
      part = (part << 16) | static_cast<uint32_t>((n >> shift) & 0xffff);
      q |= static_cast<uint64_t>(part / d32) << shift;
      part %= d32;
    }
    rem = part;
  } else {
    // One bit at a time.  Before each shift rem is at most the part of n
    // read so far, which is below 2^63, so the shift cannot overflow.
    for (int bit = 63; bit >= 0; bit--) {
      rem = (rem << 1) | ((n >> bit) & 1);
      if (rem >= d) {
        rem -= d;
        q |= 1ULL << bit;
      }
    }
  }

  if (r)
    *r = rem;
  return q;
}
