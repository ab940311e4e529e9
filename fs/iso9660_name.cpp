// Names of records without Rock Ridge: plain names lose their version and
// are lowered; Joliet names are big-endian UCS-2 and keep their case.
#include <lumo/misc.h>
#include <lumo/pathwalk.h>
#include <lumo/utf8.h>

#include "iso9660_internal.h"

namespace lumo::iso9660 {

namespace {

// Cuts at the last semicolon, so "a;b;1" becomes "a;b"; a name without one stays whole.
void cut_version(char *name) {
  char *semicolon = lumo_strrchr(name, ';');
  if (semicolon)
    *semicolon = 0;
}

} // namespace

void ucs2be_to_utf8(char *dest, const uint8_t *src, lumo_size_t units) {
  auto unit = [src](size_t n) { return uint32_t(src[2 * n]) << 8 | src[2 * n + 1]; };
  char *p = dest;
  for (size_t i = 0; i < units;) {
    uint32_t code = utf16::next(unit, units, &i);
    if (utf16::is_surrogate(code))
      code = utf8::replacement;
    p = utf8::put(p, code);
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
