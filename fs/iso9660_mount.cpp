// Mounting: the volume descriptors from block 16 on, the choice between
// the primary and a Joliet supplementary descriptor, and the Rock Ridge
// check on the root directory's first record.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/reader.h>

#include "iso9660_internal.h"

namespace lumo::iso9660 {

namespace {

constexpr uint64_t FIRST_DESCRIPTOR = 16;
constexpr uint8_t TYPE_PRIMARY = 1;
constexpr uint8_t TYPE_SUPPLEMENTARY = 2;
constexpr uint8_t TYPE_TERMINATOR = 255;
constexpr lumo_size_t ESCAPES = 88;
constexpr lumo_size_t SP_SKIP = 6;

lumo_err_t not_iso() { return lumo_error(LUMO_ERR_BAD_FS, "not a ISO9660 filesystem"); }

bool is_joliet(const uint8_t *d) {
  const uint8_t *e = d + ESCAPES;
  return e[0] == '%' && e[1] == '/' && (e[2] == '@' || e[2] == 'C' || e[2] == 'E');
}

record root_record(const volume *vol) {
  record root = {};
  parse_record(vol->descriptor + DESCRIPTOR_ROOT, RECORD_HEADER + 1, &root);
  return root;
}

// Reads the first record of the directory at block; false on a read error.
bool read_first_record(lumo_disk_t disk, uint32_t block, uint8_t *raw) {
  lumo_memset(raw, 0, RECORD_MAX);
  uint64_t sector = uint64_t(block) << BLOCK_SECTOR_SHIFT;
  if (lumo_disk_read(disk, sector, 0, 1, raw) != LUMO_ERR_NONE)
    return false;
  lumo_size_t len = raw[0] > RECORD_HEADER ? raw[0] : RECORD_HEADER;
  return lumo_disk_read(disk, sector, 0, len, raw) == LUMO_ERR_NONE;
}

void find_er(const uint8_t *entry, lumo_size_t, void *data) {
  if (entry[0] == 'E' && entry[1] == 'R')
    *static_cast<bool *>(data) = true;
}

// Takes a descriptor: its root's first record tells whether Rock Ridge
// entries follow an SP entry.
lumo_err_t take(volume *vol, const uint8_t *d, bool joliet) {
  lumo_memmove(vol->descriptor, d, DESCRIPTOR_BYTES);
  vol->rockridge = false;
  vol->susp_skip = 0;
  vol->joliet = joliet;
  uint8_t raw[RECORD_MAX];
  if (!read_first_record(vol->disk, root_record(vol).block, raw))
    return not_iso();
  record first = {};
  if (!parse_record(raw, RECORD_MAX, &first))
    return LUMO_ERR_NONE;
  lumo_size_t start = system_use_start(first.name_length);
  if (start + SP_SKIP + 1 > first.length || raw[start] != 'S' || raw[start + 1] != 'P')
    return LUMO_ERR_NONE;
  vol->susp_skip = raw[start + SP_SKIP];
  bool found = false;
  lumo_err_t err =
      walk_system_use(vol, raw + start, first.length - start, find_er, &found);
  vol->rockridge = found;
  return err;
}

} // namespace

volume *mount(lumo_disk_t disk) {
  if (!disk) {
    not_iso();
    return nullptr;
  }
  auto *vol = static_cast<volume *>(lumo_zalloc(sizeof(volume)));
  if (!vol)
    return nullptr;
  vol->disk = disk;
  bool taken = false;
  lumo_err_t err = LUMO_ERR_NONE;
  uint8_t d[DESCRIPTOR_BYTES];
  for (uint64_t block = FIRST_DESCRIPTOR; err == LUMO_ERR_NONE; block++) {
    if (lumo_disk_read(disk, block << BLOCK_SECTOR_SHIFT, 0, sizeof d, d) !=
            LUMO_ERR_NONE ||
        lumo_memcmp(d + 1, "CD001", 5) != 0) {
      err = not_iso();
    } else if (d[0] == TYPE_PRIMARY) {
      err = take(vol, d, false);
      taken = true;
    } else if (d[0] == TYPE_SUPPLEMENTARY && !vol->rockridge && is_joliet(d)) {
      err = take(vol, d, true);
      taken = true;
    } else if (d[0] == TYPE_TERMINATOR) {
      // A set without a descriptor to read the tree from is no volume.
      if (!taken)
        err = not_iso();
      break;
    }
  }
  if (err != LUMO_ERR_NONE) {
    lumo_free(vol);
    return nullptr;
  }
  return vol;
}

node *make_root(volume *vol) {
  record root = root_record(vol);
  return make_node(vol, root.block, root.size);
}

} // namespace lumo::iso9660
