// Mounting: the boot sector's fields, the FAT type and the first FAT entry,
// with every size and offset checked before it is used.
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/mm.h>
#include <lumo/reader.h>
#include <lumo/safemath.h>

#include "fat_internal.h"

namespace lumo::fat {

namespace {

constexpr lumo_size_t BOOT_SECTOR_BYTES = 90;
// FAT12 holds at most this many clusters, counting the two reserved ones.
constexpr uint64_t FAT12_MAX_CLUSTER_COUNT = 4087;
// Cluster numbers are 28 bits wide; the values from 0x0FFFFFF7 up are marks.
constexpr uint64_t MAX_CLUSTER_COUNT = 0x0FFFFFF7;

struct boot_sector {
  uint16_t bytes_per_sector;
  uint8_t sectors_per_cluster;
  uint16_t reserved_sectors;
  uint8_t num_fats;
  uint16_t root_entries;
  uint32_t total_sectors;
  uint8_t media;
  uint16_t fat_size16;
  uint32_t fat_size;
  uint16_t ext_flags;
  uint16_t version;
  uint32_t root_cluster;
};

boot_sector parse(reader r) {
  boot_sector b = {};
  r.skip(11);
  b.bytes_per_sector = r.get_u16le();
  b.sectors_per_cluster = r.get_u8();
  b.reserved_sectors = r.get_u16le();
  b.num_fats = r.get_u8();
  b.root_entries = r.get_u16le();
  uint16_t total16 = r.get_u16le();
  b.media = r.get_u8();
  b.fat_size16 = r.get_u16le();
  r.skip(8); // geometry and hidden sectors
  uint32_t total32 = r.get_u32le();
  b.total_sectors = total16 ? total16 : total32;
  uint32_t fat_size32 = r.get_u32le();
  b.fat_size = b.fat_size16 ? b.fat_size16 : fat_size32;
  b.ext_flags = r.get_u16le();
  b.version = r.get_u16le();
  b.root_cluster = r.get_u32le();
  return b;
}

bool is_power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

int log2_of(uint32_t v) {
  int n = 0;
  while (v > 1) {
    v >>= 1;
    n++;
  }
  return n;
}

lumo_err_t not_fat() { return lumo_error(LUMO_ERR_BAD_FS, "not a FAT filesystem"); }

// Fills the geometry; false when a field fails its test.
bool layout(const boot_sector &b, volume *v) {
  if (b.bytes_per_sector < 512 || b.bytes_per_sector > 32768 ||
      !is_power_of_two(b.bytes_per_sector) || !is_power_of_two(b.sectors_per_cluster))
    return false;
  if (!b.reserved_sectors || !b.fat_size || !b.total_sectors || !b.num_fats)
    return false;
  v->sector_shift = log2_of(b.bytes_per_sector) - LUMO_DISK_SECTOR_BITS;
  v->cluster_shift = log2_of(b.sectors_per_cluster) + v->sector_shift;
  // Boot-sector counts are at most 32 bits and the shift at most 6.
  v->total_sectors = uint64_t(b.total_sectors) << v->sector_shift;
  v->fat_start = uint64_t(b.reserved_sectors) << v->sector_shift;
  v->fat_sectors = uint64_t(b.fat_size) << v->sector_shift;
  uint64_t fats = 0;
  if (mul_overflow(v->fat_sectors, b.num_fats, &fats) ||
      add_overflow(v->fat_start, fats, &v->root_start))
    return false;
  uint64_t root_bytes = uint64_t(b.root_entries) * ENTRY_SIZE;
  v->root_sectors = ((root_bytes + b.bytes_per_sector - 1) >> log2_of(b.bytes_per_sector))
                    << v->sector_shift;
  if (add_overflow(v->root_start, v->root_sectors, &v->data_start))
    return false;
  // The data area must start inside the volume.
  if (v->data_start >= v->total_sectors)
    return false;
  uint64_t clusters = ((v->total_sectors - v->data_start) >> v->cluster_shift) + 2;
  if (clusters <= 2)
    return false;

  if (b.fat_size16 == 0) {
    v->fat_width = 32;
    v->end_of_chain = 0x0FFFFFF8;
    v->root_cluster = b.root_cluster;
    if (b.ext_flags & 0x80) {
      unsigned active = b.ext_flags & 0x0F;
      if (active >= b.num_fats)
        return false;
      v->fat_start += active * v->fat_sectors;
    }
    if (b.root_entries || b.version)
      return false;
  } else {
    v->root_cluster = FIXED_ROOT;
    if (clusters <= FAT12_MAX_CLUSTER_COUNT) {
      v->fat_width = 12;
      v->end_of_chain = 0xFF8;
    } else {
      v->fat_width = 16;
      v->end_of_chain = 0xFFF8;
    }
  }
  // No FAT entry names a cluster at or beyond this.
  if (clusters > MAX_CLUSTER_COUNT)
    clusters = MAX_CLUSTER_COUNT;
  v->cluster_count = uint32_t(clusters);
  return v->fat_start < v->total_sectors;
}

// The first FAT entry repeats the media byte with every higher bit set;
// bit 3 is ignored on both sides.
bool media_matches(uint32_t first_entry, uint8_t media, int width) {
  uint32_t mask = width == 32 ? 0x0FFFFFFF : (1U << width) - 1;
  uint32_t expected = (mask & ~0xFFU) | media;
  return ((first_entry & mask) | 8) == (expected | 8);
}

} // namespace

volume *mount(lumo_disk_t disk) {
  if (!disk) {
    not_fat();
    return nullptr;
  }
  uint8_t raw[BOOT_SECTOR_BYTES];
  if (lumo_disk_read(disk, 0, 0, sizeof raw, raw) != LUMO_ERR_NONE)
    return nullptr;
  boot_sector b = parse(reader(raw, sizeof raw));

  heap_ptr<volume> vol(static_cast<volume *>(lumo_zalloc(sizeof(volume))));
  if (!vol)
    return nullptr;
  volume &v = *vol;
  if (!layout(b, &v)) {
    not_fat();
    return nullptr;
  }
  uint8_t first[4];
  if (lumo_disk_read(disk, v.fat_start, 0, sizeof first, first) != LUMO_ERR_NONE)
    return nullptr;
  if (!media_matches(reader(first, sizeof first).get_u32le(), b.media, v.fat_width)) {
    not_fat();
    return nullptr;
  }
  reader serial(raw, sizeof raw);
  serial.skip(v.fat_width == 32 ? 67 : 39);
  v.serial = serial.get_u32le();
  return vol.release();
}

node *make_root(lumo_disk_t disk, volume *vol) {
  auto *n = static_cast<node *>(lumo_zalloc(sizeof(node)));
  if (!n)
    return nullptr;
  n->disk = disk;
  n->vol = vol;
  n->attr = ATTR_DIRECTORY;
  n->first_cluster = vol->root_cluster;
  return n;
}

} // namespace lumo::fat
