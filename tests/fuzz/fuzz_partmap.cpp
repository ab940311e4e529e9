// Arbitrary bytes as a disk, with both partition maps registered: every
// device and partition is walked (nesting included) and each name found is
// opened again, once with 512-byte and once with 4096-byte sectors.
// Afterwards the heap must be as full as before.  Mutated GPT headers would
// almost never pass their checksums, so the target seals them again: the
// first byte (MBR boot code, which no map reads) leaves the primary header
// as it is when bit 0 is set, and the backup in the last sector when bit 1
// is, so that both the sound tables and the fall-backs are reached.
#include <lumo/crc32.h>
#include <lumo/device.h>
#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/partition.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fuzz_heap.h"
#include "support/mem_disk.h"

LUMO_EXTERN_C void lumo_mod_init_mbrslice(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_init_guidslice(lumo_dl_t mod);

namespace {

// Names to open again; a hostile disk can have many partitions.
constexpr size_t MAX_REOPENED = 64;

int collect(const char *name, void *data) {
  auto *names = static_cast<std::vector<std::string> *>(data);
  if (names->size() < MAX_REOPENED)
    names->push_back(name);
  return 0;
}

MemDiskDriver &driver() {
  static MemDiskDriver *d = [] {
    lumo_fuzz_heap_init();
    lumo_mod_init_mbrslice(nullptr);
    lumo_mod_init_guidslice(nullptr);
    auto *made = new MemDiskDriver;
    made->add("hd0", {}, 9);
    made->add("hd1", {}, 12);
    return made;
  }();
  return *d;
}

uint32_t get_u32(const std::vector<uint8_t> &d, uint64_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
         uint32_t(d[at + 3]) << 24;
}

void put_u32(std::vector<uint8_t> &d, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; i++)
    d[at + i] = uint8_t(v >> (8 * i));
}

// Fresh CRCs for a GPT header in native sector lba, where its fields allow:
// the entry array's (when it lies in the bytes), then the header's.
void seal(std::vector<uint8_t> &d, uint64_t lba, int log_sector_size) {
  const uint64_t header = lba << log_sector_size;
  if (header + 92 > d.size() || std::memcmp(&d[header], "EFI PART", 8) != 0)
    return;
  uint64_t entries_lba = 0;
  for (int i = 7; i >= 0; i--)
    entries_lba = entries_lba << 8 | d[header + 72 + i];
  const uint64_t len = uint64_t(get_u32(d, header + 80)) * get_u32(d, header + 84);
  if (entries_lba < (d.size() >> log_sector_size) &&
      len <= d.size() - (entries_lba << log_sector_size))
    put_u32(d, header + 88, lumo::crc32(&d[entries_lba << log_sector_size], len));
  const uint32_t size = get_u32(d, header + 12);
  if (size >= 92 && size <= d.size() - header) {
    put_u32(d, header + 16, 0);
    put_u32(d, header + 16, lumo::crc32(&d[header], size));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemDiskDriver &d = driver();
  for (auto &disk : d.disks) {
    disk->bytes.assign(data, data + size);
    disk->reads.clear();
    const uint64_t sectors = size >> disk->log_sector_size;
    if (sectors > 1 && !(data[0] & 1))
      seal(disk->bytes, 1, disk->log_sector_size);
    if (sectors > 1 && !(data[0] & 2))
      seal(disk->bytes, sectors - 1, disk->log_sector_size);
  }
  size_t before = lumo_fuzz_heap_free_bytes();

  std::vector<std::string> names;
  lumo_device_iterate(collect, &names);
  for (const std::string &name : names) {
    lumo_disk_t disk = lumo_disk_open(name.c_str());
    if (disk)
      lumo_disk_close(disk);
  }
  lumo_errno = LUMO_ERR_NONE;

  lumo_disk_cache_invalidate_all();
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  return 0;
}
