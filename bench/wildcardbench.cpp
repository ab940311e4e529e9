// The time to expand wildcards over a directory of many files on a FAT
// image, against two baselines measured in the same run: listing the same
// directory through the FAT driver without matching, and the host C
// library's glob(3) over the directory the image was filled from.
//
//   lumo-bench-wildcard IMAGE DIR SOURCE
//
// IMAGE holds the files of the host directory SOURCE in DIR.  The image is
// in the page cache for every pass; the sector cache is emptied before
// each.
#include "image_disk.h"

#include <lumo/device.h>
#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/fs.h>
#include <lumo/mm.h>

#include <glob.h>

#include <cstdio>
#include <string>

#include "commands/patmatch_internal.h"

LUMO_EXTERN_C void lumo_mod_init_fat(lumo_dl_t mod);

namespace {

constexpr int PASSES = 5;

int count_entry(const char *, const lumo_dirhook_info *, void *data) {
  ++*static_cast<size_t *>(data);
  return 0;
}

// Every entry of the directory through the driver; the count, 0 on error.
size_t list_pass(const char *dir) {
  lumo_disk_cache_invalidate_all();
  lumo_device_t device = lumo_device_open("img0");
  if (!device)
    return 0;
  size_t n = 0;
  if (lumo_fs_t fs = lumo_fs_probe(device))
    fs->dir(device, dir, count_entry, &n);
  lumo_device_close(device);
  return n;
}

size_t expand_pass(const std::string &word) {
  lumo_disk_cache_invalidate_all();
  char **list = nullptr;
  if (lumo::patmatch::expand(word.c_str(), &list) != LUMO_ERR_NONE || !list)
    return 0;
  size_t n = 0;
  for (; list[n]; n++)
    lumo_free(list[n]);
  lumo_free(list);
  return n;
}

size_t glob_pass(const std::string &pattern) {
  glob_t g;
  if (glob(pattern.c_str(), 0, nullptr, &g) != 0)
    return 0;
  size_t n = g.gl_pathc;
  globfree(&g);
  return n;
}

// The best time of the passes in milliseconds, and what a pass counted.
template <typename Pass> double best_ms(Pass pass, size_t *count) {
  double best = 0;
  for (int i = 0; i < PASSES; i++) {
    double start = bench_now();
    *count = pass();
    double ms = (bench_now() - start) * 1000;
    if (i == 0 || ms < best)
      best = ms;
  }
  return best;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IMAGE DIR SOURCE\n", argv[0]);
    return 2;
  }
  if (!bench_image_open(argv[1]) || !bench_heap_init())
    return 1;
  lumo_mod_init_fat(nullptr);
  const std::string dir = argv[2], source = argv[3];

  std::printf("%s in %s; best of %d passes\n", dir.c_str(), argv[1], PASSES);
  std::printf("%-28s %8s %10s\n", "", "names", "ms");
  size_t n;
  double list = best_ms([&] { return list_pass(dir.c_str()); }, &n);
  std::printf("%-28s %8zu %10.2f\n", "FAT listing, no matching", n, list);
  for (const char *pattern : {"*", "*7.txt", "f?2*"}) {
    double glob_ms = best_ms([&] { return glob_pass(source + "/" + pattern); }, &n);
    std::printf("%-28s %8zu %10.2f\n", ("host glob " + std::string(pattern)).c_str(), n,
                glob_ms);
    double expand =
        best_ms([&] { return expand_pass("(img0)" + dir + "/" + pattern); }, &n);
    std::printf("%-28s %8zu %10.2f  %.2fx listing\n",
                ("expansion " + std::string(pattern)).c_str(), n, expand,
                list > 0 ? expand / list : 0);
  }
  if (lumo_errno != LUMO_ERR_NONE)
    std::printf("error: %s\n", lumo_errmsg);
  return 0;
}
