// Device paths from arbitrary bytes, shaped into whole nodes with an end
// node (support/device_path_shape.h).
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/term.h>

#include <stdlib.h>
#include <string.h>

#include "support/device_path_shape.h"
#include "support/fuzz_heap.h"

namespace {

// A path in its own exactly sized allocation, so that any read past the
// end node is caught.
struct shaped_path {
  uint8_t *bytes;
  size_t size;
};

shaped_path shape(const uint8_t *data, size_t size) {
  std::vector<uint8_t> path = lumo_fuzz_shape_device_path(data, size);
  uint8_t *bytes = static_cast<uint8_t *>(malloc(path.size()));
  memcpy(bytes, path.data(), path.size());
  return {bytes, path.size()};
}

// Printed text is dropped, after a look at its terminator.
volatile size_t printed_bytes;

void discard(const char *text) { printed_bytes = printed_bytes + strlen(text); }

void check_name(efi_device_path_t *dp) {
  char *name = lumo_efi_get_filename(dp);
  if (name) {
    if (name[0] != '/' || strchr(name, '\\') || strstr(name, "//"))
      abort();
    lumo_free(name);
  }
}

void check_copy(efi_device_path_t *dp) {
  efi_device_path_t *copy = lumo_efi_duplicate_device_path(dp);
  if (!copy)
    return;
  if (lumo_efi_compare_device_paths(dp, copy) != 0 ||
      lumo_efi_compare_device_paths(copy, dp) != 0)
    abort();
  lumo_free(copy);
}

void check_last(efi_device_path_t *dp, const shaped_path &p) {
  auto *last = reinterpret_cast<uint8_t *>(lumo_efi_find_last_device_path(dp));
  if (last && (last < p.bytes || last >= p.bytes + p.size - 4))
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumo_fuzz_heap_init();
  lumo_xputs = discard;

  // The first half is one path, the rest another to compare with.
  shaped_path a = shape(data, size / 2);
  shaped_path b = shape(data + size / 2, size - size / 2);
  auto *dp = reinterpret_cast<efi_device_path_t *>(a.bytes);

  check_name(dp);
  check_copy(dp);
  check_last(dp, a);
  lumo_efi_print_device_path(dp);
  lumo_efi_compare_device_paths(dp, reinterpret_cast<efi_device_path_t *>(b.bytes));

  free(a.bytes);
  free(b.bytes);
  lumo_errno = LUMO_ERR_NONE;
  return 0;
}
