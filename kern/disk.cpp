// Disks: the driver list, opening and closing by name, and reads: bulk
// data straight from the driver, partial sectors and small reads through
// the sector cache.
#include <lumo/disk.h>
#include <lumo/disk_range.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/partition.h>
#include <lumo/time.h>

// Resolves a disk name such as "hd0,1" through the registered drivers and serves byte reads from
// the disk. Opening splits the name at the comma, lets the first driver that accepts it fill the
// disk record, then probes the partition part. A read is range-checked, brought to a cache-block
// boundary by read_block_part, continued in whole blocks by read_blocks and finished by
// read_block_part again. Sector numbers count 512-byte units and are converted to the native size
// just before a driver call. Opens and closes share one timestamp, which decides when cached
// blocks are too old to keep.
constinit struct lumo_disk_dev *lumo_disk_dev_list = nullptr;
constinit lumo_disk_write_fn lumo_disk_write_weak = nullptr;
void (*lumo_disk_firmware_fini)(void) = nullptr;
constinit int lumo_disk_firmware_is_tainted = 0;

namespace {

// Media may change while no disk is opened or closed for this long.
constexpr uint64_t CACHE_TIMEOUT_MS = 2000;

constinit uint64_t last_open_close_ms = 0;

// The first comma not preceded by a backslash, or the end of the name.
const char *find_partition_path(const char *name) {
  const char *p = name;
  // The p == name test comes first so that a leading comma does not read the byte before the
  // string. "hd0,1" stops at index 3; "a\,b,2" passes the comma at index 2 and stops at index 4.
  while (*p && !(*p == ',' && (p == name || p[-1] != '\\')))
    p++;
  return p;
}

void free_partitions(lumo_partition *part) {
  while (part) {
    lumo_partition *parent = part->parent;
    lumo_free(part);
    part = parent;
  }
}

int native_shift(const lumo_disk *disk) {
  return disk->log_sector_size - LUMO_DISK_SECTOR_BITS;
}

// The whole disk in 512-byte units, without the range check's limit.
uint64_t whole_disk_sectors(const lumo_disk *disk) {
  int shift = native_shift(disk);
  // Comparing before shifting keeps the result from overflowing; a size too large to express
  // becomes the unknown marker. With 4096-byte sectors the shift is 12 - 9 = 3, so 100 native
  // sectors give 800 units.
  if (disk->total_sectors > (LUMO_DISK_SIZE_UNKNOWN >> shift))
    return LUMO_DISK_SIZE_UNKNOWN;
  return disk->total_sectors << shift;
}

// Asks the drivers in list order; the first that does not refuse the name
// as unknown decides.
lumo_err_t open_driver(lumo_disk *disk, const char *full_name) {
  for (lumo_disk_dev *dev = lumo_disk_dev_list; dev; dev = dev->next) {
    lumo_err_t err = dev->open(disk->name, disk);
    if (err == LUMO_ERR_NONE) {
      if (disk->log_sector_size < LUMO_DISK_MIN_LOG_SECTOR_SIZE ||
          disk->log_sector_size > LUMO_DISK_MAX_LOG_SECTOR_SIZE)
        return lumo_error(LUMO_ERR_NOT_IMPLEMENTED_YET,
                          "sector sizes of %d bytes aren't supported yet",
                          disk->log_sector_size < 0 || disk->log_sector_size > 30
                              ? 0
                              : 1 << disk->log_sector_size);
      disk->dev = dev;
      // A run limit of 0 would keep read_blocks from advancing past an uncached block, and its
      // loop would never end.
      if (disk->max_run == 0)
        disk->max_run = 1;
      return LUMO_ERR_NONE;
    }
    if (err != LUMO_ERR_UNKNOWN_DEVICE)
      return err;
    // A refusal is not yet a failure, so the next driver starts with no error set.
    lumo_errno = LUMO_ERR_NONE;
  }
  return lumo_error(LUMO_ERR_UNKNOWN_DEVICE, "disk `%s' not found", full_name);
}

lumo_err_t open_disk(lumo_disk *disk, const char *name) {
  const char *path = find_partition_path(name);
  disk->name = lumo_strndup(name, path - name);
  if (!disk->name)
    return lumo_errno;
  if (open_driver(disk, name) != LUMO_ERR_NONE)
    return lumo_errno;
  if (*path) {
    disk->partition = lumo_partition_probe(disk, path + 1);
    if (!disk->partition)
      return lumo_error(LUMO_ERR_UNKNOWN_DEVICE, "no such partition");
  }
  return LUMO_ERR_NONE;
}

// Reads whole native sectors through the driver; count in 512-byte units.
lumo_err_t driver_read(lumo_disk *disk, lumo_disk_addr_t sector, lumo_size_t sectors,
                       void *buf) {
  // Both values must be multiples of the native sector size, as the shifts drop the low bits. A
  // 64-unit block at shift 3 is 8 native sectors.
  int shift = native_shift(disk);
  return disk->dev->read(disk, sector >> shift, sectors >> shift, buf);
}

void call_read_hook(lumo_disk *disk, lumo_disk_addr_t sector, unsigned offset,
                    unsigned length) {
  if (disk->read_hook)
    disk->read_hook(sector, offset, length, disk->read_hook_data);
}

// Reads only the native sectors covering the wanted bytes; used at the end
// of the disk and when a whole-block read failed.  Nothing is cached.
lumo_err_t read_exact(lumo_disk *disk, lumo_disk_addr_t block, unsigned offset,
                      lumo_size_t length, char *buf) {
  int shift = native_shift(disk);
  lumo_size_t native = 1U << disk->log_sector_size;
  lumo_disk_addr_t wanted = block + (offset >> LUMO_DISK_SECTOR_BITS);
  lumo_disk_addr_t first = wanted >> shift << shift;
  lumo_size_t start = lumo_size_t(wanted - first) * LUMO_DISK_SECTOR_SIZE +
                      (offset & (LUMO_DISK_SECTOR_SIZE - 1));
  lumo_size_t count = (start + length + native - 1) / native;

  lumo::heap_ptr<char> tmp(static_cast<char *>(lumo_malloc(count * native)));
  if (!tmp)
    return lumo_errno;
  lumo_err_t err = disk->dev->read(disk, first >> shift, count, tmp.get());
  if (err != LUMO_ERR_NONE) {
    lumo::saved_error keep;
    lumo_dprintf("disk", "%s read failed\n", disk->name);
    return err;
  }
  lumo_memmove(buf, tmp.get() + start, length);
  return LUMO_ERR_NONE;
}

// Reads length bytes from byte offset of the cache block starting at block.
lumo_err_t read_block_part(lumo_disk *disk, lumo_disk_addr_t block, unsigned offset,
                           lumo_size_t length, char *buf) {
  uint32_t dev_id = disk->dev->id;
  char *hit = lumo_disk_cache_fetch(dev_id, disk->id, block);
  if (hit) {
    lumo_memmove(buf, hit + offset, length);
    lumo_disk_cache_unlock(dev_id, disk->id, block);
  } else {
    auto *tmp = static_cast<char *>(lumo_malloc(LUMO_DISK_CACHE_SIZE));
    if (!tmp)
      return lumo_errno;
    bool done = false;
    // On a disk of known size the last block, even a full one, goes to read_exact, so a
    // whole-block read here does not run past the end. With 100 units, block 0 passes (64 < 100)
    // and block 64 does not (128).
    if (disk->total_sectors == LUMO_DISK_SIZE_UNKNOWN ||
        block + LUMO_DISK_CACHE_SECTORS < whole_disk_sectors(disk)) {
      if (driver_read(disk, block, LUMO_DISK_CACHE_SECTORS, tmp) == LUMO_ERR_NONE) {
        lumo_memmove(buf, tmp + offset, length);
        lumo_disk_cache_store(dev_id, disk->id, block, tmp);
        done = true;
      }
    }
    lumo_free(tmp);
    if (!done) {
      // The whole-block read may have failed on a sector outside the wanted bytes, so its error is
      // dropped and the narrower read decides the outcome.
      lumo_errno = LUMO_ERR_NONE;
      lumo_err_t err = read_exact(disk, block, offset, length, buf);
      if (err != LUMO_ERR_NONE)
        return err;
    }
  }
  call_read_hook(disk, block + (offset >> LUMO_DISK_SECTOR_BITS),
                 offset & (LUMO_DISK_SECTOR_SIZE - 1), length);
  return LUMO_ERR_NONE;
}

// Bytes that lie in a few blocks at most, block by block through the cache.
lumo_err_t read_through_cache(lumo_disk *disk, lumo_disk_addr_t sector, unsigned offset,
                              lumo_size_t size, char *buf) {
  while (size > 0) {
    unsigned within = unsigned(sector & (LUMO_DISK_CACHE_SECTORS - 1));
    unsigned at = within * LUMO_DISK_SECTOR_SIZE + offset;
    lumo_size_t length =
        size < LUMO_DISK_CACHE_SIZE - at ? size : LUMO_DISK_CACHE_SIZE - at;
    lumo_err_t err = read_block_part(disk, sector - within, at, length, buf);
    if (err != LUMO_ERR_NONE)
      return err;
    buf += length;
    size -= length;
    sector += (length + offset) >> LUMO_DISK_SECTOR_BITS;
    offset = 0;
  }
  return LUMO_ERR_NONE;
}

// Whole native sectors from sector on, straight into the caller's buffer in
// driver reads of at most max_run blocks; bulk data stays out of the cache.
lumo_err_t read_direct(lumo_disk *disk, lumo_disk_addr_t sector, lumo_size_t size,
                       char *buf) {
  const lumo_size_t most = disk->max_run * LUMO_DISK_CACHE_SIZE;
  while (size > 0) {
    lumo_size_t piece = size < most ? size : most;
    lumo_err_t err = driver_read(disk, sector, piece >> LUMO_DISK_SECTOR_BITS, buf);
    if (err != LUMO_ERR_NONE)
      return err;
    call_read_hook(disk, sector, 0, piece);
    sector += piece >> LUMO_DISK_SECTOR_BITS;
    buf += piece;
    size -= piece;
  }
  return LUMO_ERR_NONE;
}

} // namespace

// The newest driver goes to the front and is therefore asked first by open_driver.
void lumo_disk_dev_register(lumo_disk_dev_t dev) {
  dev->next = lumo_disk_dev_list;
  lumo_disk_dev_list = dev;
}

void lumo_disk_dev_unregister(lumo_disk_dev_t dev) {
  for (lumo_disk_dev **p = &lumo_disk_dev_list; *p; p = &(*p)->next)
    if (*p == dev) {
      *p = dev->next;
      return;
    }
}

lumo_disk_t lumo_disk_open(const char *name) {
  lumo_dprintf("disk", "Opening `%s'...\n", name);
  lumo::disk_handle disk(static_cast<lumo_disk *>(lumo_zalloc(sizeof(lumo_disk))));
  if (!disk)
    return nullptr;
  disk->log_sector_size = LUMO_DISK_SECTOR_BITS;
  disk->max_run = LUMO_DISK_MAX_RUN;

  if (open_disk(disk.get(), name) != LUMO_ERR_NONE) {
    lumo::saved_error keep;
    lumo_dprintf("disk", "Opening `%s' failed.\n", name);
    return nullptr;
  }

  uint64_t now = lumo_get_time_ms();
  if (now > last_open_close_ms + CACHE_TIMEOUT_MS)
    lumo_disk_cache_invalidate_all();
  last_open_close_ms = now;
  return disk.release();
}

void lumo_disk_close(lumo_disk_t disk) {
  lumo_dprintf("disk", "Closing `%s'.\n", disk->name ? disk->name : "");
  if (disk->dev && disk->dev->close)
    disk->dev->close(disk);
  last_open_close_ms = lumo_get_time_ms();
  free_partitions(disk->partition);
  lumo_free(disk->name);
  lumo_free(disk);
}

uint64_t lumo_disk_native_sectors(lumo_disk_t disk) {
  if (disk->partition)
    return disk->partition->len;
  return whole_disk_sectors(disk);
}

lumo_err_t lumo_disk_read(lumo_disk_t disk, lumo_disk_addr_t sector, uint64_t offset,
                          lumo_size_t size, void *buf) {
  // The read hook and the cache's allocations have no result of their
  // own: an error they raise while the read runs is the read's.
  const lumo_err_t pending = lumo_errno;
  lumo_err_t err = lumo_disk_adjust_range(disk, &sector, &offset, size);
  if (err != LUMO_ERR_NONE) {
    lumo::saved_error keep;
    lumo_dprintf("disk", "Read out of range: sector 0x%llx (%s).\n",
                 (unsigned long long)sector, lumo_errmsg);
    return err;
  }

  // The partial native sectors at either end go through the cache, the
  // whole ones between them go to the driver when they fill a block at
  // least; smaller reads are metadata, which the cache is for.
  auto *out = static_cast<char *>(buf);
  const lumo_size_t native = lumo_size_t(1) << disk->log_sector_size;
  const unsigned in_native =
      unsigned(((sector << LUMO_DISK_SECTOR_BITS) + offset) & (native - 1));
  lumo_size_t head = in_native ? native - in_native : 0;
  if (head > size)
    head = size;
  const lumo_size_t tail = (size - head) & (native - 1);
  const lumo_size_t middle = size - head - tail;
  if (middle < LUMO_DISK_CACHE_SIZE) {
    err = read_through_cache(disk, sector, unsigned(offset), size, out);
  } else {
    err = read_through_cache(disk, sector, unsigned(offset), head, out);
    const lumo_disk_addr_t first = sector + ((offset + head) >> LUMO_DISK_SECTOR_BITS);
    if (err == LUMO_ERR_NONE)
      err = read_direct(disk, first, middle, out + head);
    if (err == LUMO_ERR_NONE)
      err = read_through_cache(disk, first + (middle >> LUMO_DISK_SECTOR_BITS), 0, tail,
                               out + head + middle);
  }
  if (err != LUMO_ERR_NONE)
    return err;
  return lumo_errno != pending ? lumo_errno : LUMO_ERR_NONE;
}
