// Writing to disks.  Partial native sectors are read, patched and written
// back; every written sector's cache block is dropped.
#include <lumo/disk.h>
#include <lumo/disk_range.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

namespace {

// Patches bytes [at, at + length) of the native sector at 512-byte sector
// native_start, which is absolute.
lumo_err_t write_partial(lumo_disk *disk, lumo_disk_addr_t native_start, lumo_size_t at,
                         lumo_size_t length, const char *data) {
  lumo_size_t native = 1U << disk->log_sector_size;
  auto *buf = static_cast<char *>(lumo_malloc(native));
  if (!buf)
    return lumo_errno;
  lumo_partition *saved = disk->partition;
  disk->partition = nullptr;
  lumo_err_t err = lumo_disk_read(disk, native_start, 0, native, buf);
  disk->partition = saved;
  if (err == LUMO_ERR_NONE) {
    lumo_memmove(buf + at, data, length);
    lumo_disk_cache_invalidate(disk->dev->id, disk->id, native_start);
    err = disk->dev->write(
        disk, native_start >> (disk->log_sector_size - LUMO_DISK_SECTOR_BITS), 1, buf);
  }
  lumo_free(buf);
  return err;
}

} // namespace

lumo_err_t lumo_disk_write(lumo_disk_t disk, lumo_disk_addr_t sector, uint64_t offset,
                           lumo_size_t size, const void *buf) {
  lumo_dprintf("disk", "Writing `%s'...\n", disk->name);
  if (lumo_disk_adjust_range(disk, &sector, &offset, size) != LUMO_ERR_NONE)
    return -1;

  int shift = disk->log_sector_size - LUMO_DISK_SECTOR_BITS;
  lumo_size_t native = 1U << disk->log_sector_size;
  lumo_disk_addr_t at = sector >> shift << shift;
  lumo_size_t within =
      lumo_size_t(sector - at) * LUMO_DISK_SECTOR_SIZE + lumo_size_t(offset);
  auto *data = static_cast<const char *>(buf);

  while (size > 0) {
    if (within != 0 || size < native) {
      lumo_size_t length = native - within < size ? native - within : size;
      if (write_partial(disk, at, within, length, data) != LUMO_ERR_NONE)
        break;
      at += lumo_disk_addr_t(1) << shift;
      data += length;
      size -= length;
      within = 0;
    } else {
      lumo_size_t limit = disk->max_run
                          << (LUMO_DISK_MAX_LOG_SECTOR_SIZE - disk->log_sector_size);
      lumo_size_t count = size / native < limit ? size / native : limit;
      if (disk->dev->write(disk, at >> shift, count, data) != LUMO_ERR_NONE)
        break;
      for (lumo_size_t i = 0; i < count; i++) {
        lumo_disk_cache_invalidate(disk->dev->id, disk->id, at);
        at += lumo_disk_addr_t(1) << shift;
      }
      data += count * native;
      size -= count * native;
    }
  }
  return lumo_errno;
}

LUMO_MOD_INIT(disk) { lumo_disk_write_weak = lumo_disk_write; }

LUMO_MOD_FINI(disk) { lumo_disk_write_weak = nullptr; }
