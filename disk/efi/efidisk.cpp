// The firmware disk driver: every disk through the firmware's Block I/O
// protocol, named after its kind and its place in the sorted list.
#include "internal.h"

#include <lumo/efi/efi.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

using namespace efidisk;

namespace {

// Driver reads of at most 20 cache blocks (640 KiB).
constexpr unsigned efidisk_max_run = 20;
// Positions are ints in names and shifted into the disk id.
constexpr unsigned long max_position = 0x7fffffffUL;
// Room for "hd" and a position.
constexpr size_t name_size = 16;

// Which list a name's first letter picks, or none.
lumo_efidisk_data *list_of(char letter) {
  switch (letter) {
  case 'h':
    return hd_devices;
  case 'f':
    return fd_devices;
  case 'c':
    return cd_devices;
  default:
    return nullptr;
  }
}

int iterate_list(lumo_efidisk_data *list, const char *prefix,
                 lumo_disk_dev_iterate_hook_t hook, void *hook_data) {
  int position = 0;
  for (lumo_efidisk_data *d = list; d; d = d->next, position++) {
    char name[name_size];
    lumo_snprintf(name, sizeof(name), "%s%d", prefix, position);
    lumo_dprintf("efidisk", "iterating %s\n", name);
    if (hook(name, hook_data))
      return 1;
  }
  return 0;
}

int efidisk_iterate(lumo_disk_dev_iterate_hook_t hook, void *hook_data,
                    lumo_disk_pull_t pull) {
  switch (pull) {
  case LUMO_DISK_PULL_NONE:
    return iterate_list(hd_devices, "hd", hook, hook_data);
  case LUMO_DISK_PULL_REMOVABLE:
    return iterate_list(fd_devices, "fd", hook, hook_data) ||
           iterate_list(cd_devices, "cd", hook, hook_data);
  default:
    return 0;
  }
}

bool is_power_of_two(uint32_t n) { return (n & (n - 1)) == 0; }

lumo_err_t efidisk_open(const char *name, lumo_disk_t disk) {
  lumo_dprintf("efidisk", "opening %s\n", name);
  if ((name[0] != 'h' && name[0] != 'f' && name[0] != 'c') || name[1] != 'd')
    return lumo_error(LUMO_ERR_UNKNOWN_DEVICE, "not a efidisk");
  // A number too large for 32 bits reads as all ones.
  const char *end;
  const unsigned long position = lumo_strtoul(name + 2, &end, 10);
  if (end == name + 2 || position > max_position)
    return lumo_error(LUMO_ERR_UNKNOWN_DEVICE, "not a efidisk");

  lumo_efidisk_data *d = list_of(name[0]);
  for (unsigned long i = 0; d && i < position; i++)
    d = d->next;
  if (!d)
    return lumo_error(LUMO_ERR_UNKNOWN_DEVICE, "no such device");

  disk->id = unsigned(position << 8) | uint8_t(name[0]);
  const efi_block_io_media *m = d->block_io->media;
  lumo_dprintf("efidisk", "m = %p, last block = %llx, block size = %x, io align = %x\n",
               m, (unsigned long long)m->last_block, m->block_size, m->io_align);

  if (m->io_align != 0 && !is_power_of_two(m->io_align))
    return lumo_error(LUMO_ERR_IO, "invalid buffer alignment %d", int(m->io_align));

  // A LastBlock of all ones has no count of blocks that fits: the size is
  // then not reported, rather than 0.
  disk->total_sectors =
      m->last_block == LUMO_UINT64_MAX ? LUMO_DISK_SIZE_UNKNOWN : m->last_block + 1;
  disk->max_run = efidisk_max_run;

  if (m->block_size == 0 || !is_power_of_two(m->block_size))
    return lumo_error(LUMO_ERR_IO, "invalid sector size %d", int(m->block_size));
  int log = 0;
  while ((1U << log) < m->block_size)
    log++;
  disk->log_sector_size = log;

  disk->data = d;
  lumo_dprintf("efidisk", "opening %s succeeded\n", name);
  return LUMO_ERR_NONE;
}

void efidisk_close(lumo_disk_t disk) {
  lumo_dprintf("efidisk", "closing %s\n", disk->name);
}

// One transfer of whole blocks, through a bounce buffer when the caller's
// buffer is not aligned as the medium needs.
efi_status_t transfer(lumo_disk_t disk, uint64_t sector, lumo_size_t count, void *buf,
                      bool write) {
  auto *d = static_cast<lumo_efidisk_data *>(disk->data);
  efi_block_io *bio = d->block_io;
  const uint32_t align = bio->media->io_align ? bio->media->io_align : 1;
  const efi_uintn_t size = efi_uintn_t(count) << disk->log_sector_size;

  void *io_buf = buf;
  if (reinterpret_cast<uintptr_t>(buf) & (align - 1)) {
    io_buf = lumo_memalign(align, size);
    if (!io_buf)
      return EFI_OUT_OF_RESOURCES;
    if (write)
      lumo_memmove(io_buf, buf, size);
  }
  efi_status_t status =
      write ? bio->write_blocks(bio, bio->media->media_id, sector, size, io_buf)
            : bio->read_blocks(bio, bio->media->media_id, sector, size, io_buf);
  if (io_buf != buf) {
    if (!write)
      lumo_memmove(buf, io_buf, size);
    lumo_free(io_buf);
  }
  return status;
}

lumo_err_t efidisk_read(lumo_disk_t disk, uint64_t sector, lumo_size_t count, void *buf) {
  lumo_dprintf("efidisk", "reading 0x%lx sectors at the sector 0x%llx from %s\n",
               (unsigned long)count, (unsigned long long)sector, disk->name);
  efi_status_t status = transfer(disk, sector, count, buf, false);
  if (status == EFI_SUCCESS)
    return LUMO_ERR_NONE;
  if (status == EFI_NO_MEDIA)
    return lumo_error(LUMO_ERR_OUT_OF_RANGE, "no media in `%s'", disk->name);
  return lumo_error(LUMO_ERR_READ_ERROR, "failure reading sector 0x%llx from `%s'",
                    (unsigned long long)sector, disk->name);
}

lumo_err_t efidisk_write(lumo_disk_t disk, uint64_t sector, lumo_size_t count,
                         const void *buf) {
  lumo_dprintf("efidisk", "writing 0x%lx sectors at the sector 0x%llx to %s\n",
               (unsigned long)count, (unsigned long long)sector, disk->name);
  efi_status_t status = transfer(disk, sector, count, const_cast<void *>(buf), true);
  if (status == EFI_SUCCESS)
    return LUMO_ERR_NONE;
  if (status == EFI_NO_MEDIA)
    return lumo_error(LUMO_ERR_OUT_OF_RANGE, "no media in `%s'", disk->name);
  return lumo_error(LUMO_ERR_WRITE_ERROR, "failure writing sector 0x%llx to `%s'",
                    (unsigned long long)sector, disk->name);
}

constinit lumo_disk_dev efidisk_dev = {
    .name = "efidisk",
    .id = LUMO_DISK_DEV_EFIDISK_ID,
    .iterate = efidisk_iterate,
    .open = efidisk_open,
    .close = efidisk_close,
    .read = efidisk_read,
    .write = efidisk_write,
    .next = nullptr,
};

void free_devices(lumo_efidisk_data **list) {
  free_list(*list);
  *list = nullptr;
}

} // namespace

// Starting again replaces what an earlier start found, so the driver is
// never linked into the driver list twice.
void lumo_efidisk_init(void) {
  lumo_efidisk_fini();
  lumo_disk_firmware_fini = lumo_efidisk_fini;
  lumo_efidisk_data *devices = enumerate();
  classify(devices);
  free_list(devices);
  lumo_disk_dev_register(&efidisk_dev);
}

void lumo_efidisk_fini(void) {
  free_devices(&hd_devices);
  free_devices(&fd_devices);
  free_devices(&cd_devices);
  lumo_disk_dev_unregister(&efidisk_dev);
}
