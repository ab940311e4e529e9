// UTF-8 decoding and encoding of code points.
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/safemath.h>
#include <lumo/unicode.h>

namespace {

constexpr uint32_t kReplacement = '?';

// One decoding step.  *code and *count are the code point being built and
// the continuation bytes still expected.  Returns false when byte cannot
// continue or start a sequence; the state is then reset.
bool utf8_process(uint8_t byte, uint32_t *code, int *count) {
  if (*count) {
    if ((byte & 0xc0) != 0x80) {
      *count = 0;
      return false;
    }
    *code = *code << 6 | (byte & 0x3f);
    (*count)--;
    // The first continuation byte of a three- or four-byte sequence must
    // leave bits that a shorter form could not hold.
    if ((*count == 1 && *code <= 31) || (*count == 2 && *code <= 15)) {
      *count = 0;
      return false;
    }
    return true;
  }
  if (byte < 0x80) {
    *code = byte;
    return true;
  }
  if (byte >= 0xc2 && byte <= 0xdf) {
    *code = byte & 0x1f;
    *count = 1;
    return true;
  }
  if (byte >= 0xe0 && byte <= 0xef) {
    *code = byte & 0x0f;
    *count = 2;
    return true;
  }
  if (byte >= 0xf0 && byte <= 0xf7) {
    *code = byte & 0x07;
    *count = 3;
    return true;
  }
  return false;
}

} // namespace

extern "C" {

lumo_size_t lumo_utf8_to_ucs4(uint32_t *dest, lumo_size_t destsize,
                              const uint8_t *src, lumo_size_t srcsize,
                              const uint8_t **srcend) {
  uint32_t *p = dest;
  uint32_t code = 0;
  int count = 0;
  bool to_nul = srcsize == static_cast<lumo_size_t>(-1);
  while ((to_nul || srcsize) && p < dest + destsize) {
    if (to_nul && !*src)
      break;
    bool mid_sequence = count != 0;
    if (!utf8_process(*src, &code, &count)) {
      *p++ = kReplacement;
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
    if (count)
      continue;
    if (code == 0)
      break;
    *p++ = code;
  }
  if (srcend)
    *srcend = src;
  return p - dest;
}

lumo_ssize_t lumo_utf8_to_ucs4_alloc(const char *src, uint32_t **ucs4,
                                     uint32_t **last) {
  lumo_size_t len = lumo_strlen(src);
  lumo_size_t bytes;
  if (lumo::mul_overflow(len, sizeof(uint32_t), &bytes)) {
    *ucs4 = nullptr;
    return -1;
  }
  *ucs4 = static_cast<uint32_t *>(lumo_malloc(bytes ? bytes : 1));
  if (!*ucs4)
    return -1;
  lumo_size_t n = lumo_utf8_to_ucs4(*ucs4, len,
                                    reinterpret_cast<const uint8_t *>(src),
                                    len, nullptr);
  if (last)
    *last = *ucs4 + n;
  return n;
}

int lumo_is_valid_utf8(const uint8_t *src, lumo_size_t srcsize) {
  uint32_t code = 0;
  int count = 0;
  bool to_nul = srcsize == static_cast<lumo_size_t>(-1);
  for (; to_nul || srcsize; src++) {
    if (!to_nul)
      srcsize--;
    if (!utf8_process(*src, &code, &count))
      return 0;
    if (count)
      continue;
    if (code == 0)
      return 1;
    if (code > 0x10ffff)
      return 0;
  }
  return 1;
}

int lumo_encode_utf8_character(uint8_t *dest, uint8_t *dest_end,
                               uint32_t code) {
  lumo_size_t room = dest_end - dest;
  if (code < 0x80) {
    if (room < 1)
      return -2;
    dest[0] = code;
    return 1;
  }
  if (code < 0x800) {
    if (room < 2)
      return -2;
    dest[0] = 0xc0 | code >> 6;
    dest[1] = 0x80 | (code & 0x3f);
    return 2;
  }
  if (code >= 0xd800 && code <= 0xdfff)
    return -1;
  if (code < 0x10000) {
    if (room < 3)
      return -2;
    dest[0] = 0xe0 | code >> 12;
    dest[1] = 0x80 | ((code >> 6) & 0x3f);
    dest[2] = 0x80 | (code & 0x3f);
    return 3;
  }
  if (room < 4)
    return -2;
  dest[0] = 0xf0 | code >> 18;
  dest[1] = 0x80 | ((code >> 12) & 0x3f);
  dest[2] = 0x80 | ((code >> 6) & 0x3f);
  dest[3] = 0x80 | (code & 0x3f);
  return 4;
}

lumo_size_t lumo_ucs4_to_utf8(const uint32_t *src, lumo_size_t count,
                              uint8_t *dest, lumo_size_t destsize) {
  if (!destsize)
    return 0;
  uint8_t *p = dest;
  uint8_t *end = dest + destsize - 1;
  for (lumo_size_t i = 0; i < count; i++) {
    int n = lumo_encode_utf8_character(p, end, src[i]);
    if (n == -1)
      n = lumo_encode_utf8_character(p, end, kReplacement);
    if (n < 0)
      break;
    p += n;
  }
  *p = 0;
  return p - dest;
}

lumo_size_t lumo_get_num_of_utf8_bytes(const uint32_t *src,
                                       lumo_size_t count) {
  lumo_size_t total = 0;
  for (lumo_size_t i = 0; i < count; i++) {
    uint32_t c = src[i];
    if (c < 0x80 || (c >= 0xd800 && c <= 0xdfff))
      total += 1;
    else if (c < 0x800)
      total += 2;
    else if (c < 0x10000)
      total += 3;
    else
      total += 4;
  }
  return total;
}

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
