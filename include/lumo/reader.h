// A bounds-checked cursor over bytes that come from outside: firmware
// tables, disks, files, packets.  A read either stays inside the range or
// fails.  Failure is sticky: the reader stops advancing and every later
// read fails as well and yields zeros, so a parser may read a whole record
// and look at ok() once; a failed reader has nothing remaining, so loops
// over remaining() end.  A reader is a small value; copying it gives an
// independent cursor, which is how a parser peeks ahead.
#ifndef LUMO_READER_H
#define LUMO_READER_H 1

#include <stddef.h>
#include <stdint.h>

namespace lumo {

class reader {
public:
  constexpr reader() = default;
  constexpr reader(const uint8_t *data, size_t size)
      : data_(data), size_(data ? size : 0) {}
  reader(const void *data, size_t size)
      : reader(static_cast<const uint8_t *>(data), size) {}

  constexpr bool ok() const { return !failed_; }
  constexpr size_t size() const { return size_; }
  constexpr size_t position() const { return pos_; }
  constexpr size_t remaining() const { return failed_ ? 0 : size_ - pos_; }

  constexpr uint8_t get_u8() {
    size_t at = 0;
    return claim(1, &at) ? data_[at] : 0;
  }
  constexpr uint16_t get_u16le() { return static_cast<uint16_t>(get_le(2)); }
  constexpr uint32_t get_u32le() { return static_cast<uint32_t>(get_le(4)); }
  constexpr uint64_t get_u64le() { return get_le(8); }
  constexpr uint16_t get_u16be() { return static_cast<uint16_t>(get_be(2)); }
  constexpr uint32_t get_u32be() { return static_cast<uint32_t>(get_be(4)); }
  constexpr uint64_t get_u64be() { return get_be(8); }

  // Copies n bytes to out; on failure out is zero-filled.
  constexpr bool bytes(uint8_t *out, size_t n) {
    size_t at = 0;
    bool got = claim(n, &at);
    for (size_t i = 0; i < n; i++)
      out[i] = got ? data_[at + i] : 0;
    return got;
  }
  bool bytes(void *out, size_t n) { return bytes(static_cast<uint8_t *>(out), n); }

  constexpr bool skip(size_t n) {
    size_t at = 0;
    return claim(n, &at);
  }

  // A reader over the next n bytes, which this one then steps over.  When
  // fewer remain, both this reader and the returned one have failed.
  constexpr reader sub(size_t n) {
    size_t at = 0;
    if (!claim(n, &at)) {
      reader none;
      none.failed_ = true;
      return none;
    }
    return reader(data_ + at, n);
  }

private:
  constexpr bool claim(size_t n, size_t *at) {
    if (failed_ || n > size_ - pos_) {
      failed_ = true;
      return false;
    }
    *at = pos_;
    pos_ += n;
    return true;
  }

  constexpr uint64_t get_le(size_t n) {
    size_t at = 0;
    uint64_t value = 0;
    if (claim(n, &at))
      for (size_t i = n; i-- > 0;)
        value = value << 8 | data_[at + i];
    return value;
  }

  constexpr uint64_t get_be(size_t n) {
    size_t at = 0;
    uint64_t value = 0;
    if (claim(n, &at))
      for (size_t i = 0; i < n; i++)
        value = value << 8 | data_[at + i];
    return value;
  }

  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool failed_ = false;
};

// The value of a hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_digit_value(int c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// An ASCII capital in lower case; any other byte as it is.
constexpr int ascii_lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Whether the length bytes at text are name, which is in lower case, but
// for the case of their ASCII letters: the names of HTTP fields and of
// TFTP options.
constexpr bool same_folded(const char *text, size_t length, const char *name) {
  size_t i = 0;
  for (; i < length && name[i]; i++)
    if (ascii_lower(text[i]) != name[i])
      return false;
  return i == length && !name[i];
}

// The decimal number that is the whole of the length bytes at text; false
// when they are none, something else or a number above 64 bits.
constexpr bool parse_decimal(const char *text, size_t length, uint64_t *out) {
  if (!length)
    return false;
  uint64_t value = 0;
  for (size_t i = 0; i < length; i++) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    const uint64_t digit = uint64_t(text[i] - '0');
    if (value > (~uint64_t(0) - digit) / 10)
      return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

} // namespace lumo

#endif
