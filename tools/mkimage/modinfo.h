// The module-info block carried in the image's "mods" section.
#ifndef LUMO_TOOLS_MODINFO_H
#define LUMO_TOOLS_MODINFO_H

#include <cstdint>
#include <string>
#include <vector>

namespace mkimage {

struct ModinfoEntry {
  uint32_t type;
  std::vector<uint8_t> data;
};

// Header (magic, offset of the first entry, total size), then entries of
// (type, size including the 8-byte entry header, data) padded to 4 bytes.
std::vector<uint8_t> build_modinfo(const std::vector<ModinfoEntry> &entries);

} // namespace mkimage

#endif
