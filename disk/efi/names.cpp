// Between firmware handles and device names: which disk and partition a
// handle stands for, and which handle stands for an opened disk.
#include "internal.h"

#include <lumo/efi/efi.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/partition.h>

using namespace efidisk;

namespace {

// Node blocks in 512-byte units.
uint64_t in_sectors(uint64_t blocks, lumo_disk_t disk) {
  // With 4096-byte disk blocks log_sector_size is 12, so the shift is 12 - 9 = 3 and node block
  // 256 becomes sector 2048; log_sector_size must not be below 9.
  return blocks << (disk->log_sector_size - LUMO_DISK_SECTOR_BITS);
}

// The path of the disk a partition handle lies on: without every trailing
// partition node.
efi_device_path_t *disk_path_of(const efi_device_path_t *dp) {
  efi_device_path_t *copy = lumo_efi_duplicate_device_path(dp);
  if (!copy)
    return nullptr;
  // Each cut shortens the copy, so the last node is looked up anew until it is no partition node
  // or there is none; a partition inside a partition loses both nodes.
  for (efi_device_path_t *last = lumo_efi_find_last_device_path(copy);
       last && is_partition_node(last); last = lumo_efi_find_last_device_path(copy))
    end_path_at(last);
  return copy;
}

struct partition_search {
  uint64_t start;
  uint64_t size;
  char *name;
};

int match_partition(lumo_disk_t, const lumo_partition *p, void *data) {
  auto *search = static_cast<partition_search *>(data);
  if (lumo_partition_get_start(p) != search->start || p->len != search->size)
    return 0;
  search->name = lumo_partition_get_name(p);
  return 1;
}

// The name of the partition of disk that node covers.
char *partition_name(lumo_disk_t disk, const efi_device_path_t *node) {
  partition_search search = {in_sectors(node_start(node), disk),
                             in_sectors(node_size(node), disk), nullptr};
  // A node over the whole disk, such as start 0 and size 2880 on a disk of 2880 sectors, stands
  // for the disk itself, so the partitions are not searched.
  if (search.start == 0 && search.size == lumo_disk_native_sectors(disk))
    return lumo_strdup(disk->name);
  lumo_partition_iterate(disk, match_partition, &search);
  if (!search.name)
    return lumo_strdup(disk->name);
  char *name = lumo_xasprintf("%s,%s", disk->name, search.name);
  lumo_free(search.name);
  return name;
}

} // namespace

char *lumo_efidisk_get_device_name(efi_handle_t handle) {
  efi_device_path_t *dp = lumo_efi_get_device_path(handle);
  efi_device_path_t *last = lumo_efi_find_last_device_path(dp);
  if (!dp || !last)
    return nullptr;
  if (!is_partition_node(last))
    return name_of_path(dp);

  efi_device_path_t *disk_path = disk_path_of(dp);
  if (!disk_path)
    return nullptr;
  char *disk_name = name_of_path(disk_path);
  lumo_free(disk_path);
  if (!disk_name)
    return nullptr;
  lumo_disk_t disk = lumo_disk_open(disk_name);
  lumo_free(disk_name);
  if (!disk)
    return nullptr;
  // last points into the firmware's own path, not into the freed copy, so it can still be read
  // here.
  char *name = partition_name(disk, last);
  lumo_disk_close(disk);
  return name;
}

efi_handle_t lumo_efidisk_get_device_handle(lumo_disk_t disk) {
  // disk->data is taken for a lumo_efidisk_data only on this driver's disks, so the check must
  // come before the cast.
  if (disk->dev->id != LUMO_DISK_DEV_EFIDISK_ID)
    return nullptr;
  auto *d = static_cast<lumo_efidisk_data *>(disk->data);
  switch (disk->name[0]) {
  case 'f':
  case 'c':
    return d->handle;
  case 'h':
    break;
  default:
    return nullptr;
  }
  if (!disk->partition)
    return d->handle;

  const uint64_t start = lumo_partition_get_start(disk->partition);
  const uint64_t size = disk->partition->len;
  // classify leaves partitions whose parent it found out of the three lists, so the handles are
  // enumerated afresh.
  lumo_efidisk_data *devices = enumerate();
  efi_handle_t found = nullptr;
  for (lumo_efidisk_data *c = devices; c && !found; c = c->next) {
    if (!is_hard_drive_node(c->last_device_path) ||
        in_sectors(node_start(c->last_device_path), disk) != start ||
        in_sectors(node_size(c->last_device_path), disk) != size)
      continue;
    // Two disks can hold partitions with equal start and size, so the path above the node must
    // also be that of this disk.
    efi_device_path_t *parent_path = path_without_last(c->device_path);
    if (parent_path && lumo_efi_compare_device_paths(parent_path, d->device_path) == 0)
      found = c->handle;
    lumo_free(parent_path);
  }
  // found is a handle from the firmware, not a pointer into the records, so it outlives the list.
  free_list(devices);
  return found;
}
