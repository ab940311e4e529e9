// UTF-8 and the UTF-16 surrogates behind every conversion of the tree.
//
// The pieces judge only what each says it judges.  The converters built on
// them differ in what they do with input that is not well-formed (one
// replaces a whole bad sequence, one refuses byte by byte, test equipment
// takes its input as well-formed), and that choice stays with each caller.
#ifndef LUMO_UTF8_H
#define LUMO_UTF8_H 1

#include <stddef.h>
#include <stdint.h>

#include <lumo/reader.h>

namespace lumo::utf16 {

constexpr uint32_t high_surrogate_first = 0xd800;
constexpr uint32_t low_surrogate_first = 0xdc00;
constexpr uint32_t surrogate_end = 0xe000;
// The first code point that takes a pair of units (and four UTF-8 bytes).
constexpr uint32_t pair_first = 0x10000;

constexpr bool is_high_surrogate(uint32_t u) {
  return u >= high_surrogate_first && u < low_surrogate_first;
}
constexpr bool is_low_surrogate(uint32_t u) {
  return u >= low_surrogate_first && u < surrogate_end;
}
constexpr bool is_surrogate(uint32_t u) {
  return u >= high_surrogate_first && u < surrogate_end;
}

// The units of a code point in [0x10000, 0x10FFFF].
constexpr uint16_t high_unit(uint32_t code) {
  return static_cast<uint16_t>(high_surrogate_first + ((code - pair_first) >> 10));
}
constexpr uint16_t low_unit(uint32_t code) {
  return static_cast<uint16_t>(low_surrogate_first + ((code - pair_first) & 0x3ff));
}

// The code point at unit *at of count units, stepping *at past it; unit(i)
// gives the i-th unit in host order.  A high surrogate followed by a low
// one is the pair's code point; a surrogate outside a pair comes back as it
// is, one unit, for the caller to replace or keep.
template <typename Unit> constexpr uint32_t next(Unit unit, size_t count, size_t *at) {
  uint32_t code = unit(*at);
  ++*at;
  if (is_high_surrogate(code) && *at < count) {
    uint32_t low = unit(*at);
    if (is_low_surrogate(low)) {
      ++*at;
      return pair_first + ((code - high_surrogate_first) << 10) +
             (low - low_surrogate_first);
    }
  }
  return code;
}

} // namespace lumo::utf16

namespace lumo::utf8 {

constexpr uint32_t max_code = 0x10ffff;
// What the converters put in place of what they cannot convert.
constexpr uint32_t replacement = '?';

// Encoding.

// The bytes put() writes for code: 1 below 0x80, 2 below 0x800, 3 below
// 0x10000, else 4.
constexpr unsigned length(uint32_t code) {
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < utf16::pair_first ? 3 : 4;
}

// Writes code as length(code) bytes at p and returns their end.  Nothing is
// checked: a surrogate gets its three bytes like any other code point, and
// a value above 0x10FFFF the four-byte pattern with its lead byte cut to
// eight bits.
template <typename Byte> constexpr Byte *put(Byte *p, uint32_t code) {
  switch (length(code)) {
  case 1:
    *p++ = static_cast<Byte>(code);
    break;
  case 2:
    *p++ = static_cast<Byte>(0xc0 | code >> 6);
    *p++ = static_cast<Byte>(0x80 | (code & 0x3f));
    break;
  case 3:
    *p++ = static_cast<Byte>(0xe0 | code >> 12);
    *p++ = static_cast<Byte>(0x80 | (code >> 6 & 0x3f));
    *p++ = static_cast<Byte>(0x80 | (code & 0x3f));
    break;
  default:
    *p++ = static_cast<Byte>(0xf0 | code >> 18);
    *p++ = static_cast<Byte>(0x80 | (code >> 12 & 0x3f));
    *p++ = static_cast<Byte>(0x80 | (code >> 6 & 0x3f));
    *p++ = static_cast<Byte>(0x80 | (code & 0x3f));
    break;
  }
  return p;
}

// The parts of a sequence.

// The length a lead byte announces by its bit pattern: 1 for 00-7F, 2 for
// C0-DF, 3 for E0-EF, 4 for F0-F7; 0 for a continuation byte (80-BF) and
// for F8-FF, which start nothing.  C0 and C1 (which can only begin an
// overlong form) and F5-F7 (above 0x10FFFF) are not told apart here.
constexpr unsigned lead_length(uint8_t lead) {
  return lead < 0x80   ? 1
         : lead < 0xc0 ? 0
         : lead < 0xe0 ? 2
         : lead < 0xf0 ? 3
         : lead < 0xf8 ? 4
                       : 0;
}

// The code point bits of a lead byte taken as starting a sequence of
// length bytes (1 to 4); with length 1 the whole byte.
constexpr uint32_t lead_bits(uint8_t lead, unsigned length) {
  return length == 1 ? lead : lead & (0x7fu >> length);
}

constexpr bool is_continuation(uint8_t byte) { return (byte & 0xc0) == 0x80; }

// code with the six bits of one more continuation byte; the byte's top
// bits are not looked at.
constexpr uint32_t add_continuation(uint32_t code, uint8_t byte) {
  return code << 6 | (byte & 0x3f);
}

// The least code point a sequence of length bytes (1 to 4) may carry; one
// below it is overlong.
constexpr uint32_t least_code(unsigned length) {
  return length == 1 ? 0 : length == 2 ? 0x80 : length == 3 ? 0x800 : utf16::pair_first;
}

// Decoding.

// Decodes one character at the reader's position, strictly: a byte that
// starts nothing gives `replacement` and is stepped over; a sequence cut
// short (by the end or by a byte that is not a continuation) gives
// `replacement` with the bytes before the cut stepped over and the cutting
// byte left to start the next character; a complete sequence that is
// overlong, a surrogate or above 0x10FFFF gives `replacement` with all its
// bytes stepped over.  At the end of the reader: 0.
constexpr uint32_t get(reader &in) {
  uint8_t lead = in.get_u8();
  unsigned n = lead_length(lead);
  if (n == 1)
    return lead;
  if (n == 0)
    return replacement;
  uint32_t code = lead_bits(lead, n);
  for (unsigned k = 1; k < n; k++) {
    reader ahead = in;
    uint8_t next = ahead.get_u8();
    if (!ahead.ok() || !is_continuation(next))
      return replacement;
    in = ahead;
    code = add_continuation(code, next);
  }
  if (code < least_code(n) || code > max_code || utf16::is_surrogate(code))
    return replacement;
  return code;
}

// Decodes byte by byte, for a caller that acts on each byte as it comes.
// step() refuses a byte as soon as no shortest form can go on with it: a
// byte that starts nothing, C0 and C1, a byte that does not continue the
// sequence under way, and the first continuation of a three- or four-byte
// sequence that leaves a value a shorter form holds.  A refusal drops the
// sequence under way; a byte refused in mid-sequence may start the next
// one.  Surrogates and values up to 0x1FFFFF (F4 90 and up, F5-F7) are
// decoded like any other: judging them is the caller's.
class stream {
public:
  // Whether the byte was taken; once taken and !pending(), code() is the
  // decoded code point.
  constexpr bool step(uint8_t byte) {
    if (count_) {
      if (!is_continuation(byte)) {
        count_ = 0;
        return false;
      }
      code_ = add_continuation(code_, byte);
      count_--;
      // Left after the first continuation of a three-byte (count 1) or a
      // four-byte sequence (count 2): the bits of a shorter form.
      if ((count_ == 1 && code_ <= 31) || (count_ == 2 && code_ <= 15)) {
        count_ = 0;
        return false;
      }
      return true;
    }
    unsigned n = lead_length(byte);
    if (n == 0 || byte == 0xc0 || byte == 0xc1)
      return false;
    code_ = lead_bits(byte, n);
    count_ = n - 1;
    return true;
  }

  // Whether a sequence is under way.
  constexpr bool pending() const { return count_ != 0; }
  constexpr uint32_t code() const { return code_; }

private:
  uint32_t code_ = 0;
  unsigned count_ = 0;
};

} // namespace lumo::utf8

#endif
