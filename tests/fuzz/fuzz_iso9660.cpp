// Arbitrary bytes as an ISO 9660 volume: label, UUID and time, then every
// directory walked and every file read through the driver's own
// operations, and one open through the file layer.  Afterwards the heap
// must be as full as before.  The walk is bounded so that one input stays
// quick: a hostile volume can nest a directory in itself and give files
// sizes of 4 GiB.
#include <lumo/device.h>
#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/mm.h>

#include <string>
#include <vector>

#include "support/fuzz_heap.h"
#include "support/mem_disk.h"

LUMO_EXTERN_C void lumo_mod_init_iso9660(lumo_dl_t mod);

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
  if (entries->size() < MAX_ENTRIES_KEPT && !n.empty() && n != "." && n != ".." &&
      n.find('/') == std::string::npos)
    entries->push_back({n, bool(info->flags & LUMO_DIRHOOK_DIR)});
  return 0;
}

void read_file(lumo_fs_t iso, lumo_device_t device, const std::string &path) {
  lumo_file file = {};
  file.device = device;
  lumo_errno = LUMO_ERR_NONE;
  if (iso->open(&file, path.c_str()) != LUMO_ERR_NONE)
    return;
  static char buf[4096];
  // Forward in odd steps, then once back to the start.
  while (file.offset < file.size && file.offset < MAX_FILE_BYTES) {
    lumo_size_t len = 3001;
    if (file.size - file.offset < len)
      len = lumo_size_t(file.size - file.offset);
    lumo_ssize_t got = iso->read(&file, buf, len);
    if (got <= 0)
      break;
    file.offset += uint64_t(got);
  }
  file.offset = 0;
  iso->read(&file, buf, file.size < sizeof buf ? lumo_size_t(file.size) : sizeof buf);
  iso->close(&file);
}

void walk(lumo_fs_t iso, lumo_device_t device, const std::string &path, int depth,
          size_t *dirs) {
  if (depth > MAX_DEPTH || ++*dirs > MAX_DIRS)
    return;
  std::vector<Entry> entries;
  lumo_errno = LUMO_ERR_NONE;
  iso->dir(device, path.c_str(), collect, &entries);
  for (const Entry &e : entries) {
    std::string child = (path == "/" ? "/" : path + "/") + e.name;
    if (e.dir)
      walk(iso, device, child, depth + 1, dirs);
    else
      read_file(iso, device, child);
  }
}

MemDiskDriver &driver() {
  static MemDiskDriver *d = [] {
    lumo_fuzz_heap_init();
    lumo_mod_init_iso9660(nullptr);
    auto *made = new MemDiskDriver;
    made->add("vol", {}, 9);
    return made;
  }();
  return *d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemDiskDriver &d = driver();
  d.disks[0]->bytes.assign(data, data + size);
  d.disks[0]->reads.clear();
  lumo_disk_cache_invalidate_all();
  size_t before = lumo_fuzz_heap_free_bytes();

  lumo_device_t device = lumo_device_open("vol");
  if (device) {
    lumo_fs_t iso = lumo_fs_list;
    char *text = nullptr;
    lumo_errno = LUMO_ERR_NONE;
    iso->label(device, &text);
    lumo_free(text);
    text = nullptr;
    lumo_errno = LUMO_ERR_NONE;
    iso->uuid(device, &text);
    lumo_free(text);
    int64_t mtime = 0;
    lumo_errno = LUMO_ERR_NONE;
    iso->mtime(device, &mtime);
    size_t dirs = 0;
    walk(iso, device, "/", 0, &dirs);
    lumo_device_close(device);
  }
  lumo_errno = LUMO_ERR_NONE;
  lumo_file_t file = lumo_file_open("(vol)/README.TXT", LUMO_FILE_TYPE_TEST);
  if (file) {
    char buf[64];
    lumo_file_read(file, buf, sizeof buf);
    lumo_file_close(file);
  }
  lumo_errno = LUMO_ERR_NONE;

  lumo_disk_cache_invalidate_all();
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  return 0;
}
