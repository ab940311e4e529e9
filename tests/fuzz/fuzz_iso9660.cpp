// Arbitrary bytes as an ISO 9660 volume, walked and read whole (see fs_volume.h).
#include <lumo/dl.h>

#include "fs_volume.h"

LUMO_EXTERN_C void lumo_mod_init_iso9660(lumo_dl_t mod);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return lumo_fuzz_fs_volume(data, size, lumo_mod_init_iso9660, "(vol)/README.TXT");
}
