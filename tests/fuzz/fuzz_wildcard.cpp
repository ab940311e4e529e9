// Arbitrary words expanded by the wildcard translator over a real FAT image
// (made by mkfs.fat and mtools, tests/fixtures/make-wildcard-images): its
// devices, directories and names.  The image is the file named by
// LUMO_FUZZ_WILDCARD_IMAGE.  Afterwards the heap must be as full as before.
#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/mm.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/patmatch_internal.h"
#include "support/fuzz_heap.h"
#include "support/mem_disk.h"

LUMO_EXTERN_C void lumo_mod_init_fat(lumo_dl_t mod);

namespace {

// Words longer than this only make the same steps slower.
constexpr size_t MAX_WORD = 512;

void set_up() {
  static bool done = [] {
    lumo_fuzz_heap_init();
    const char *image = std::getenv("LUMO_FUZZ_WILDCARD_IMAGE");
    if (!image) {
      std::fprintf(stderr, "LUMO_FUZZ_WILDCARD_IMAGE names no image\n");
      std::abort();
    }
    auto *driver = new MemDiskDriver;
    driver->add_file("hd0", image);
    driver->add("hd1", std::vector<uint8_t>(64 * 512));
    lumo_mod_init_fat(nullptr);
    lumo_env_set("root", "hd0");
    return true;
  }();
  (void)done;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  set_up();
  std::string word(reinterpret_cast<const char *>(data),
                   size < MAX_WORD ? size : MAX_WORD);
  word = word.substr(0, word.find('\0'));
  lumo_disk_cache_invalidate_all();
  size_t before = lumo_fuzz_heap_free_bytes();
  char **list = nullptr;
  lumo::patmatch::expand(word.c_str(), &list);
  if (list) {
    for (char **p = list; *p; p++)
      lumo_free(*p);
    lumo_free(list);
  }
  lumo_errno = LUMO_ERR_NONE;
  lumo_disk_cache_invalidate_all();
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  return 0;
}
