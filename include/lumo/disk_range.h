// The range check shared by disk reads (kernel) and writes (disk plug-in):
// folds the byte offset into the sector, walks the partition chain outward
// to an absolute sector and checks every level and the disk.
#ifndef LUMO_DISK_RANGE_H
#define LUMO_DISK_RANGE_H 1

#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/partition.h>

// Sizes beyond this (and unreported ones) are taken as this.
#define LUMO_DISK_RANGE_LIMIT (1ULL << 51)

static inline lumo_disk_addr_t lumo_disk_range_add(lumo_disk_addr_t a,
                                                   lumo_disk_addr_t b) {
  lumo_disk_addr_t sum;
  return __builtin_add_overflow(a, b, &sum) ? LUMO_UINT64_MAX : sum;
}

// On success *sector is absolute and *offset below 512.
static inline lumo_err_t lumo_disk_adjust_range(lumo_disk_t disk,
                                                lumo_disk_addr_t *sector,
                                                uint64_t *offset, lumo_size_t size) {
  *sector = lumo_disk_range_add(*sector, *offset >> LUMO_DISK_SECTOR_BITS);
  *offset &= LUMO_DISK_SECTOR_SIZE - 1;
  uint64_t touched =
      (*offset + size + LUMO_DISK_SECTOR_SIZE - 1) >> LUMO_DISK_SECTOR_BITS;

  for (const struct lumo_partition *part = disk->partition; part; part = part->parent) {
    if (*sector >= part->len || part->len - *sector < touched)
      return lumo_error(LUMO_ERR_OUT_OF_RANGE,
                        "attempt to read or write outside of partition");
    *sector = lumo_disk_range_add(*sector, part->start);
  }

  int shift = disk->log_sector_size - LUMO_DISK_SECTOR_BITS;
  uint64_t total = disk->total_sectors >= (LUMO_DISK_RANGE_LIMIT >> shift)
                       ? LUMO_DISK_RANGE_LIMIT
                       : disk->total_sectors << shift;
  if (*sector >= total || total - *sector < touched)
    return lumo_error(LUMO_ERR_OUT_OF_RANGE,
                      "attempt to read or write outside of disk `%s'", disk->name);
  return LUMO_ERR_NONE;
}

#endif
