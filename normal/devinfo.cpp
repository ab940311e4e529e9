// One line describing a device or partition: its file system with label,
// modification time and UUID, where a partition starts, the sector size
// and the total size.
#include <lumo/calendar.h>
#include <lumo/cmdline.h>
#include <lumo/device.h>
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/fs.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/partition.h>

namespace {

// Sizes in 512-byte sectors are shown in KiB, with ".5" for an odd count.
const char *half(uint64_t sectors) { return (sectors & 1) ? ".5" : ""; }

void print_filesystem(lumo_device_t dev) {
  lumo_fs_t fs = lumo_fs_probe(dev);
  // Finding no file system is an ordinary result here, so the error of the probe is dropped. The
  // same is done after each optional detail below: a failed label, time or UUID is left out of the
  // line and does not reach the caller.
  lumo_errno = LUMO_ERR_NONE;
  if (!fs) {
    lumo_printf("%s", lumo_lingua("No known filesystem detected"));
    return;
  }
  lumo_printf_("Filesystem type %s",
               lumo_strcmp(fs->name, "ext2") == 0 ? "ext*" : fs->name);
  char *text = nullptr;
  if (fs->label && fs->label(dev, &text) == LUMO_ERR_NONE && text && text[0])
    lumo_printf_(" - Label `%s'", text);
  lumo_free(text);
  lumo_errno = LUMO_ERR_NONE;
  int64_t mtime;
  if (fs->mtime && fs->mtime(dev, &mtime) == LUMO_ERR_NONE) {
    lumo_calendar date;
    lumo_unixtime2calendar(mtime, &date);
    lumo_printf_(" - Last modification time %d-%02d-%02d %02d:%02d:%02d %s", date.year,
                 date.month, date.day, date.hour, date.minute, date.second,
                 lumo_get_weekday_name(&date));
  }
  lumo_errno = LUMO_ERR_NONE;
  // The label was freed above; without this reset, a missing or failing uuid would leave the old
  // pointer to be freed a second time.
  text = nullptr;
  if (fs->uuid && fs->uuid(dev, &text) == LUMO_ERR_NONE && text && text[0])
    lumo_printf_(", UUID %s", text);
  lumo_free(text);
  lumo_errno = LUMO_ERR_NONE;
}

void print_disk(lumo_device_t dev) {
  lumo_disk_t disk = dev->disk;
  print_filesystem(dev);
  if (disk->partition) {
    // Two 512-byte sectors make one KiB, so the shift halves the count and half() adds the lost
    // remainder: sector 63 prints as 31.5KiB, sector 2048 as 1024KiB.
    uint64_t start = lumo_partition_get_start(disk->partition);
    lumo_printf_(" - Partition start at %llu%sKiB", (unsigned long long)(start >> 1),
                 half(start));
  } else {
    // The size is kept as a power of two: 9 prints as 512B, 12 as 4096B.
    lumo_printf_(" - Sector size %uB", 1U << disk->log_sector_size);
  }
  uint64_t size = lumo_disk_native_sectors(disk);
  // The unknown size is a marker value, so it is tested before the shift could print it as a
  // number.
  if (size == LUMO_DISK_SIZE_UNKNOWN)
    lumo_printf_(" - Total size unknown");
  else
    lumo_printf_(" - Total size %llu%sKiB", (unsigned long long)(size >> 1), half(size));
}

} // namespace

// A comma in the name marks a partition, whose line is indented by a tab. When the device cannot
// be opened the line is still finished, and the pending error is returned.
lumo_err_t lumo_normal_print_device_info(const char *name) {
  if (lumo_strchr(name, ','))
    lumo_printf_("\tPartition %s:", name);
  else
    lumo_printf_("Device %s:", name);
  lumo_printf(" ");
  lumo_device_t dev = lumo_device_open(name);
  if (!dev) {
    lumo_printf("%s", lumo_lingua("Filesystem cannot be accessed"));
  } else {
    if (dev->disk)
      print_disk(dev);
    lumo_device_close(dev);
  }
  lumo_printf("\n");
  return lumo_errno;
}
