// Fat binaries: a header of little-endian words (magic, entry count) and
// 20-byte entries (processor type, subtype, offset, size, alignment), one
// per processor; the 32-bit x86 image is the one taken.
#include <lumo/err.h>
#include <lumo/reader.h>
#include <lumo/safemath.h>

#include "chain_internal.h"

namespace lumo::chain {
namespace {

constexpr uint32_t fat_magic = 0x0EF1FAB9;
constexpr uint32_t fat_header_size = 8;
constexpr uint32_t fat_entry_size = 20;
constexpr uint32_t cpu_type_x86 = 7;

lumo_err_t premature(const char *name) {
  return lumo_error(LUMO_ERR_BAD_OS, "premature end of file %s", name);
}

} // namespace

lumo_err_t select_image(const uint8_t *file, uint32_t size, const char *name,
                        stretch *image) {
  *image = {0, size};
  lumo::reader in(file, size);
  if (size < fat_header_size || in.get_u32le() != fat_magic)
    return LUMO_ERR_NONE;

  const uint32_t count = in.get_u32le();
  for (uint32_t i = 0; i < count; i++) {
    // An entry table that runs past the file is as short as the file.
    lumo::reader entry = in.sub(fat_entry_size);
    if (!entry.ok())
      return premature(name);
    const uint32_t cpu = entry.get_u32le();
    entry.skip(4);
    const uint32_t offset = entry.get_u32le();
    const uint32_t length = entry.get_u32le();
    if (cpu != cpu_type_x86)
      continue;
    uint32_t end;
    if (lumo::add_overflow(offset, length, &end) || end > size)
      return premature(name);
    *image = {offset, length};
    return LUMO_ERR_NONE;
  }
  return lumo_error(LUMO_ERR_BAD_OS, "no compatible arch found");
}

} // namespace lumo::chain
