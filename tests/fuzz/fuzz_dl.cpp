// Arbitrary bytes as a plug-in file, linked against the kernel's exports
// and a planted global of an already loaded plug-in, without running any of
// its code.  A load that succeeds is unloaded again; either way the heap
// must be exactly as full as before, so that a lost block shows up here.
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/mm.h>

#include <stdlib.h>
#include <string.h>

#include "support/fuzz_heap.h"

namespace {

void setup() {
  static bool done;
  if (done)
    return;
  done = true;
  lumo_fuzz_heap_init();
  lumo_register_exported_symbols();
  static char planted;
  lumo_dl_register_symbol("other_global", &planted, 0, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  // The loader rewrites the symbol table in place; an exactly sized copy
  // also makes any read past the end a finding.
  uint8_t *image = static_cast<uint8_t *>(malloc(size ? size : 1));
  if (size)
    memcpy(image, data, size);
  size_t before = lumo_fuzz_heap_free_bytes();
  lumo_dl_t mod = lumo_dl_load_core_noinit(image, lumo_size_t(size));
  if (mod) {
    mod->ref_count = 0;
    mod->fini = nullptr;
    lumo_dl_unload(mod);
  }
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  lumo_errno = LUMO_ERR_NONE;
  free(image);
  return 0;
}
