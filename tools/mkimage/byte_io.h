// Little-endian access to byte vectors for the image maker.  Readers are
// only used after the caller checked the range.
#ifndef LUMO_TOOLS_BYTE_IO_H
#define LUMO_TOOLS_BYTE_IO_H

#include <cstdint>
#include <vector>

namespace mkimage {

inline uint16_t get16(const std::vector<uint8_t> &b, size_t o) {
  return uint16_t(b.at(o) | b.at(o + 1) << 8);
}
inline uint32_t get32(const std::vector<uint8_t> &b, size_t o) {
  return uint32_t(get16(b, o)) | uint32_t(get16(b, o + 2)) << 16;
}
inline void set16(std::vector<uint8_t> &b, size_t o, uint16_t v) {
  b.at(o) = uint8_t(v);
  b.at(o + 1) = uint8_t(v >> 8);
}
inline void set32(std::vector<uint8_t> &b, size_t o, uint32_t v) {
  set16(b, o, uint16_t(v));
  set16(b, o + 2, uint16_t(v >> 16));
}
inline void put16(std::vector<uint8_t> &b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t> &b, uint32_t v) {
  put16(b, uint16_t(v));
  put16(b, uint16_t(v >> 16));
}

} // namespace mkimage

#endif
