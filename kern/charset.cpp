/* UTF-16 <-> UTF-8 for firmware strings. */
#include <lumo/charset.h>
#include <lumo/reader.h>

namespace {

// Converts strings in both directions one code point at a time, replacing malformed input by '?'
// instead of failing. Neither direction stops at or adds a terminating NUL; both work on counts
// and return the number of units written. These limits separate the surrogate range, the codes
// that fit one UTF-16 unit and the highest valid code point.
constexpr uint32_t SURROGATE_FIRST = 0xd800;
constexpr uint32_t LOW_SURROGATE_FIRST = 0xdc00;
constexpr uint32_t SURROGATE_LAST = 0xdfff;
constexpr uint32_t UCS2_LIMIT = 0x10000;
constexpr uint32_t UNICODE_LAST = 0x10ffff;

bool is_high_surrogate(uint32_t unit) {
  return unit >= SURROGATE_FIRST && unit < LOW_SURROGATE_FIRST;
}

bool is_low_surrogate(uint32_t unit) {
  return unit >= LOW_SURROGATE_FIRST && unit <= SURROGATE_LAST;
}

// Writes 1 to 4 bytes without a bounds check and returns the position after them.
uint8_t *put_utf8(uint8_t *p, uint32_t code) {
  if (code < 0x80) {
    *p++ = static_cast<uint8_t>(code);
  } else if (code < 0x800) {
    *p++ = static_cast<uint8_t>(0xc0 | code >> 6);
    *p++ = static_cast<uint8_t>(0x80 | (code & 0x3f));
  } else if (code < UCS2_LIMIT) {
    *p++ = static_cast<uint8_t>(0xe0 | code >> 12);
    *p++ = static_cast<uint8_t>(0x80 | (code >> 6 & 0x3f));
    *p++ = static_cast<uint8_t>(0x80 | (code & 0x3f));
  } else {
    *p++ = static_cast<uint8_t>(0xf0 | code >> 18);
    *p++ = static_cast<uint8_t>(0x80 | (code >> 12 & 0x3f));
    *p++ = static_cast<uint8_t>(0x80 | (code >> 6 & 0x3f));
    *p++ = static_cast<uint8_t>(0x80 | (code & 0x3f));
  }
  return p;
}

/* Decodes one character; '?' for anything that is not well-formed UTF-8.
   A byte that is not the continuation a sequence needs is left for the
   next call. */
uint32_t get_utf8(lumo::reader &in) {
  uint8_t lead = in.get_u8();
  unsigned more;
  uint32_t code, least;
  if (lead < 0x80)
    return lead;
  if ((lead & 0xe0) == 0xc0) {
    more = 1;
    code = lead & 0x1f;
    // The smallest code that needs this length; it exposes overlong forms such as c0 80, which
    // would decode to 0.
    least = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    more = 2;
    code = lead & 0x0f;
    least = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    more = 3;
    code = lead & 0x07;
    least = UCS2_LIMIT;
  } else {
    return '?';
  }
  for (; more; more--) {
    // Reading through a copy consumes the byte only once it proves to be a continuation: e2 41
    // yields '?' and then 'A'.
    lumo::reader ahead = in;
    uint8_t next = ahead.get_u8();
    if (!ahead.ok() || (next & 0xc0) != 0x80)
      return '?';
    in = ahead;
    code = code << 6 | (next & 0x3f);
  }
  if (code < least || code > UNICODE_LAST ||
      (code >= SURROGATE_FIRST && code <= SURROGATE_LAST))
    return '?';
  return code;
}

} // namespace

// The destination must have room for 3 bytes per source unit, the worst case; a surrogate pair
// takes 4 bytes for its two units.
lumo_size_t lumo_utf16_to_utf8(uint8_t *dest, const uint16_t *src,
                               lumo_size_t size) {
  uint8_t *p = dest;
  for (lumo_size_t i = 0; i < size; i++) {
    uint32_t code = src[i];
    if (is_high_surrogate(code) && i + 1 < size &&
        is_low_surrogate(src[i + 1])) {
      // For example, d83d de00 gives 10000 + (3d << 10) + 200 = 1f600, all in hexadecimal.
      code = UCS2_LIMIT + ((code - SURROGATE_FIRST) << 10) +
             (src[i + 1] - LOW_SURROGATE_FIRST);
      i++;
    } else if (is_high_surrogate(code) || is_low_surrogate(code)) {
      code = '?';
    }
    p = put_utf8(p, code);
  }
  return static_cast<lumo_size_t>(p - dest);
}

lumo_size_t lumo_utf8_to_utf16(uint16_t *dest, lumo_size_t destsize,
                               const uint8_t *src, lumo_size_t srcsize) {
  lumo::reader in(src, srcsize);
  lumo_size_t written = 0;
  while (in.remaining() && written < destsize) {
    uint32_t code = get_utf8(in);
    if (code < UCS2_LIMIT) {
      dest[written++] = static_cast<uint16_t>(code);
      continue;
    }
    // A pair is never split: with one unit of room left, the conversion ends one short of
    // destsize.
    if (destsize - written < 2)
      break;
    code -= UCS2_LIMIT;
    dest[written++] = static_cast<uint16_t>(SURROGATE_FIRST + (code >> 10));
    dest[written++] = static_cast<uint16_t>(LOW_SURROGATE_FIRST + (code & 0x3ff));
  }
  return written;
}
