// Blocklist texts from arbitrary bytes.  The first byte picks a disk of
// 512-byte or of 4096-byte sectors, the rest (up to a NUL) follows the
// device name.  Every sector of the disks holds bytes that name it, so a
// file that opens must read back as whole sectors of the disk; afterwards
// the heap must be as full as before.
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/mm.h>
#include <lumo/term.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/fuzz_heap.h"

namespace {

constexpr uint64_t disk_sectors = 64; // in 512-byte units, on both disks
// Reads stop here; a list may repeat ranges without bound.
constexpr uint64_t max_checked = 1 << 20;
constexpr unsigned mul = 131, inverse = 43; // 131 * 43 == 1 (mod 256)

uint8_t byte_at(uint64_t sector, unsigned offset) {
  return uint8_t(sector * mul + offset);
}

struct fuzz_disk {
  const char *name;
  int log_sector_size;
};
constexpr fuzz_disk disks[] = {{"fz0", 9}, {"fz1", 12}};

int fuzz_iterate(lumo_disk_dev_iterate_hook_t hook, void *data, lumo_disk_pull_t pull) {
  if (pull != LUMO_DISK_PULL_NONE)
    return 0;
  for (const fuzz_disk &d : disks)
    if (hook(d.name, data))
      return 1;
  return 0;
}

lumo_err_t fuzz_open(const char *name, lumo_disk *disk) {
  for (const fuzz_disk &d : disks) {
    if (strcmp(d.name, name) != 0)
      continue;
    disk->log_sector_size = d.log_sector_size;
    disk->total_sectors = disk_sectors >> (d.log_sector_size - 9);
    disk->id = unsigned(&d - disks);
    return LUMO_ERR_NONE;
  }
  return lumo_error(LUMO_ERR_UNKNOWN_DEVICE, "not a fuzz disk");
}

lumo_err_t fuzz_read(lumo_disk *disk, uint64_t sector, lumo_size_t count, void *buf) {
  const unsigned per = 1U << (disk->log_sector_size - 9);
  if (sector + count > disk->total_sectors)
    abort(); // the disk layer keeps reads inside the disk
  auto *out = static_cast<uint8_t *>(buf);
  for (uint64_t s = sector * per; s < (sector + count) * per; s++)
    for (unsigned o = 0; o < 512; o++)
      *out++ = byte_at(s, o);
  return LUMO_ERR_NONE;
}

lumo_disk_dev driver = {
    .name = "fuzzdisk",
    .id = 0x0f22,
    .iterate = fuzz_iterate,
    .open = fuzz_open,
    .close = nullptr,
    .read = fuzz_read,
    .write = nullptr,
    .next = nullptr,
};

void discard(const char *) {}

void check_contents(lumo_file_t file) {
  if (file->size % 512 != 0 || file->size == 0)
    abort();
  uint64_t want = file->size < max_checked ? file->size : max_checked;
  std::vector<uint8_t> buf(static_cast<size_t>(want));
  // Odd-sized pieces, so that reads start and end inside sectors.
  uint64_t got = 0;
  while (got < want) {
    lumo_size_t piece = lumo_size_t(want - got < 1000 ? want - got : 1000);
    if (lumo_file_read(file, buf.data() + got, piece) != lumo_ssize_t(piece))
      abort();
    got += piece;
  }
  for (uint64_t at = 0; at < want; at += 512) {
    uint64_t sector = uint8_t(buf[at] * inverse);
    if (sector >= disk_sectors)
      abort();
    for (unsigned o = 0; o < 512; o++)
      if (buf[at + o] != byte_at(sector, o))
        abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    lumo_fuzz_heap_init();
    lumo_disk_dev_register(&driver);
    lumo_xputs = discard;
    return true;
  }();
  (void)ready;
  if (size == 0)
    return 0;
  std::string name = std::string("(") + disks[data[0] & 1].name + ")";
  const char *text = reinterpret_cast<const char *>(data + 1);
  name.append(text, strnlen(text, size - 1));

  size_t before = lumo_fuzz_heap_free_bytes();
  lumo_file_t file = lumo_file_open(name.c_str(), LUMO_FILE_TYPE_TEST);
  if (file) {
    check_contents(file);
    lumo_file_close(file);
  } else {
    // A path is looked up by a file system, and there is none.
    bool is_path = size > 1 && data[1] == '/';
    if (lumo_errno != (is_path ? LUMO_ERR_UNKNOWN_FS : LUMO_ERR_BAD_FILENAME))
      abort();
  }
  lumo_disk_cache_invalidate_all();
  if (lumo_fuzz_heap_free_bytes() != before)
    abort();
  lumo_errno = LUMO_ERR_NONE;
  return 0;
}
