// Names of records without Rock Ridge: plain names lose their version and
// are lowered; Joliet names are big-endian UCS-2 and keep their case.
#include <lumo/misc.h>
#include <lumo/pathwalk.h>

#include "iso9660_internal.h"

namespace lumo::iso9660 {

namespace {

constexpr uint32_t HIGH_SURROGATE = 0xD800;
constexpr uint32_t LOW_SURROGATE = 0xDC00;

bool is_high(uint32_t u) { return u >= HIGH_SURROGATE && u < LOW_SURROGATE; }
bool is_low(uint32_t u) { return u >= LOW_SURROGATE && u < 0xE000; }

// Writes code as one to four UTF-8 bytes, without a terminator, and returns the place for the next
// character. Surrogates are not rejected here, so the caller has to replace them first.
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

// Cuts at the last semicolon, so "a;b;1" becomes "a;b"; a name without one stays whole.
void cut_version(char *name) {
  char *semicolon = lumo_strrchr(name, ';');
  if (semicolon)
    *semicolon = 0;
}

} // namespace

// dest needs room for three bytes per unit plus the terminator; a surrogate pair takes four bytes
// for its two units.
void ucs2be_to_utf8(char *dest, const uint8_t *src, lumo_size_t units) {
  char *p = dest;
  for (lumo_size_t i = 0; i < units; i++) {
    uint32_t code = uint32_t(src[2 * i]) << 8 | src[2 * i + 1];
    if (is_high(code) && i + 1 < units) {
      uint32_t next = uint32_t(src[2 * i + 2]) << 8 | src[2 * i + 3];
      if (is_low(next)) {
        // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        code = 0x10000 + ((code - HIGH_SURROGATE) << 10) + (next - LOW_SURROGATE);
        i++;
      }
    }
    // A joined pair is above 0xFFFF by now, so only unpaired halves match.
    if (is_high(code) || is_low(code))
      code = '?';
    p = put_utf8(p, code);
  }
  *p = 0;
}

int plain_name(char *dest, const uint8_t *name, lumo_size_t len, bool joliet) {
  if (joliet) {
    ucs2be_to_utf8(dest, name, len / 2);
    cut_version(dest);
    return 0;
  }
  for (lumo_size_t i = 0; i < len; i++) {
    char c = char(name[i]);
    dest[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  }
  dest[len] = 0;
  cut_version(dest);
  lumo_size_t n = lumo_strlen(dest);
  // The version must be gone before this test: "FOO.;1" is lowered to "foo.;1", cut to "foo." and
  // ends as "foo".
  if (n > 0 && dest[n - 1] == '.')
    dest[n - 1] = 0;
  return LUMO_PATHWALK_CASE_INSENSITIVE;
}

} // namespace lumo::iso9660
