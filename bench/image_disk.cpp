// The image may be larger than 2 GiB.
#define _FILE_OFFSET_BITS 64

#include "image_disk.h"

#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/mm.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t heap_size = 128u << 20;

// Stays -1 until bench_image_open succeeds. Plain reads get this same descriptor through
// bench_image_fd, so both sides of a comparison read one open file.
int image_fd = -1;
uint64_t image_sectors;

// Every open reports the size taken in bench_image_open, so the image must be opened before the
// disk.
lumo_err_t image_open(const char *name, lumo_disk *disk) {
  if (std::strcmp(name, "img0") != 0)
    return lumo_error(LUMO_ERR_UNKNOWN_DEVICE, "not an image");
  disk->total_sectors = image_sectors;
  disk->id = 0;
  return LUMO_ERR_NONE;
}

lumo_err_t image_read(lumo_disk *, uint64_t sector, lumo_size_t count, void *buf) {
  size_t size = size_t(count) * 512;
  // pread carries its own offset, so no file position is shared with the plain reads. Sector 3
  // with a count of 8 reads 4096 bytes at 1536. A partial read counts as a failure, just like -1.
  if (pread(image_fd, buf, size, off_t(sector * 512)) != ssize_t(size))
    return lumo_error(LUMO_ERR_READ_ERROR, "short read");
  return LUMO_ERR_NONE;
}

lumo_disk_dev image_dev = {
    .name = "image",
    .id = 0x8e4d,
    .iterate = nullptr,
    .open = image_open,
    .close = nullptr,
    .read = image_read,
    .write = nullptr,
    .next = nullptr,
};

} // namespace

bool bench_heap_init() {
  void *heap = mmap(nullptr, heap_size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (heap == MAP_FAILED)
    return false;
  lumo_mm_add_region(uintptr_t(heap), heap_size);
  return true;
}

bool bench_image_open(const char *path) {
  image_fd = open(path, O_RDONLY);
  struct stat st;
  if (image_fd < 0 || fstat(image_fd, &st) != 0) {
    std::fprintf(stderr, "cannot open the image %s\n", path);
    return false;
  }
  // A trailing partial sector is cut off: a file of 1300 bytes gives 2 sectors, and
  // bench_image_bytes then returns 1024. Set before registering, because image_open hands it out.
  image_sectors = uint64_t(st.st_size) / 512;
  lumo_disk_dev_register(&image_dev);
  return true;
}

int bench_image_fd() { return image_fd; }

uint64_t bench_image_bytes() { return image_sectors * 512; }

double bench_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
