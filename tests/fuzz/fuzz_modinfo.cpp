// The loaded image as arbitrary bytes: the module-info block is looked for
// in its PE section table and walked as start-up walks it.  The image lies
// in an exactly sized allocation, so that any read outside it is a finding;
// the block found must lie inside the image, and every entry inside the
// block, each after the one before.
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/kernel.h>

#include <stdlib.h>
#include <string.h>

#include "platform/host/fake_firmware.h"
#include "support/fuzz_heap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool done;
  if (!done) {
    done = true;
    lumo_fuzz_heap_init();
    lumo_host_firmware_config config;
    config.memory_size = 1U << 20;
    lumo_host_firmware_reset(&config);
  }
  uint8_t *image = static_cast<uint8_t *>(malloc(size ? size : 1));
  if (size)
    memcpy(image, data, size);
  efi_loaded_image *loaded = lumo_host_loaded_image();
  loaded->image_base = image;
  loaded->image_size = size;

  lumo_module_info_header *block = lumo_efi_find_module_info();
  if (block) {
    const uint8_t *start = reinterpret_cast<const uint8_t *>(block);
    if (start < image || start + sizeof(*block) > image + size)
      abort();
    lumo_module_info_header header;
    memcpy(&header, start, sizeof header);
    if (header.magic != LUMO_MODINFO_MAGIC || header.size > size_t(image + size - start))
      abort();
    const uint8_t *last_end = start + sizeof(*block);
    unsigned entries = 0;
    for (lumo_module_header *h = lumo_modinfo_next(block, nullptr); h;
         h = lumo_modinfo_next(block, h)) {
      const uint8_t *at = reinterpret_cast<const uint8_t *>(h);
      if (at < last_end || h->size < sizeof(*h) || at + h->size > start + header.size)
        abort();
      last_end = at + h->size;
      // Entries are at least 8 bytes apart: the walk ends.
      if (++entries > header.size / sizeof(*h))
        abort();
    }
  }
  lumo_errno = LUMO_ERR_NONE;
  loaded->image_base = nullptr;
  loaded->image_size = 0;
  free(image);
  return 0;
}
