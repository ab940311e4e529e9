// MO catalogs from arbitrary bytes: the input is the file /locale/xx.mo,
// loaded as the catalog of language xx and asked for a few messages,
// formats among them; every answer must be a terminated string that takes
// the arguments of its message, and closing gives back all memory.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>

#include <string.h>

#include <string>

#include "lingua/lingua_internal.h"
#include "support/fuzz_heap.h"
#include "support/mem_world.h"

namespace {

const char *const messages[] = {"", "a", "Booting `%s'", "%ds", "error: %s.\n", "zzz"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumo_fuzz_world &w = lumo_fuzz_mem_world();
  w.fs.files.clear();
  w.fs.add("/locale/xx.mo", std::string(reinterpret_cast<const char *>(data), size));
  size_t free_before = lumo_fuzz_heap_free_bytes();

  lumo::lingua::catalog c = {};
  if (lumo::lingua::load(&c, "xx", nullptr, "(md0)") == LUMO_ERR_NONE)
    for (const char *m : messages) {
      const char *t = lumo::lingua::lookup(&c, m);
      if (t && (strlen(t) > size || lumo_printf_fmt_check(t, m) != LUMO_ERR_NONE))
        __builtin_trap();
    }
  lumo::lingua::close(&c);
  lumo_errno = LUMO_ERR_NONE;
  if (lumo_fuzz_heap_free_bytes() != free_before)
    __builtin_trap();
  return 0;
}
