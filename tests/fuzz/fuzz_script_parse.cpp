// Arbitrary text as a script: the first line is the text to parse and the
// lines after it are handed out as continuation lines (a NUL byte also ends
// a line).  Whether the parse succeeds or fails, once the result and every
// function it defined are released the heap must be exactly as full as
// before.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/script.h>
#include <lumo/term.h>

#include <string.h>

#include "support/fuzz_heap.h"

namespace {

struct lines {
  const uint8_t *data;
  size_t size;
  size_t pos;
};

// The next line without its end, as a heap string; none at the end.
char *next_line(lines *src) {
  if (src->pos >= src->size)
    return nullptr;
  size_t start = src->pos;
  size_t end = start;
  while (end < src->size && src->data[end] != '\n' && src->data[end] != 0)
    end++;
  src->pos = end + 1;
  return lumo_strndup(reinterpret_cast<const char *>(src->data) + start,
                      lumo_size_t(end - start));
}

lumo_err_t getline(char **line, int, void *data) {
  *line = next_line(static_cast<lines *>(data));
  return LUMO_ERR_NONE;
}

void quiet(const char *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumo_fuzz_heap_init();
  lumo_xputs = quiet;
  size_t before = lumo_fuzz_heap_free_bytes();
  lines src = {data, size, 0};
  char *first = next_line(&src);
  lumo_script *script = lumo_script_parse(first, getline, &src);
  lumo_free(first);
  lumo_script_free(script);
  while (lumo_script_function_list)
    lumo_script_function_remove(lumo_script_function_list->name);
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  lumo_errno = LUMO_ERR_NONE;
  return 0;
}
