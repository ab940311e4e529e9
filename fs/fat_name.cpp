// Entry names: the UTF-8 form of a long name and the listing form of a
// short 8.3 name.
#include <lumo/utf8.h>

#include "fat_internal.h"

namespace lumo::fat {

namespace {

char ascii_lower(uint8_t c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
}

// Copies up to n bytes before a zero byte, lowered when asked, without
// trailing spaces; returns the end.
char *put_field(char *p, const uint8_t *field, unsigned n, bool lower) {
  unsigned len = 0;
  while (len < n && field[len])
    len++;
  while (len > 0 && field[len - 1] == ' ')
    len--;
  for (unsigned i = 0; i < len; i++)
    *p++ = lower ? ascii_lower(field[i]) : char(field[i]);
  return p;
}

} // namespace

void utf16_to_utf8(char *dest, const uint16_t *src, lumo_size_t units) {
  char *p = dest;
  for (size_t i = 0; i < units && src[i];) {
    uint32_t code = utf16::next([src](size_t n) { return src[n]; }, units, &i);
    if (utf16::is_surrogate(code))
      code = utf8::replacement;
    p = utf8::put(p, code);
  }
  *p = 0;
}

// Rotates the sum right by one bit, then adds the next byte modulo 256: 'A' gives 0x41, and 'B'
// after it 0x80 + 0x20 + 0x42 = 0xE2.
uint8_t short_name_checksum(const uint8_t name[11]) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; i++)
    sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

// A label is one 11-byte field with its case kept; otherwise "README  TXT" becomes "readme.txt".
void short_name(char *dest, const uint8_t name[11], bool label) {
  char *p = dest;
  if (label) {
    p = put_field(p, name, 11, false);
  } else {
    p = put_field(p, name, 8, true);
    char *dot = p;
    *p++ = '.';
    char *ext = p;
    p = put_field(p, name + 8, 3, true);
    // Nothing was written after the dot, so the dot is dropped too.
    if (p == ext)
      p = dot;
  }
  *p = 0;
}

} // namespace lumo::fat
