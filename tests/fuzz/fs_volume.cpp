/*
 * Puts the input on one in-memory disk, calls a file system's operations on it directly, and traps
 * if free heap ends up different from the level measured at the start. Driver and disk are created
 * on the first call and reused, so later calls only replace the disk's contents. The walk gathers
 * a directory's entries through a callback, then recurses or reads files, sharing one directory
 * counter. Errors from the operations are cleared or ignored.
 */
#include "fs_volume.h"

#include <lumo/device.h>
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/mm.h>

#include <string>
#include <vector>

#include "support/fuzz_heap.h"
#include "support/mem_disk.h"

namespace {

constexpr int MAX_DEPTH = 4;
constexpr size_t MAX_DIRS = 32;
constexpr size_t MAX_ENTRIES_KEPT = 64;
constexpr lumo_size_t MAX_FILE_BYTES = 1 << 16;

struct Entry {
  std::string name;
  bool dir;
};

int collect(const char *name, const lumo_dirhook_info *info, void *data) {
  auto *entries = static_cast<std::vector<Entry> *>(data);
  std::string n = name;
  // A name containing '/' would become several path components once walk joins it to its parent.
  if (entries->size() < MAX_ENTRIES_KEPT && !n.empty() && n != "." && n != ".." &&
      n.find('/') == std::string::npos)
    entries->push_back({n, bool(info->flags & LUMO_DIRHOOK_DIR)});
  return 0;
}

// Reads as the file layer does: never past the file's size.
void read_file(lumo_fs_t fs, lumo_device_t device, const std::string &path) {
  lumo_file file = {};
  file.device = device;
  lumo_errno = LUMO_ERR_NONE;
  if (fs->open(&file, path.c_str()) != LUMO_ERR_NONE)
    return;
  static char buf[4096];
  // Forward in odd steps, then once back to the start.
  while (file.offset < file.size && file.offset < MAX_FILE_BYTES) {
    // 3001 is no multiple of 512, so pieces straddle sector boundaries: a 7000-byte file is read
    // as 3001, 3001 and 998 bytes.
    lumo_size_t len = 3001;
    if (file.size - file.offset < len)
      len = lumo_size_t(file.size - file.offset);
    lumo_ssize_t got = fs->read(&file, buf, len);
    if (got <= 0)
      break;
    file.offset += uint64_t(got);
  }
  file.offset = 0;
  // An empty file still gets this call, with length 0.
  fs->read(&file, buf, file.size < sizeof buf ? lumo_size_t(file.size) : sizeof buf);
  fs->close(&file);
}

void walk(lumo_fs_t fs, lumo_device_t device, const std::string &path, int depth,
          size_t *dirs) {
  // The root is depth 0, so five levels can be entered; the 33rd directory is refused.
  if (depth > MAX_DEPTH || ++*dirs > MAX_DIRS)
    return;
  std::vector<Entry> entries;
  lumo_errno = LUMO_ERR_NONE;
  // The result is ignored, so entries reported before a failure are still visited.
  fs->dir(device, path.c_str(), collect, &entries);
  for (const Entry &e : entries) {
    std::string child = (path == "/" ? "/" : path + "/") + e.name;
    if (e.dir)
      walk(fs, device, child, depth + 1, dirs);
    else
      read_file(fs, device, child);
  }
}

// Only the first call's init is run; later calls get the same driver whatever they pass.
MemDiskDriver &driver(void (*init)(lumo_dl_t)) {
  static MemDiskDriver *d = [init] {
    lumo_fuzz_heap_init();
    init(nullptr);
    auto *made = new MemDiskDriver;
    made->add("vol", {}, 9);
    return made;
  }();
  return *d;
}

void drop_text(char *text) {
  lumo_free(text);
  lumo_errno = LUMO_ERR_NONE;
}

} // namespace

int lumo_fuzz_fs_volume(const uint8_t *data, size_t size, void (*init)(lumo_dl_t),
                        const char *probe) {
  MemDiskDriver &d = driver(init);
  d.disks[0]->bytes.assign(data, data + size);
  d.disks[0]->reads.clear();
  lumo_disk_cache_invalidate_all();
  // Measured after the one-time setup and the cache flush, so neither shows up as a difference.
  size_t before = lumo_fuzz_heap_free_bytes();

  lumo_device_t device = lumo_device_open("vol");
  if (device) {
    lumo_fs_t fs = lumo_fs_list;
    char *text = nullptr;
    lumo_errno = LUMO_ERR_NONE;
    fs->label(device, &text);
    drop_text(text);
    text = nullptr;
    fs->uuid(device, &text);
    drop_text(text);
    if (fs->mtime) {
      int64_t mtime = 0;
      fs->mtime(device, &mtime);
      lumo_errno = LUMO_ERR_NONE;
    }
    size_t dirs = 0;
    walk(fs, device, "/", 0, &dirs);
    lumo_device_close(device);
  }
  lumo_errno = LUMO_ERR_NONE;
  lumo_file_t file = lumo_file_open(probe, LUMO_FILE_TYPE_TEST);
  if (file) {
    char buf[64];
    lumo_file_read(file, buf, sizeof buf);
    lumo_file_close(file);
  }
  lumo_errno = LUMO_ERR_NONE;

  // Cached blocks occupy heap, so they must go before the comparison.
  lumo_disk_cache_invalidate_all();
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  return 0;
}
