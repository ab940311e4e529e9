// Sequential reads through the disk layer against plain reads of the same
// bytes from the image file, in the same run, for a few read sizes.
//
//   lumo-bench-disk-read [IMAGE]
//
// Without an image a 64 MiB file of pseudo-random bytes is made in /tmp.
// The disk driver here reads the file with pread, so the difference between
// the columns is what the layer costs: range checks, the cache for reads
// smaller than a block (a block read, a copy in and a copy out), the split
// of larger reads into driver reads.  The file is read once beforehand so
// that both sides read from the page cache.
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
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t MADE_IMAGE_SIZE = 64u << 20;
constexpr int PASSES = 3;

std::string make_image() {
  char path[] = "/tmp/lumo-bench-disk-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0)
    return "";
  std::vector<uint32_t> chunk(1 << 18);
  uint32_t x = 2463534242u;
  for (size_t done = 0; done < MADE_IMAGE_SIZE; done += chunk.size() * 4) {
    for (uint32_t &w : chunk) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      w = x;
    }
    if (write(fd, chunk.data(), chunk.size() * 4) != ssize_t(chunk.size() * 4))
      return "";
  }
  close(fd);
  return path;
}

// Best of a few passes over the first `bytes` of the image, in MiB/s.
template <typename Read> double best_rate(uint64_t bytes, size_t chunk, Read read) {
  std::vector<char> buf(chunk);
  double best = 0;
  for (int pass = 0; pass < PASSES; pass++) {
    double start = bench_now();
    for (uint64_t at = 0; at + chunk <= bytes; at += chunk)
      if (!read(at, chunk, buf.data()))
        return 0;
    double rate = double(bytes / chunk * chunk) / (1 << 20) / (bench_now() - start);
    if (rate > best)
      best = rate;
  }
  return best;
}

lumo_disk *disk;

bool layer_read(uint64_t at, size_t chunk, char *buf, bool cold) {
  if (cold)
    lumo_disk_cache_invalidate_all();
  return lumo_disk_read(disk, at / 512, at % 512, lumo_size_t(chunk), buf) ==
         LUMO_ERR_NONE;
}

} // namespace

int main(int argc, char **argv) {
  std::string path = argc > 1 ? argv[1] : make_image();
  bool made = argc <= 1;
  if (path.empty() || !bench_image_open(path.c_str()) || !bench_heap_init())
    return 1;
  uint64_t bytes = bench_image_bytes();
  disk = lumo_disk_open("img0");
  if (!disk) {
    std::fprintf(stderr, "%s\n", lumo_errmsg);
    return 1;
  }

  auto plain = [](uint64_t at, size_t chunk, char *buf) {
    return pread(bench_image_fd(), buf, chunk, off_t(at)) == ssize_t(chunk);
  };
  best_rate(bytes, 1 << 20, plain);

  // A region the cache holds whole (1021 blocks of 32 KiB) for the warm column.
  uint64_t warm_bytes = bytes < (16u << 20) ? bytes : (16u << 20);
  std::printf("image %s, %llu MiB; best of %d passes; MiB/s\n", path.c_str(),
              (unsigned long long)(bytes >> 20), PASSES);
  std::printf("%10s %14s %14s %14s %10s\n", "read size", "plain read", "layer, cold",
              "layer, cached", "cold/plain");
  for (size_t chunk :
       {size_t(4) << 10, size_t(64) << 10, size_t(1) << 20, size_t(8) << 20}) {
    double base = best_rate(bytes, chunk, plain);
    // Blocks cached by a pass are dropped before the next one.
    double cold = best_rate(bytes, chunk, [](uint64_t at, size_t n, char *buf) {
      return layer_read(at, n, buf, at == 0);
    });
    layer_read(0, size_t(warm_bytes), std::vector<char>(warm_bytes).data(), true);
    double cached = best_rate(warm_bytes, chunk, [](uint64_t at, size_t n, char *buf) {
      return layer_read(at, n, buf, false);
    });
    std::printf("%9zuK %14.0f %14.0f %14.0f %9.2fx\n", chunk >> 10, base, cold, cached,
                base > 0 ? cold / base : 0);
  }
  if (lumo_errno != LUMO_ERR_NONE)
    std::printf("error: %s\n", lumo_errmsg);
  lumo_disk_close(disk);
  if (made)
    unlink(path.c_str());
  return 0;
}
