/*
 * Lays the entries out one after another in memory and patches in the total size last.
 */
#include "modinfo.h"

#include <lumo/kernel.h>

#include "byte_io.h"

namespace mkimage {

std::vector<uint8_t> build_modinfo(const std::vector<ModinfoEntry> &entries) {
  std::vector<uint8_t> out;
  put32(out, LUMO_MODINFO_MAGIC);
  put32(out, 12);
  put32(out, 0); // total size, filled in below
  for (const ModinfoEntry &e : entries) {
    put32(out, e.type);
    // The size leaves out the padding: 5 data bytes give 13, yet the next entry starts 16 further
    // on.
    put32(out, uint32_t(8 + e.data.size()));
    out.insert(out.end(), e.data.begin(), e.data.end());
    while (out.size() % 4)
      out.push_back(0);
  }
  set32(out, 8, uint32_t(out.size()));
  return out;
}

} // namespace mkimage
