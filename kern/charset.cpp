// UTF-16 <-> UTF-8 for firmware strings.
#include <lumo/charset.h>
#include <lumo/reader.h>
#include <lumo/utf8.h>

lumo_size_t lumo_utf16_to_utf8(uint8_t *dest, const uint16_t *src, lumo_size_t size) {
  uint8_t *p = dest;
  for (size_t i = 0; i < size;) {
    uint32_t code = lumo::utf16::next([src](size_t n) { return src[n]; }, size, &i);
    if (lumo::utf16::is_surrogate(code))
      code = lumo::utf8::replacement;
    p = lumo::utf8::put(p, code);
  }
  return static_cast<lumo_size_t>(p - dest);
}

lumo_size_t lumo_utf8_to_utf16(uint16_t *dest, lumo_size_t destsize, const uint8_t *src,
                               lumo_size_t srcsize) {
  lumo::reader in(src, srcsize);
  lumo_size_t written = 0;
  while (in.remaining() && written < destsize) {
    uint32_t code = lumo::utf8::get(in);
    if (code < lumo::utf16::pair_first) {
      dest[written++] = static_cast<uint16_t>(code);
      continue;
    }
    if (destsize - written < 2)
      break;
    dest[written++] = lumo::utf16::high_unit(code);
    dest[written++] = lumo::utf16::low_unit(code);
  }
  return written;
}
