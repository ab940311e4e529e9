// Arbitrary bytes as an ext2/3/4 volume, walked and read whole (see fs_volume.h).
#include <lumo/dl.h>

#include "fs_volume.h"

LUMO_EXTERN_C void lumo_mod_init_ext2(lumo_dl_t mod);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return lumo_fuzz_fs_volume(data, size, lumo_mod_init_ext2, "(vol)/link");
}
