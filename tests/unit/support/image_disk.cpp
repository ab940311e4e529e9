// Images may exceed 2 GiB in this 32-bit process.
#define _FILE_OFFSET_BITS 64

#include "support/image_disk.h"

#include <lumo/err.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The driver callbacks get no driver argument, so iterate and open find the images through this
// pointer.
ImageDiskDriver *current;

// Images are offered only in the pass without pull; a nonzero answer from the hook ends the walk
// and is handed on as 1.
int image_iterate(lumo_disk_dev_iterate_hook_t hook, void *data, lumo_disk_pull_t pull) {
  if (pull != LUMO_DISK_PULL_NONE)
    return 0;
  for (auto &image : current->images)
    if (hook(image.name.c_str(), data))
      return 1;
  return 0;
}

lumo_err_t image_open(const char *name, lumo_disk *disk) {
  for (auto &image : current->images) {
    if (image.name != name)
      continue;
    // The shift rounds down, so a tail shorter than one sector is not part of the disk.
    disk->total_sectors = image.size >> LUMO_DISK_SECTOR_BITS;
    disk->log_sector_size = LUMO_DISK_SECTOR_BITS;
    disk->id = image.id;
    disk->data = &image;
    return LUMO_ERR_NONE;
  }
  return lumo_error(LUMO_ERR_UNKNOWN_DEVICE, "not an image disk");
}

lumo_err_t image_read(lumo_disk *disk, uint64_t sector, lumo_size_t count, void *buf) {
  auto *image = static_cast<ImageDiskDriver::Image *>(disk->data);
  size_t bytes = size_t(count) << LUMO_DISK_SECTOR_BITS;
  off_t at = off_t(sector << LUMO_DISK_SECTOR_BITS);
  // pread takes its own offset, so reads of one image share no file position. A short read, as at
  // the end of the file, counts as a failure.
  if (pread(image->fd, buf, bytes, at) != ssize_t(bytes))
    return lumo_error(LUMO_ERR_READ_ERROR, "failure reading sector 0x%llx from `%s'",
                      (unsigned long long)sector, image->name.c_str());
  return LUMO_ERR_NONE;
}

} // namespace

ImageDiskDriver::ImageDiskDriver()
    : dev{"imagedisk", ID,         image_iterate, image_open,
          nullptr,     image_read, nullptr,       nullptr} {
  if (current)
    std::abort();
  current = this;
  lumo_disk_cache_invalidate_all();
  lumo_disk_dev_register(&dev);
}

ImageDiskDriver::~ImageDiskDriver() {
  // The callbacks use current and the descriptors, so the device is unregistered before either
  // goes.
  lumo_disk_dev_unregister(&dev);
  lumo_disk_cache_invalidate_all();
  for (auto &image : images)
    close(image.fd);
  current = nullptr;
}

void ImageDiskDriver::add(const std::string &name, const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::abort();
  }
  // The id is the image's position in the list, counted from 0, and the size is the one the file
  // has now.
  images.push_back({name, fd, uint64_t(st.st_size), unsigned(images.size())});
}
