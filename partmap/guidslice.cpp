// The "gpt" partition map: a GUID partition table behind a protective MBR.
// Only the header signature is checked, not its checksums; the entry array
// is bounded before it is walked.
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
// The header sits in native sector 1: 512-byte sector 2^k for native
// sectors of 2^(9+k) bytes.
constexpr int MAX_SHIFT = LUMO_DISK_MAX_LOG_SECTOR_SIZE - LUMO_DISK_SECTOR_BITS;
constexpr lumo_size_t ENTRY_SIZE = 128;
// Tools write 128 entries; eight times that leaves room for any real
// table and keeps a damaged count from costing billions of reads.
constexpr uint32_t MAX_ENTRIES = 1024;

struct header {
  uint8_t magic[8];
  uint64_t entries_lba;
  uint32_t entry_count;
  uint32_t entry_size;
};

header parse_header(const uint8_t *bytes) {
  header h = {};
  lumo::reader r(bytes, HEADER_SIZE);
  r.bytes(h.magic, sizeof(h.magic));
  r.skip(72 - sizeof(h.magic));
  h.entries_lba = r.get_u64le();
  h.entry_count = r.get_u32le();
  h.entry_size = r.get_u32le();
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

// Finds the header; *shift is k.  A position that cannot be read holds no
// header.
lumo_err_t find_header(lumo_disk *disk, header *h, int *shift) {
  for (int k = 0; k <= MAX_SHIFT; k++) {
    uint8_t bytes[HEADER_SIZE];
    if (lumo_disk_read(disk, lumo_disk_addr_t(1) << k, 0, sizeof(bytes), bytes) !=
        LUMO_ERR_NONE) {
      lumo_errno = LUMO_ERR_NONE;
      continue;
    }
    *h = parse_header(bytes);
    if (lumo_memcmp(h->magic, HEADER_MAGIC, sizeof(HEADER_MAGIC)) == 0) {
      lumo_dprintf("gpt", "Read a valid GPT header\n");
      *shift = k;
      return LUMO_ERR_NONE;
    }
  }
  return lumo_error(LUMO_ERR_BAD_PART_TABLE, "no valid GPT header");
}

// The entry array must hold whole entries of at least 128 bytes, sanely
// many, and lie inside the disk (or the partition searched).
lumo_err_t check_table(lumo_disk *disk, const header &h, lumo_disk_addr_t start) {
  if (h.entry_size < ENTRY_SIZE || h.entry_size % 8 != 0)
    return lumo_error(LUMO_ERR_BAD_PART_TABLE, "invalid GPT entry size");
  uint64_t bytes = uint64_t(h.entry_count) * h.entry_size;
  uint64_t end;
  if (h.entry_count > MAX_ENTRIES ||
      lumo::add_overflow(
          start, (bytes + LUMO_DISK_SECTOR_SIZE - 1) >> LUMO_DISK_SECTOR_BITS, &end))
    return lumo_error(LUMO_ERR_BAD_PART_TABLE, "GPT partition table too large");
  uint64_t size = lumo_disk_native_sectors(disk);
  if (size != LUMO_DISK_SIZE_UNKNOWN && end > size)
    return lumo_error(LUMO_ERR_BAD_PART_TABLE, "GPT partition table too large");
  return LUMO_ERR_NONE;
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
  header h;
  int shift = 0;
  if (find_header(disk, &h, &shift) != LUMO_ERR_NONE)
    return lumo_errno;
  lumo_disk_addr_t start;
  if (shift_overflow(h.entries_lba, shift, &start))
    return lumo_error(LUMO_ERR_BAD_PART_TABLE, "GPT partition table too large");
  if (check_table(disk, h, start) != LUMO_ERR_NONE)
    return lumo_errno;

  lumo_partition part = {};
  part.parent = disk->partition;
  part.partmap = &gpt_map;
  for (uint32_t i = 0; i < h.entry_count; i++) {
    uint64_t position = uint64_t(i) * h.entry_size;
    uint8_t bytes[ENTRY_SIZE];
    if (lumo_disk_read(disk, start, position, sizeof(bytes), bytes) != LUMO_ERR_NONE)
      return lumo_errno;
    entry e = parse_entry(bytes);
    if (is_unused(e))
      continue;
    // Entries whose range is reversed or does not fit 64 bits are skipped.
    uint64_t count;
    if (e.last_lba < e.first_lba ||
        lumo::add_overflow(e.last_lba - e.first_lba, 1, &count) ||
        shift_overflow(e.first_lba, shift, &part.start) ||
        shift_overflow(count, shift, &part.len))
      continue;
    part.number = int(i);
    part.offset = start + (position >> LUMO_DISK_SECTOR_BITS);
    part.index = int(position & (LUMO_DISK_SECTOR_SIZE - 1));
    lumo_dprintf("gpt", "GPT entry %d: start=%lld, length=%lld\n", part.number,
                 (long long)part.start, (long long)part.len);
    if (hook(disk, &part, data))
      return lumo_errno;
  }
  return lumo_errno;
}

LUMO_MOD_INIT(guidslice) { lumo_list_push_item(&lumo_partition_map_list, &gpt_map); }

LUMO_MOD_FINI(guidslice) { lumo_list_remove_item(&gpt_map); }
