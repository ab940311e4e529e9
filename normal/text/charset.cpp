// UTF-8 decoding and encoding of code points.
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/safemath.h>
#include <lumo/unicode.h>
#include <lumo/utf8.h>

namespace utf8 = lumo::utf8;

extern "C" {

// Decodes until the input or dest runs out, or at a NUL. A srcsize of -1 means the text ends at
// its NUL. A sequence cut short by the end of input gives no code point.
lumo_size_t lumo_utf8_to_ucs4(uint32_t *dest, lumo_size_t destsize, const uint8_t *src,
                              lumo_size_t srcsize, const uint8_t **srcend) {
  uint32_t *p = dest;
  utf8::stream decoder;
  bool to_nul = srcsize == static_cast<lumo_size_t>(-1);
  while ((to_nul || srcsize) && p < dest + destsize) {
    if (to_nul && !*src)
      break;
    // Must be read before step() changes the state. For the bytes C3 41 it makes the result a
    // replacement followed by 'A', as 41 is decoded a second time.
    bool mid_sequence = decoder.pending();
    if (!decoder.step(*src)) {
      *p++ = utf8::replacement;
      // A byte that broke a sequence may begin the next one.
      if (mid_sequence)
        continue;
      src++;
      if (!to_nul)
        srcsize--;
      continue;
    }
    src++;
    if (!to_nul)
      srcsize--;
    if (decoder.pending())
      continue;
    // With a byte count *srcend ends up behind the NUL; with -1 the loop stops on the NUL itself.
    if (decoder.code() == 0)
      break;
    *p++ = decoder.code();
  }
  if (srcend)
    *srcend = src;
  return p - dest;
}

// One slot per byte is enough, as no byte adds more than one code point. The result has no
// terminator, so callers need the count or *last. The caller frees the array.
lumo_ssize_t lumo_utf8_to_ucs4_alloc(const char *src, uint32_t **ucs4, uint32_t **last) {
  lumo_size_t len = lumo_strlen(src);
  lumo_size_t bytes;
  if (lumo::mul_overflow(len, sizeof(uint32_t), &bytes)) {
    *ucs4 = nullptr;
    return -1;
  }
  *ucs4 = static_cast<uint32_t *>(lumo_malloc(bytes ? bytes : 1));
  if (!*ucs4)
    return -1;
  lumo_size_t n =
      lumo_utf8_to_ucs4(*ucs4, len, reinterpret_cast<const uint8_t *>(src), len, nullptr);
  if (last)
    *last = *ucs4 + n;
  return n;
}

// Text after a NUL is not looked at. A NUL inside a sequence fails in step(), so the scan does not
// run past it.
int lumo_is_valid_utf8(const uint8_t *src, lumo_size_t srcsize) {
  utf8::stream decoder;
  bool to_nul = srcsize == static_cast<lumo_size_t>(-1);
  for (; to_nul || srcsize; src++) {
    if (!to_nul)
      srcsize--;
    if (!decoder.step(*src))
      return 0;
    if (decoder.pending())
      continue;
    if (decoder.code() == 0)
      return 1;
    if (decoder.code() > utf8::max_code)
      return 0;
  }
  return 1;
}

// The two failures differ so that lumo_ucs4_to_utf8() can replace a surrogate (-1) but stop when
// space runs out (-2). Neither writes to dest.
int lumo_encode_utf8_character(uint8_t *dest, uint8_t *dest_end, uint32_t code) {
  if (lumo::utf16::is_surrogate(code))
    return -1;
  unsigned n = utf8::length(code);
  if (lumo_size_t(dest_end - dest) < n)
    return -2;
  utf8::put(dest, code);
  return int(n);
}

lumo_size_t lumo_ucs4_to_utf8(const uint32_t *src, lumo_size_t count, uint8_t *dest,
                              lumo_size_t destsize) {
  if (!destsize)
    return 0;
  uint8_t *p = dest;
  // Keeps a byte for the NUL. With destsize 4 and two two-byte characters, only the first is
  // written, never half of the second.
  uint8_t *end = dest + destsize - 1;
  for (lumo_size_t i = 0; i < count; i++) {
    int n = lumo_encode_utf8_character(p, end, src[i]);
    if (n == -1)
      n = lumo_encode_utf8_character(p, end, utf8::replacement);
    if (n < 0)
      break;
    p += n;
  }
  *p = 0;
  return p - dest;
}

lumo_size_t lumo_get_num_of_utf8_bytes(const uint32_t *src, lumo_size_t count) {
  lumo_size_t total = 0;
  // A surrogate is written as the one-byte replacement.
  for (lumo_size_t i = 0; i < count; i++)
    total += lumo::utf16::is_surrogate(src[i]) ? 1 : utf8::length(src[i]);
  return total;
}

// The size is exact, so the count must follow the same surrogate rule as the encoder or the text
// would be cut.
char *lumo_ucs4_to_utf8_alloc(const uint32_t *src, lumo_size_t count) {
  lumo_size_t size;
  if (lumo::add_overflow(lumo_get_num_of_utf8_bytes(src, count), 1, &size))
    return nullptr;
  uint8_t *out = static_cast<uint8_t *>(lumo_malloc(size));
  if (!out)
    return nullptr;
  lumo_ucs4_to_utf8(src, count, out, size);
  return reinterpret_cast<char *>(out);
}

} // extern "C"
