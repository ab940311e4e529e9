// The "gpt" partition map: a GUID partition table behind a protective MBR.
// A header counts when its signature, size, checksum and own position hold
// and its entry array lies on the disk and matches its checksum; the
// primary header is read first, the backup in the disk's last sector when
// the primary fails.  When neither holds, the primary is read as it is, so
// that a damaged disk stays readable.  The entry array is bounded before
// it is walked.
#include <lumo/crc32.h>
#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/partition.h>
#include <lumo/reader.h>
#include <lumo/safemath.h>

namespace {

constexpr unsigned MBR_TABLE_OFFSET = 446;
constexpr uint8_t TYPE_PROTECTIVE = 0xee;
constexpr uint16_t MBR_SIGNATURE = 0xaa55;
constexpr uint8_t HEADER_MAGIC[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr lumo_size_t HEADER_SIZE = 92;
constexpr lumo_size_t HEADER_CRC_OFFSET = 16;
// The header sits in native sector 1: 512-byte sector 2^k for native
// sectors of 2^(9+k) bytes.
constexpr int MAX_SHIFT = LUMO_DISK_MAX_LOG_SECTOR_SIZE - LUMO_DISK_SECTOR_BITS;
constexpr lumo_size_t ENTRY_SIZE = 128;
// Tools write 128 entries; eight times that leaves room for any real
// table and keeps a damaged count from costing billions of reads.
constexpr uint32_t MAX_ENTRIES = 1024;

struct header {
  uint8_t magic[8];
  uint32_t header_size;
  uint32_t header_crc;
  uint64_t my_lba;
  uint64_t entries_lba;
  uint32_t entry_count;
  uint32_t entry_size;
  uint32_t entries_crc;
};

header parse_header(const uint8_t *bytes) {
  header h = {};
  lumo::reader r(bytes, HEADER_SIZE);
  r.bytes(h.magic, sizeof(h.magic));
  r.skip(4); // revision
  h.header_size = r.get_u32le();
  h.header_crc = r.get_u32le();
  r.skip(4);
  h.my_lba = r.get_u64le();
  r.skip(72 - 32);
  h.entries_lba = r.get_u64le();
  h.entry_count = r.get_u32le();
  h.entry_size = r.get_u32le();
  h.entries_crc = r.get_u32le();
  return h;
}

struct entry {
  uint8_t type[16];
  uint64_t first_lba;
  uint64_t last_lba;
};

entry parse_entry(const uint8_t *bytes) {
  entry e = {};
  lumo::reader r(bytes, ENTRY_SIZE);
  r.bytes(e.type, sizeof(e.type));
  r.skip(16);
  e.first_lba = r.get_u64le();
  e.last_lba = r.get_u64le();
  return e;
}

bool is_unused(const entry &e) {
  for (uint8_t b : e.type)
    if (b)
      return false;
  return true;
}

bool shift_overflow(uint64_t value, int shift, uint64_t *out) {
  *out = value << shift;
  return (*out >> shift) != value;
}

// The header and entries the walk reads.
struct table {
  header h;
  int shift;              // k
  lumo_disk_addr_t at;    // 512-byte sector of the header
  lumo_disk_addr_t start; // 512-byte sector of the entries
};

lumo_err_t check_protective_mbr(lumo_disk *disk) {
  uint8_t mbr[LUMO_DISK_SECTOR_SIZE];
  if (lumo_disk_read(disk, 0, 0, sizeof(mbr), mbr) != LUMO_ERR_NONE)
    return lumo_errno;
  lumo::reader r(mbr, sizeof(mbr));
  r.skip(MBR_TABLE_OFFSET);
  bool protective = false;
  for (int i = 0; i < 4; i++) {
    lumo::reader e = r.sub(16);
    e.skip(4);
    protective |= e.get_u8() == TYPE_PROTECTIVE;
  }
  if (r.get_u16le() != MBR_SIGNATURE)
    return lumo_error(LUMO_ERR_BAD_PART_TABLE, "no signature");
  if (!protective)
    return lumo_error(LUMO_ERR_BAD_PART_TABLE, "no GPT partition map found");
  return LUMO_ERR_NONE;
}

// The header at a 512-byte sector if it has the signature.  A position
// that cannot be read holds no header.
bool read_header(lumo_disk *disk, lumo_disk_addr_t sector, header *h) {
  uint8_t bytes[HEADER_SIZE];
  if (lumo_disk_read(disk, sector, 0, sizeof(bytes), bytes) != LUMO_ERR_NONE) {
    lumo_errno = LUMO_ERR_NONE;
    return false;
  }
  *h = parse_header(bytes);
  return lumo_memcmp(h->magic, HEADER_MAGIC, sizeof(HEADER_MAGIC)) == 0;
}

// The primary header's position; *shift is k.
bool find_header(lumo_disk *disk, table *t) {
  for (int k = 0; k <= MAX_SHIFT; k++) {
    if (read_header(disk, lumo_disk_addr_t(1) << k, &t->h)) {
      lumo_dprintf("gpt", "Read a valid GPT header\n");
      t->shift = k;
      t->at = lumo_disk_addr_t(1) << k;
      return true;
    }
  }
  return false;
}

// The entry array must hold whole entries of at least 128 bytes, sanely
// many, and lie inside the disk (or the partition searched).
lumo_err_t check_table(lumo_disk *disk, table *t) {
  const header &h = t->h;
  if (shift_overflow(h.entries_lba, t->shift, &t->start))
    return lumo_error(LUMO_ERR_BAD_PART_TABLE, "GPT partition table too large");
  if (h.entry_size < ENTRY_SIZE || h.entry_size % 8 != 0)
    return lumo_error(LUMO_ERR_BAD_PART_TABLE, "invalid GPT entry size");
  uint64_t bytes = uint64_t(h.entry_count) * h.entry_size;
  uint64_t end;
  if (h.entry_count > MAX_ENTRIES ||
      lumo::add_overflow(
          t->start, (bytes + LUMO_DISK_SECTOR_SIZE - 1) >> LUMO_DISK_SECTOR_BITS, &end))
    return lumo_error(LUMO_ERR_BAD_PART_TABLE, "GPT partition table too large");
  uint64_t size = lumo_disk_native_sectors(disk);
  if (size != LUMO_DISK_SIZE_UNKNOWN && end > size)
    return lumo_error(LUMO_ERR_BAD_PART_TABLE, "GPT partition table too large");
  return LUMO_ERR_NONE;
}

// The CRC-32 of len bytes from a 512-byte sector on, a sector at a time;
// for a header, its own checksum field counts as zeros.  False when a read
// fails.
bool crc_of(lumo_disk *disk, lumo_disk_addr_t sector, uint64_t len, bool header,
            uint32_t *crc) {
  uint32_t c = lumo::crc32_start;
  uint8_t buf[LUMO_DISK_SECTOR_SIZE];
  for (uint64_t done = 0; done < len; done += sizeof(buf)) {
    const lumo_size_t n =
        lumo_size_t(len - done < sizeof(buf) ? len - done : sizeof(buf));
    if (lumo_disk_read(disk, sector + (done >> LUMO_DISK_SECTOR_BITS), 0, n, buf) !=
        LUMO_ERR_NONE) {
      lumo_errno = LUMO_ERR_NONE;
      return false;
    }
    // A header is at least HEADER_SIZE bytes, so the field is in the first.
    if (header && done == 0)
      lumo_memset(buf + HEADER_CRC_OFFSET, 0, 4);
    c = lumo::crc32_update(c, buf, n);
  }
  *crc = lumo::crc32_finish(c);
  return true;
}

// Whether the header read into t at t->at, which must name native
// sector my_lba as its own, and its entry array are sound.
bool is_sound(lumo_disk *disk, table *t, uint64_t my_lba) {
  const header &h = t->h;
  uint32_t crc;
  if (h.header_size < HEADER_SIZE ||
      h.header_size > uint32_t(LUMO_DISK_SECTOR_SIZE) << t->shift ||
      !crc_of(disk, t->at, h.header_size, true, &crc) || crc != h.header_crc ||
      h.my_lba != my_lba)
    return false;
  if (check_table(disk, t) != LUMO_ERR_NONE) {
    lumo_errno = LUMO_ERR_NONE;
    return false;
  }
  return crc_of(disk, t->start, uint64_t(h.entry_count) * h.entry_size, false, &crc) &&
         crc == h.entries_crc;
}

// The backup header in the last native sector of 2^(9+shift) bytes, if it
// is sound.
bool sound_backup(lumo_disk *disk, int shift, table *t) {
  const uint64_t size = lumo_disk_native_sectors(disk);
  if (size == LUMO_DISK_SIZE_UNKNOWN || size >> shift == 0)
    return false;
  const uint64_t last = (size >> shift) - 1;
  t->shift = shift;
  t->at = last << shift;
  return read_header(disk, t->at, &t->h) && is_sound(disk, t, last);
}

// The disk last warned about, so that a damaged disk is reported once
// rather than at every partition opened on it.
struct disk_key {
  const lumo_disk_dev *dev;
  unsigned id;
  uint64_t start;
};
disk_key warned = {};

void warn_damaged(lumo_disk *disk) {
  const disk_key key = {disk->dev, disk->id,
                        disk->partition ? disk->partition->start : 0};
  if (key.dev == warned.dev && key.id == warned.id && key.start == warned.start)
    return;
  warned = key;
  lumo_printf_("warning: no GPT header of %s passes its checks; reading the primary\n",
               disk->name);
}

// The table to walk: the primary when sound, else a sound backup, else the
// primary as it is.
lumo_err_t choose_table(lumo_disk *disk, table *t) {
  if (!find_header(disk, t)) {
    for (int k = 0; k <= MAX_SHIFT; k++) {
      if (sound_backup(disk, k, t)) {
        lumo_dprintf("gpt", "No primary GPT header, reading the backup\n");
        return LUMO_ERR_NONE;
      }
    }
    return lumo_error(LUMO_ERR_BAD_PART_TABLE, "no valid GPT header");
  }
  if (is_sound(disk, t, 1))
    return LUMO_ERR_NONE;
  const table primary = *t;
  if (sound_backup(disk, primary.shift, t)) {
    lumo_dprintf("gpt", "Primary GPT header or entries damaged, reading the backup\n");
    return LUMO_ERR_NONE;
  }
  *t = primary;
  warn_damaged(disk);
  return check_table(disk, t);
}

constinit lumo_partition_map gpt_map = {
    .next = nullptr,
    .prev = nullptr,
    .name = "gpt",
    .iterate = lumo_gpt_partition_map_iterate,
};

} // namespace

lumo_err_t lumo_gpt_partition_map_iterate(lumo_disk_t disk,
                                          lumo_partition_iterate_hook_t hook,
                                          void *data) {
  if (check_protective_mbr(disk) != LUMO_ERR_NONE)
    return lumo_errno;
  table t;
  if (choose_table(disk, &t) != LUMO_ERR_NONE)
    return lumo_errno;

  lumo_partition part = {};
  part.parent = disk->partition;
  part.partmap = &gpt_map;
  for (uint32_t i = 0; i < t.h.entry_count; i++) {
    uint64_t position = uint64_t(i) * t.h.entry_size;
    uint8_t bytes[ENTRY_SIZE];
    if (lumo_disk_read(disk, t.start, position, sizeof(bytes), bytes) != LUMO_ERR_NONE)
      return lumo_errno;
    entry e = parse_entry(bytes);
    if (is_unused(e))
      continue;
    // Entries whose range is reversed or does not fit 64 bits are skipped.
    uint64_t count;
    if (e.last_lba < e.first_lba ||
        lumo::add_overflow(e.last_lba - e.first_lba, 1, &count) ||
        shift_overflow(e.first_lba, t.shift, &part.start) ||
        shift_overflow(count, t.shift, &part.len))
      continue;
    part.number = int(i);
    part.offset = t.start + (position >> LUMO_DISK_SECTOR_BITS);
    part.index = int(position & (LUMO_DISK_SECTOR_SIZE - 1));
    lumo_dprintf("gpt", "GPT entry %d: start=%lld, length=%lld\n", part.number,
                 (long long)part.start, (long long)part.len);
    if (hook(disk, &part, data))
      return lumo_errno;
  }
  return lumo_errno;
}

LUMO_MOD_INIT(guidslice) {
  warned = {};
  lumo_list_push_item(&lumo_partition_map_list, &gpt_map);
}

LUMO_MOD_FINI(guidslice) { lumo_list_remove_item(&gpt_map); }
