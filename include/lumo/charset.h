// Conversions between UTF-16 and UTF-8.  Both convert exactly the given
// number of source units (a NUL is an ordinary character) and write no
// terminator; both return the number of units written.
#ifndef LUMO_CHARSET_H
#define LUMO_CHARSET_H 1

#include <lumo/types.h>

// A UTF-16 unit becomes at most this many UTF-8 bytes (a surrogate pair,
// two units, becomes four).
#define LUMO_MAX_UTF8_PER_UTF16 3

LUMO_BEGIN_DECLS

// Converts size units of src.  dest must hold
// size * LUMO_MAX_UTF8_PER_UTF16 bytes.  A surrogate pair becomes one
// 4-byte sequence; a surrogate that is not part of a correct pair becomes
// "?".
lumo_size_t lumo_utf16_to_utf8(uint8_t *dest, const uint16_t *src, lumo_size_t size);

// Converts srcsize bytes of src, writing at most destsize units.  Every
// source byte yields at most one unit, so destsize = srcsize always
// suffices.  Code points above 0xFFFF become surrogate pairs; when one
// would not fit in the room left, the conversion stops there.  An invalid
// or overlong sequence, an encoded surrogate and a code point above
// 0x10FFFF each become "?"; a byte that cuts a sequence short starts the
// next character.
lumo_size_t lumo_utf8_to_utf16(uint16_t *dest, lumo_size_t destsize, const uint8_t *src,
                               lumo_size_t srcsize);

LUMO_END_DECLS

#endif
