/*
 * Walks a copy node by node, using the little-endian length in bytes 2 and 3.
 */
#include "support/device_path_shape.h"

std::vector<uint8_t> lumo_fuzz_shape_device_path(const uint8_t *data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  size_t used = 0;
  while (size - used >= 4) {
    size_t length = bytes[used + 2] | bytes[used + 3] << 8;
    if (length < 4) {
      used = size;
      break;
    }
    // With 10 bytes left, a length of 300 becomes 10, stored as 10, 0.
    if (length > size - used) {
      length = size - used;
      bytes[used + 2] = uint8_t(length);
      bytes[used + 3] = uint8_t(length >> 8);
    }
    used += length;
  }
  bytes.resize(used);
  const uint8_t end[4] = {0x7f, 0xff, 4, 0};
  bytes.insert(bytes.end(), end, end + 4);
  return bytes;
}
