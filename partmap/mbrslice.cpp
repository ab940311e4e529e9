// The "msdos" partition map: the MBR's four slots and the chain of
// extended tables behind the first extended slot.
#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/partition.h>
#include <lumo/reader.h>

namespace {

constexpr unsigned TABLE_OFFSET = 446;
constexpr unsigned ENTRIES = 4;
constexpr uint16_t SIGNATURE = 0xaa55;
constexpr uint8_t TYPE_EMPTY = 0;
constexpr uint8_t TYPE_EXTENDED_LBA = 0x0f;
constexpr uint8_t TYPE_PROTECTIVE = 0xee;
// A table nested in a partition of this type gives absolute starts.
constexpr uint8_t TYPE_EMBEDDING = 0x81;
constexpr uint8_t FLAG_ACTIVE = 0x80;

struct entry {
  uint8_t flag;
  uint8_t type;
  uint32_t start;
  uint32_t length;
};

struct table {
  entry entries[ENTRIES];
  uint16_t signature;
};

table parse_table(const uint8_t *sector) {
  table t = {};
  lumo::reader r(sector, LUMO_DISK_SECTOR_SIZE);
  r.skip(TABLE_OFFSET);
  for (entry &e : t.entries) {
    e.flag = r.get_u8();
    r.skip(3);
    e.type = r.get_u8();
    r.skip(3);
    e.start = r.get_u32le();
    e.length = r.get_u32le();
  }
  t.signature = r.get_u16le();
  return t;
}

bool is_extended(uint8_t type) {
  return (type & 0x7f) == 0x05 || type == TYPE_EXTENDED_LBA;
}

constinit lumo_partition_map msdos_map = {
    .next = nullptr,
    .prev = nullptr,
    .name = "msdos",
    .iterate = lumo_partition_msdos_iterate,
};

} // namespace

lumo_err_t lumo_partition_msdos_iterate(lumo_disk_t disk,
                                        lumo_partition_iterate_hook_t hook, void *data) {
  // Native-sector fields in 512-byte units.
  int shift = disk->log_sector_size - LUMO_DISK_SECTOR_BITS;
  lumo_disk_addr_t delta = 0;
  if (disk->partition && disk->partition->partmap == &msdos_map) {
    if (disk->partition->msdostype != TYPE_EMBEDDING)
      return lumo_error(LUMO_ERR_BAD_PART_TABLE, "no embedding supported");
    delta = disk->partition->start;
  }

  lumo_partition part = {};
  part.number = -1;
  part.parent = disk->partition;
  part.partmap = &msdos_map;
  lumo_disk_addr_t sector = 0;
  lumo_disk_addr_t extended = 0;
  // The chain is followed until it ends or returns to a table seen before
  // (remembered at table counts 1, 2, 4, 8, ...; this finds every cycle).
  unsigned long tables = 0;
  lumo_disk_addr_t remembered = 1;
  uint8_t buf[LUMO_DISK_SECTOR_SIZE];

  for (;;) {
    if (lumo_disk_read(disk, sector, 0, sizeof(buf), buf) != LUMO_ERR_NONE)
      return lumo_errno;
    table t = parse_table(buf);

    if (sector == 0)
      for (const entry &e : t.entries)
        if (e.type == TYPE_PROTECTIVE)
          return lumo_error(LUMO_ERR_BAD_PART_TABLE, "dummy mbr");
    if (tables != 0 && sector == remembered)
      return lumo_error(LUMO_ERR_BAD_PART_TABLE, "loop detected");
    if (((tables + 1) & tables) == 0)
      remembered = sector;
    tables++;
    if (t.signature != SIGNATURE)
      return lumo_error(LUMO_ERR_BAD_PART_TABLE, "no signature");
    for (const entry &e : t.entries)
      if (e.flag & ~FLAG_ACTIVE)
        return lumo_error(LUMO_ERR_BAD_PART_TABLE, "bad boot flag");

    for (unsigned i = 0; i < ENTRIES; i++) {
      const entry &e = t.entries[i];
      // Unsigned arithmetic: a start before the embedding partition wraps
      // far beyond any disk and fails the containment check.
      part.start = sector + (lumo_disk_addr_t(e.start) << shift) - delta;
      part.len = lumo_disk_addr_t(e.length) << shift;
      part.offset = sector;
      part.index = int(i);
      part.msdostype = e.type;
      lumo_dprintf("partition",
                   "partition %d: flag 0x%x, type 0x%x, start 0x%llx, len 0x%llx\n",
                   int(i), e.flag, e.type, (unsigned long long)part.start,
                   (unsigned long long)part.len);
      if (e.type == TYPE_EMPTY || is_extended(e.type)) {
        if (part.number <= 2)
          part.number++;
        continue;
      }
      part.number++;
      if (hook(disk, &part, data))
        return lumo_errno;
    }

    const entry *next = nullptr;
    for (const entry &e : t.entries)
      if (is_extended(e.type)) {
        next = &e;
        break;
      }
    if (!next)
      return lumo_errno;
    sector = extended + (lumo_disk_addr_t(next->start) << shift);
    if (extended == 0)
      extended = sector;
  }
}

LUMO_MOD_INIT(mbrslice) { lumo_list_push_item(&lumo_partition_map_list, &msdos_map); }

LUMO_MOD_FINI(mbrslice) { lumo_list_remove_item(&msdos_map); }
