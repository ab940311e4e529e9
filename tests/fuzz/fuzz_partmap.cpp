// Arbitrary bytes as a disk, with both partition maps registered: every
// device and partition is walked (nesting included) and each name found is
// opened again, once with 512-byte and once with 4096-byte sectors.
// Afterwards the heap must be as full as before.
#include <lumo/device.h>
#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/partition.h>

#include <string>
#include <vector>

#include "support/fuzz_heap.h"
#include "support/mem_disk.h"

LUMO_EXTERN_C void lumo_mod_init_mbrslice(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_init_guidslice(lumo_dl_t mod);

namespace {

// Names to open again; a hostile disk can have many partitions.
constexpr size_t MAX_REOPENED = 64;

int collect(const char *name, void *data) {
  auto *names = static_cast<std::vector<std::string> *>(data);
  if (names->size() < MAX_REOPENED)
    names->push_back(name);
  return 0;
}

MemDiskDriver &driver() {
  static MemDiskDriver *d = [] {
    lumo_fuzz_heap_init();
    lumo_mod_init_mbrslice(nullptr);
    lumo_mod_init_guidslice(nullptr);
    auto *made = new MemDiskDriver;
    made->add("hd0", {}, 9);
    made->add("hd1", {}, 12);
    return made;
  }();
  return *d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemDiskDriver &d = driver();
  for (auto &disk : d.disks) {
    disk->bytes.assign(data, data + size);
    disk->reads.clear();
  }
  size_t before = lumo_fuzz_heap_free_bytes();

  std::vector<std::string> names;
  lumo_device_iterate(collect, &names);
  for (const std::string &name : names) {
    lumo_disk_t disk = lumo_disk_open(name.c_str());
    if (disk)
      lumo_disk_close(disk);
  }
  lumo_errno = LUMO_ERR_NONE;

  lumo_disk_cache_invalidate_all();
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  return 0;
}
