// Disks: driver records, opened disks and the sector cache.  Every sector
// number and size outside the driver operations is in 512-byte units; the
// driver operations use the disk's native sectors.
#ifndef LUMO_DISK_H
#define LUMO_DISK_H 1

#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/types.h>

#define LUMO_DISK_SECTOR_BITS 9
#define LUMO_DISK_SECTOR_SIZE 512U
// Native sector sizes from 512 to 32768 bytes.
#define LUMO_DISK_MIN_LOG_SECTOR_SIZE 9
#define LUMO_DISK_MAX_LOG_SECTOR_SIZE 15
// A size the driver does not report.
#define LUMO_DISK_SIZE_UNKNOWN LUMO_UINT64_MAX

// Cache blocks: 64 sectors of 512 bytes, aligned on 64 sectors.
#define LUMO_DISK_CACHE_NUM 1021
#define LUMO_DISK_CACHE_BITS 6
#define LUMO_DISK_CACHE_SECTORS (1U << LUMO_DISK_CACHE_BITS)
#define LUMO_DISK_CACHE_SIZE (LUMO_DISK_CACHE_SECTORS << LUMO_DISK_SECTOR_BITS)
// The default and least number of cache blocks read in one driver call.
#define LUMO_DISK_MAX_RUN 32

// Driver identifiers, the first half of every cache key.
#define LUMO_DISK_DEV_EFIDISK_ID 3

LUMO_BEGIN_DECLS

struct lumo_disk;
struct lumo_partition;

// Pull levels of a driver's iterate.
typedef enum {
  LUMO_DISK_PULL_NONE = 0,      // disks that are always present
  LUMO_DISK_PULL_REMOVABLE = 1, // floppies, then optical discs
  LUMO_DISK_PULL_RESCAN = 2,
  LUMO_DISK_PULL_MAX = 3,
} lumo_disk_pull_t;

typedef int (*lumo_disk_dev_iterate_hook_t)(const char *name, void *data);

// Called after every piece of a successful read, in 512-byte units plus a
// byte offset within that sector.
typedef void (*lumo_disk_read_hook_t)(lumo_disk_addr_t sector, unsigned offset,
                                      unsigned length, void *data);

// One disk driver, statically allocated by the driver.
struct lumo_disk_dev {
  const char *name;
  uint32_t id;
  // Calls hook for every disk at that pull level; 1 when a hook call
  // returned non-zero (and stops there), else 0.
  int (*iterate)(lumo_disk_dev_iterate_hook_t hook, void *hook_data,
                 lumo_disk_pull_t pull);
  // Refuses names it does not own with LUMO_ERR_UNKNOWN_DEVICE; on success
  // fills total_sectors, log_sector_size, id, data and may lower max_run.
  lumo_err_t (*open)(const char *name, struct lumo_disk *disk);
  void (*close)(struct lumo_disk *disk); // may be empty
  lumo_err_t (*read)(struct lumo_disk *disk, uint64_t sector, lumo_size_t count,
                     void *buf);
  lumo_err_t (*write)(struct lumo_disk *disk, uint64_t sector, lumo_size_t count,
                      const void *buf);
  struct lumo_disk_dev *next;
};
typedef struct lumo_disk_dev *lumo_disk_dev_t;

// One opened disk, owned by its opener.
struct lumo_disk {
  char *name; // the disk part of the device name
  struct lumo_disk_dev *dev;
  uint64_t total_sectors; // native sectors, or LUMO_DISK_SIZE_UNKNOWN
  int log_sector_size;
  unsigned max_run; // cache blocks per driver read, at least 1
  unsigned id;
  // The innermost partition this handle is restricted to; its parents are
  // the outer ones.  The handle owns the chain.
  struct lumo_partition *partition;
  lumo_disk_read_hook_t read_hook;
  void *read_hook_data;
  void *data;
};
typedef struct lumo_disk *lumo_disk_t;

// One slot of the direct-mapped sector cache.
struct lumo_disk_cache {
  uint32_t dev_id;
  uint32_t disk_id;
  lumo_disk_addr_t sector; // a multiple of LUMO_DISK_CACHE_SECTORS
  char *data;              // LUMO_DISK_CACHE_SIZE bytes, or empty
  int lock;
};

typedef lumo_err_t (*lumo_disk_write_fn)(lumo_disk_t disk, lumo_disk_addr_t sector,
                                         uint64_t offset, lumo_size_t size,
                                         const void *buf);

extern struct lumo_disk_dev *lumo_disk_dev_list;
extern struct lumo_disk_cache lumo_disk_cache_table[LUMO_DISK_CACHE_NUM];
// Set by the disk plug-in while it is loaded.
extern lumo_disk_write_fn lumo_disk_write_weak;
// Set by the firmware disk driver to its shut-down routine.
extern void (*lumo_disk_firmware_fini)(void);
extern int lumo_disk_firmware_is_tainted;

void lumo_disk_dev_register(lumo_disk_dev_t dev);
void lumo_disk_dev_unregister(lumo_disk_dev_t dev);

lumo_disk_t lumo_disk_open(const char *name);
void lumo_disk_close(lumo_disk_t disk);
lumo_err_t lumo_disk_read(lumo_disk_t disk, lumo_disk_addr_t sector, uint64_t offset,
                          lumo_size_t size, void *buf);
// The size of the opened disk or partition; LUMO_DISK_SIZE_UNKNOWN when
// the driver does not report it.
uint64_t lumo_disk_native_sectors(lumo_disk_t disk);

// The disk plug-in: 0 on success, the error code on a device failure, -1
// when the range is outside the partition or disk.
LUMO_EXPORT lumo_err_t lumo_disk_write(lumo_disk_t disk, lumo_disk_addr_t sector,
                                       uint64_t offset, lumo_size_t size,
                                       const void *buf);

// Kernel-only cache operations (the writer plug-in uses the inline
// invalidation below, over the exported table).
char *lumo_disk_cache_fetch(uint32_t dev_id, uint32_t disk_id, lumo_disk_addr_t sector);
void lumo_disk_cache_unlock(uint32_t dev_id, uint32_t disk_id, lumo_disk_addr_t sector);
void lumo_disk_cache_store(uint32_t dev_id, uint32_t disk_id, lumo_disk_addr_t sector,
                           const void *data);
void lumo_disk_cache_invalidate_all(void);

LUMO_END_DECLS

// The slot of a block: products and sum wrap at 2^32 before the modulo.
static inline unsigned lumo_disk_cache_get_index(uint32_t dev_id, uint32_t disk_id,
                                                 lumo_disk_addr_t sector) {
  uint32_t block = (uint32_t)(sector >> LUMO_DISK_CACHE_BITS);
  return (dev_id * 524287U + disk_id * 2606459U + block) % LUMO_DISK_CACHE_NUM;
}

// Drops the cached block holding 512-byte sector `sector`, if any.
static inline void lumo_disk_cache_invalidate(uint32_t dev_id, uint32_t disk_id,
                                              lumo_disk_addr_t sector) {
  lumo_disk_addr_t block = sector & ~(lumo_disk_addr_t)(LUMO_DISK_CACHE_SECTORS - 1);
  struct lumo_disk_cache *slot =
      &lumo_disk_cache_table[lumo_disk_cache_get_index(dev_id, disk_id, block)];
  if (slot->dev_id == dev_id && slot->disk_id == disk_id && slot->sector == block &&
      slot->data) {
    slot->lock = 1;
    lumo_free(slot->data);
    slot->data = 0;
    slot->lock = 0;
  }
}

#ifdef __cplusplus
#include <lumo/guard.h>

namespace lumo {
// An open disk, closed when the scope ends.
using disk_handle = handle<lumo_disk, lumo_disk_close>;
} // namespace lumo

static_assert(__builtin_offsetof(struct lumo_disk_dev, iterate) == 8);
static_assert(__builtin_offsetof(struct lumo_disk_dev, next) == 28);
static_assert(__builtin_offsetof(struct lumo_disk, total_sectors) == 8);
static_assert(__builtin_offsetof(struct lumo_disk, partition) == 28);
static_assert(__builtin_offsetof(struct lumo_disk, data) == 40);
static_assert(sizeof(struct lumo_disk) == 44);
static_assert(__builtin_offsetof(struct lumo_disk_cache, sector) == 8);
static_assert(sizeof(struct lumo_disk_cache) == 24);
#endif

#endif
