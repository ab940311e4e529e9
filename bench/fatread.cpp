// Reading one large file of a FAT image through the file layer and the
// FAT driver, against plain reads of the same bytes from the image file, in
// the same run, for a few read sizes.
//
//   lumo-bench-fat-read IMAGE PATH
//
// The disk driver here reads the image with pread.  A first read through
// the file layer records, with a read hook, the image ranges that hold the
// file; the plain column reads exactly those ranges with pread, so the
// difference between the columns is what the file layer, the driver (FAT
// lookups, cluster by cluster reads) and the disk layer cost.  The image is
// in the page cache for both.

#include "image_disk.h"

#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/mm.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

LUMO_EXTERN_C void lumo_mod_init_fat(lumo_dl_t mod);

namespace {

constexpr int PASSES = 5;

// Byte ranges of the image, merged where they touch.
struct Range {
  uint64_t at, length;
};

void record(lumo_disk_addr_t sector, unsigned offset, unsigned length, void *data) {
  auto *ranges = static_cast<std::vector<Range> *>(data);
  uint64_t at = sector * 512 + offset;
  if (!ranges->empty() && ranges->back().at + ranges->back().length == at)
    ranges->back().length += length;
  else
    ranges->push_back({at, length});
}

// Reads the whole file through the file layer; false on an error.
bool layer_pass(const std::string &name, size_t chunk, std::vector<Range> *ranges) {
  lumo_disk_cache_invalidate_all();
  lumo_file_t file = lumo_file_open(name.c_str(), LUMO_FILE_TYPE_TEST);
  if (!file)
    return false;
  if (ranges) {
    file->read_hook = record;
    file->read_hook_data = ranges;
  }
  std::vector<char> buf(chunk);
  lumo_ssize_t got;
  while ((got = lumo_file_read(file, buf.data(), lumo_size_t(chunk))) > 0) {
  }
  lumo_file_close(file);
  return got == 0;
}

// The same bytes with pread, chunk by chunk within each range.
bool plain_pass(const std::vector<Range> &ranges, size_t chunk) {
  std::vector<char> buf(chunk);
  for (const Range &r : ranges)
    for (uint64_t done = 0; done < r.length;) {
      size_t n = size_t(std::min<uint64_t>(chunk, r.length - done));
      if (pread(bench_image_fd(), buf.data(), n, off_t(r.at + done)) != ssize_t(n))
        return false;
      done += n;
    }
  return true;
}

template <typename Pass> double best_rate(uint64_t bytes, Pass pass) {
  double best = 0;
  for (int i = 0; i < PASSES; i++) {
    double start = bench_now();
    if (!pass())
      return 0;
    double rate = double(bytes) / (1 << 20) / (bench_now() - start);
    if (rate > best)
      best = rate;
  }
  return best;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IMAGE PATH\n", argv[0]);
    return 2;
  }
  if (!bench_image_open(argv[1]) || !bench_heap_init())
    return 1;
  lumo_mod_init_fat(nullptr);

  const std::string name = std::string("(img0)") + argv[2];
  std::vector<Range> ranges;
  if (!layer_pass(name, 1 << 20, &ranges)) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), lumo_errmsg);
    return 1;
  }
  uint64_t bytes = 0;
  for (const Range &r : ranges)
    bytes += r.length;

  std::printf("%s in %s: %llu MiB in %zu runs; best of %d passes; MiB/s\n", argv[2],
              argv[1], (unsigned long long)(bytes >> 20), ranges.size(), PASSES);
  std::printf("%10s %14s %14s %12s\n", "read size", "plain read", "file layer",
              "layer/plain");
  for (size_t chunk : {size_t(64) << 10, size_t(1) << 20, size_t(8) << 20}) {
    double plain = best_rate(bytes, [&] { return plain_pass(ranges, chunk); });
    double layer = best_rate(bytes, [&] { return layer_pass(name, chunk, nullptr); });
    std::printf("%9zuK %14.0f %14.0f %11.2fx\n", chunk >> 10, plain, layer,
                plain > 0 ? layer / plain : 0);
  }
  if (lumo_errno != LUMO_ERR_NONE)
    std::printf("error: %s\n", lumo_errmsg);
  return 0;
}
