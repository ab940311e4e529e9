// What the parts of the firmware disk driver share: the per-handle record,
// the three sorted lists and the device-path helpers.
#ifndef LUMO_DISK_EFI_INTERNAL_H
#define LUMO_DISK_EFI_INTERNAL_H 1

#include <lumo/efi/disk.h>

// One Block I/O handle.  The device path belongs to the firmware.
struct lumo_efidisk_data {
  efi_handle_t handle;
  efi_device_path_t *device_path;
  // The node before the end node; emptied while classifying to mark
  // records already dealt with.
  efi_device_path_t *last_device_path;
  struct efi_block_io *block_io;
  struct lumo_efidisk_data *next;
};

namespace efidisk {

extern lumo_efidisk_data *hd_devices;
extern lumo_efidisk_data *fd_devices;
extern lumo_efidisk_data *cd_devices;

// Every usable Block I/O handle, in the reverse of the firmware's order;
// empty when there is none or memory ran out.
lumo_efidisk_data *enumerate();
void free_list(lumo_efidisk_data *list);
// Fills the three lists from an enumeration, which keeps its records.
void classify(lumo_efidisk_data *devices);

// Turns node into the end node, which cuts the path there.
void end_path_at(efi_device_path_t *node);
// A new copy of the path without its last node, or none.
efi_device_path_t *path_without_last(const efi_device_path_t *dp);

bool is_partition_node(const efi_device_path_t *node);
bool is_hard_drive_node(const efi_device_path_t *node);
// Start and size of a hard-drive or CD-ROM media node, in the disk's own
// blocks; a node too short to hold them gives 0.
uint64_t node_start(const efi_device_path_t *node);
uint64_t node_size(const efi_device_path_t *node);

// A new "hd0"-style name for the disk whose whole path is dp, or none.
char *name_of_path(const efi_device_path_t *dp);

} // namespace efidisk

#endif
