// Whole reads of large parts straight into their place.
#include <lumo/file.h>

#include "linux_internal.h"

namespace lumo::bzimage {

namespace {
// A signed 32-bit count holds every read of this size.
constexpr lumo_size_t max_read = 1U << 30;
} // namespace

bool read_full(lumo_file_t file, void *buf, uint64_t size) {
  auto *at = static_cast<uint8_t *>(buf);
  while (size) {
    lumo_size_t want = size > max_read ? max_read : lumo_size_t(size);
    lumo_ssize_t got = lumo_file_read(file, at, want);
    if (got <= 0)
      return false;
    at += got;
    size -= lumo_size_t(got);
  }
  return true;
}

} // namespace lumo::bzimage
