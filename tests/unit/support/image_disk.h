// A disk driver over image files for tests: each disk reads its file in
// place with pread, so images of hundreds of MiB need no memory.  Opened
// files stay open until the driver goes; it empties the sector cache when
// it comes and goes.
#ifndef LUMO_TESTS_SUPPORT_IMAGE_DISK_H
#define LUMO_TESTS_SUPPORT_IMAGE_DISK_H 1

#include <lumo/disk.h>

#include <deque>
#include <string>

class ImageDiskDriver {
public:
  static constexpr uint32_t ID = 0x1a6e;

  ImageDiskDriver();
  ~ImageDiskDriver();
  ImageDiskDriver(const ImageDiskDriver &) = delete;
  ImageDiskDriver &operator=(const ImageDiskDriver &) = delete;

  // An unreadable file fails the test at once.
  void add(const std::string &name, const std::string &path);

  struct Image {
    std::string name;
    int fd;
    uint64_t size;
    unsigned id;
  };
  lumo_disk_dev dev;
  std::deque<Image> images; // stable: disks point at their image
};

#endif
