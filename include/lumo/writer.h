// A bounds-checked cursor for writing little-endian fields into a buffer
// of known size: boot parameter blocks, machine code templates, relocated
// words, device path nodes.  A write either stays inside the buffer or
// writes nothing and fails.  Failure is sticky, as with lumo::reader: the
// writer stops advancing and every later write fails as well, so a caller
// may write a whole record and look at ok() once.
#ifndef LUMO_WRITER_H
#define LUMO_WRITER_H 1

#include <stddef.h>
#include <stdint.h>

namespace lumo {

class writer {
public:
  constexpr writer() = default;
  constexpr writer(uint8_t *data, size_t size) : data_(data), size_(data ? size : 0) {}
  writer(void *data, size_t size) : writer(static_cast<uint8_t *>(data), size) {}

  constexpr bool ok() const { return !failed_; }
  constexpr size_t position() const { return pos_; }

  // Moves the cursor to pos, at most the buffer's size; a field at a fixed
  // offset is written as w.at(OFFSET).put_u32le(value).
  constexpr writer &at(size_t pos) {
    if (failed_ || pos > size_)
      failed_ = true;
    else
      pos_ = pos;
    return *this;
  }

  constexpr bool put_u8(uint8_t v) { return put_le(v, 1); }
  constexpr bool put_u16le(uint16_t v) { return put_le(v, 2); }
  constexpr bool put_u32le(uint32_t v) { return put_le(v, 4); }
  constexpr bool put_u64le(uint64_t v) { return put_le(v, 8); }
  constexpr bool put_u16be(uint16_t v) { return put_be(v, 2); }
  constexpr bool put_u32be(uint32_t v) { return put_be(v, 4); }

  constexpr bool bytes(const uint8_t *in, size_t n) {
    size_t where = 0;
    if (!claim(n, &where))
      return false;
    for (size_t i = 0; i < n; i++)
      data_[where + i] = in[i];
    return true;
  }
  bool bytes(const void *in, size_t n) {
    return bytes(static_cast<const uint8_t *>(in), n);
  }

private:
  constexpr bool claim(size_t n, size_t *where) {
    if (failed_ || n > size_ - pos_) {
      failed_ = true;
      return false;
    }
    *where = pos_;
    pos_ += n;
    return true;
  }

  constexpr bool put_le(uint64_t v, size_t n) {
    size_t where = 0;
    if (!claim(n, &where))
      return false;
    for (size_t i = 0; i < n; i++, v >>= 8)
      data_[where + i] = static_cast<uint8_t>(v);
    return true;
  }

  constexpr bool put_be(uint64_t v, size_t n) {
    size_t where = 0;
    if (!claim(n, &where))
      return false;
    for (size_t i = n; i-- > 0; v >>= 8)
      data_[where + i] = static_cast<uint8_t>(v);
    return true;
  }

  uint8_t *data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool failed_ = false;
};

} // namespace lumo

#endif
