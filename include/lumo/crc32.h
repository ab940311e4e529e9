// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value and
// final XOR all ones), as GPT headers and entry arrays carry it.  The table
// is computed at compile time; the running form lets a long range be
// checked a piece at a time.
#ifndef LUMO_CRC32_H
#define LUMO_CRC32_H 1

#include <stddef.h>
#include <stdint.h>

namespace lumo {

struct crc32_table {
  uint32_t entry[256];
};

constexpr crc32_table make_crc32_table() {
  crc32_table t = {};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; bit++)
      c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    t.entry[i] = c;
  }
  return t;
}

inline constexpr crc32_table crc32_bytes_table = make_crc32_table();

// A running CRC: start with crc32_start, feed every piece through
// crc32_update, and crc32_finish gives the checksum.
constexpr uint32_t crc32_start = 0xFFFFFFFFU;

constexpr uint32_t crc32_update(uint32_t crc, const uint8_t *bytes, size_t len) {
  for (size_t i = 0; i < len; i++)
    crc = crc32_bytes_table.entry[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

constexpr uint32_t crc32_finish(uint32_t crc) { return crc ^ 0xFFFFFFFFU; }

constexpr uint32_t crc32(const uint8_t *bytes, size_t len) {
  return crc32_finish(crc32_update(crc32_start, bytes, len));
}

} // namespace lumo

#endif
