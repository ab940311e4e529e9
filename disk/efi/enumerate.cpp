// Finding the firmware's Block I/O handles and sorting the whole disks
// among them into hard disks, floppy drives and optical drives.
#include "internal.h"

#include <lumo/efi/efi.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/reader.h>

namespace efidisk {

lumo_efidisk_data *hd_devices;
lumo_efidisk_data *fd_devices;
lumo_efidisk_data *cd_devices;

namespace {

// The pseudo disk (block size 1) of a network boot program: no disk.
constexpr uint32_t pxe_media_id = 0x69505845;

// Start and size sit at bytes 8 and 16 of both media nodes.
constexpr size_t node_start_offset = 8;
// The vendor GUID and the ACPI HID follow the node header.
constexpr size_t node_value_offset = 4;
constexpr size_t vendor_node_length = 20;

// A vendor media node with this GUID under another Block I/O handle marks
// a view of that handle, not a disk of its own.
constexpr efi_guid_t view_guid = {
    0x2b0585eb, 0xd8b8, 0x49a9, {0x8b, 0x8c, 0xe2, 0x1b, 0x01, 0xae, 0xf2, 0xb7}};

// PNP0604, PNP0700 and PNQ0701 in their compressed EISA form.
constexpr uint32_t floppy_hids[] = {0x060441D0, 0x070041D0, 0x070141D1};

lumo::reader node_reader(const efi_device_path_t *node) {
  return lumo::reader(node, EFI_DEVICE_PATH_LENGTH(node));
}

bool node_is(const efi_device_path_t *node, uint8_t type, uint8_t subtype) {
  return EFI_DEVICE_PATH_TYPE(node) == type && EFI_DEVICE_PATH_SUBTYPE(node) == subtype;
}

bool is_cdrom_node(const efi_device_path_t *node) {
  return node_is(node, EFI_MEDIA_DEVICE_PATH_TYPE, EFI_MEDIA_CDROM_SUBTYPE);
}

uint32_t node_u32(const efi_device_path_t *node, size_t offset) {
  lumo::reader r = node_reader(node);
  r.skip(offset);
  return r.get_u32le();
}

bool is_view_node(const efi_device_path_t *node) {
  if (!node_is(node, EFI_MEDIA_DEVICE_PATH_TYPE, EFI_MEDIA_VENDOR_SUBTYPE) ||
      EFI_DEVICE_PATH_LENGTH(node) != vendor_node_length)
    return false;
  efi_guid_t guid;
  lumo::reader r = node_reader(node);
  r.skip(node_value_offset);
  r.bytes(&guid, sizeof(guid));
  return lumo_memcmp(&guid, &view_guid, sizeof(guid)) == 0;
}

bool is_floppy_node(const efi_device_path_t *node) {
  if (!node_is(node, EFI_ACPI_DEVICE_PATH_TYPE, EFI_ACPI_SUBTYPE))
    return false;
  const uint32_t hid = node_u32(node, node_value_offset);
  for (uint32_t floppy : floppy_hids)
    if (hid == floppy)
      return true;
  return false;
}

lumo_efidisk_data *find_parent(const lumo_efidisk_data *d, lumo_efidisk_data *list) {
  efi_device_path_t *parent_path = path_without_last(d->device_path);
  if (!parent_path)
    return nullptr;
  lumo_efidisk_data *parent = nullptr;
  for (lumo_efidisk_data *p = list; p && !parent; p = p->next)
    if (p != d && lumo_efi_compare_device_paths(p->device_path, parent_path) == 0)
      parent = p;
  lumo_free(parent_path);
  return parent;
}

// Ascending by last node, then by whole path; a path already present is
// not added twice.  The list gets a copy of the record.
void add_device(lumo_efidisk_data **list, const lumo_efidisk_data *d) {
  lumo_efidisk_data **at = list;
  for (; *at; at = &(*at)->next) {
    int order =
        lumo_efi_compare_device_paths((*at)->last_device_path, d->last_device_path);
    if (order == 0)
      order = lumo_efi_compare_device_paths((*at)->device_path, d->device_path);
    if (order == 0)
      return;
    if (order > 0)
      break;
  }
  auto *copy = static_cast<lumo_efidisk_data *>(lumo_malloc(sizeof(lumo_efidisk_data)));
  if (!copy)
    return;
  *copy = *d;
  copy->next = *at;
  *at = copy;
}

// Partitions name their disks: the parent of a partition handle is a hard
// disk (or an optical disc, for a boot image), unless that parent is a
// partition itself.  No partition is a disk of its own.
void add_parents_of_partitions(lumo_efidisk_data *devices) {
  for (lumo_efidisk_data *d = devices; d; d = d->next) {
    if (!d->last_device_path || !is_partition_node(d->last_device_path))
      continue;
    lumo_efidisk_data *parent = find_parent(d, devices);
    if (!parent)
      continue;
    if (parent->last_device_path && !find_parent(parent, devices)) {
      add_device(is_cdrom_node(d->last_device_path) ? &cd_devices : &hd_devices, parent);
      parent->last_device_path = nullptr;
    }
    d->last_device_path = nullptr;
  }
}

void add_remaining(lumo_efidisk_data *devices) {
  for (lumo_efidisk_data *d = devices; d; d = d->next) {
    const efi_device_path_t *last = d->last_device_path;
    if (!last)
      continue;
    if (is_view_node(last) && find_parent(d, devices))
      continue;
    const efi_block_io_media *m = d->block_io->media;
    if (is_floppy_node(last))
      add_device(&fd_devices, d);
    else if (m->read_only && m->block_size > LUMO_DISK_SECTOR_SIZE)
      add_device(&cd_devices, d);
    else
      add_device(&hd_devices, d);
  }
}

} // namespace

bool is_hard_drive_node(const efi_device_path_t *node) {
  return node_is(node, EFI_MEDIA_DEVICE_PATH_TYPE, EFI_MEDIA_HARD_DRIVE_SUBTYPE);
}

bool is_partition_node(const efi_device_path_t *node) {
  return is_hard_drive_node(node) || is_cdrom_node(node);
}

uint64_t node_start(const efi_device_path_t *node) {
  lumo::reader r = node_reader(node);
  r.skip(node_start_offset);
  return r.get_u64le();
}

uint64_t node_size(const efi_device_path_t *node) {
  lumo::reader r = node_reader(node);
  r.skip(node_start_offset + sizeof(uint64_t));
  return r.get_u64le();
}

void end_path_at(efi_device_path_t *node) {
  node->type = EFI_END_DEVICE_PATH_TYPE;
  node->subtype = EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE;
  node->length[0] = sizeof(efi_device_path_t);
  node->length[1] = 0;
}

efi_device_path_t *path_without_last(const efi_device_path_t *dp) {
  efi_device_path_t *copy = lumo_efi_duplicate_device_path(dp);
  if (!copy)
    return nullptr;
  if (efi_device_path_t *last = lumo_efi_find_last_device_path(copy))
    end_path_at(last);
  return copy;
}

lumo_efidisk_data *enumerate() {
  efi_guid_t block_io_guid = EFI_BLOCK_IO_GUID;
  efi_uintn_t count = 0;
  efi_handle_t *handles =
      lumo_efi_locate_handle(EFI_BY_PROTOCOL, &block_io_guid, nullptr, &count);
  if (!handles)
    return nullptr;

  lumo_efidisk_data *devices = nullptr;
  for (efi_uintn_t i = 0; i < count; i++) {
    efi_device_path_t *dp = lumo_efi_get_device_path(handles[i]);
    efi_device_path_t *last = lumo_efi_find_last_device_path(dp);
    auto *bio = static_cast<efi_block_io *>(lumo_efi_open_protocol(
        handles[i], &block_io_guid, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
    // Everything later reads the media record: a handle without one is
    // no use.
    if (!dp || !last || !bio || !bio->media)
      continue;
    if (bio->media->media_id == pxe_media_id && bio->media->block_size == 1)
      continue;
    auto *d = static_cast<lumo_efidisk_data *>(lumo_malloc(sizeof(lumo_efidisk_data)));
    if (!d) {
      free_list(devices);
      lumo_free(handles);
      return nullptr;
    }
    *d = {handles[i], dp, last, bio, devices};
    devices = d;
  }
  lumo_free(handles);
  return devices;
}

void free_list(lumo_efidisk_data *list) {
  while (list) {
    lumo_efidisk_data *next = list->next;
    lumo_free(list);
    list = next;
  }
}

void classify(lumo_efidisk_data *devices) {
  add_parents_of_partitions(devices);
  add_remaining(devices);
}

char *name_of_path(const efi_device_path_t *dp) {
  static constexpr struct {
    const char *prefix;
    lumo_efidisk_data *const *list;
  } kinds[] = {{"hd", &hd_devices}, {"fd", &fd_devices}, {"cd", &cd_devices}};
  for (const auto &kind : kinds) {
    int position = 0;
    for (lumo_efidisk_data *d = *kind.list; d; d = d->next, position++)
      if (lumo_efi_compare_device_paths(d->device_path, dp) == 0)
        return lumo_xasprintf("%s%d", kind.prefix, position);
  }
  return nullptr;
}

} // namespace efidisk
