// Entry names: the UTF-8 form of a long name and the listing form of a
// short 8.3 name.
#include "fat_internal.h"

namespace lumo::fat {

namespace {

constexpr uint32_t HIGH_SURROGATE = 0xD800;
constexpr uint32_t LOW_SURROGATE = 0xDC00;
constexpr uint32_t SURROGATE_END = 0xE000;

bool is_high(uint32_t u) { return u >= HIGH_SURROGATE && u < LOW_SURROGATE; }
bool is_low(uint32_t u) { return u >= LOW_SURROGATE && u < SURROGATE_END; }

// Writes one to four bytes without a terminator and returns the new end; 0x20AC becomes E2 82 AC.
char *put_utf8(char *p, uint32_t code) {
  if (code < 0x80) {
    *p++ = char(code);
  } else if (code < 0x800) {
    *p++ = char(0xC0 | code >> 6);
    *p++ = char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *p++ = char(0xE0 | code >> 12);
    *p++ = char(0x80 | (code >> 6 & 0x3F));
    *p++ = char(0x80 | (code & 0x3F));
  } else {
    *p++ = char(0xF0 | code >> 18);
    *p++ = char(0x80 | (code >> 12 & 0x3F));
    *p++ = char(0x80 | (code >> 6 & 0x3F));
    *p++ = char(0x80 | (code & 0x3F));
  }
  return p;
}

char ascii_lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); }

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

// Stops at a zero unit or after units. A lone unit takes at most three bytes and a pair four, so
// dest must hold 3 * units + 1 bytes.
void utf16_to_utf8(char *dest, const uint16_t *src, lumo_size_t units) {
  char *p = dest;
  for (lumo_size_t i = 0; i < units && src[i]; i++) {
    uint32_t code = src[i];
    if (is_high(code) && i + 1 < units && is_low(src[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - HIGH_SURROGATE) << 10) + (src[i + 1] - LOW_SURROGATE);
      i++;
    } else if (is_high(code) || is_low(code)) {
      // A surrogate without its partner has no UTF-8 form; the unit after it is still converted on
      // its own.
      code = '?';
    }
    p = put_utf8(p, code);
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
