// The chainloader's handling of outside bytes: a file taken as a fat
// binary, the same bytes as a file name turned into firmware file-path
// nodes, and as a started image's exit data.  A chosen image must lie in
// the file; a built path must be well formed up to its end node.
#include <lumo/err.h>
#include <lumo/mm.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "loader/efi/chain_internal.h"

using namespace lumo::chain;

namespace {

// PciRoot(0)/Pci(3,0) and the end node.
const uint8_t device[] = {2, 1, 12, 0, 0xd0, 0x41, 0x03, 0x0a, 0,    0, 0,
                          0, 1, 1,  6, 0,    0,    3,    0x7f, 0xff, 4, 0};

void check_path(const efi_device_path_t *path, size_t name_len) {
  const auto *p = reinterpret_cast<const uint8_t *>(path);
  // The allocation holds the device path and 12 + 2 * name bytes.
  const size_t room = sizeof device + 12 + 2 * name_len;
  size_t at = 0;
  for (;;) {
    if (at + 4 > room)
      abort();
    const size_t length = p[at + 2] | p[at + 3] << 8;
    if (length < 4 || at + length > room)
      abort();
    if (p[at] == 0x7f && p[at + 1] == 0xff)
      return;
    at += length;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 0x100000)
    return 0;
  lumo_errno = LUMO_ERR_NONE;
  stretch image;
  if (select_image(data, uint32_t(size), "fuzz", &image) == LUMO_ERR_NONE &&
      (image.offset > size || image.size > size - image.offset))
    abort();

  const std::string name(reinterpret_cast<const char *>(data), size);
  lumo_errno = LUMO_ERR_NONE;
  efi_device_path_t *path =
      build_file_path(reinterpret_cast<const efi_device_path_t *>(device), name.c_str());
  if (path) {
    check_path(path, std::string(name.c_str()).size());
    lumo_free(path);
  }

  std::vector<efi_char16_t> units(size / 2);
  for (size_t i = 0; i < units.size(); i++)
    units[i] = efi_char16_t(data[2 * i] | data[2 * i + 1] << 8);
  lumo_errno = LUMO_ERR_NONE;
  raise_exit_data(units.data(), efi_uintn_t(units.size() * 2));
  return 0;
}
