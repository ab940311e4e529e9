// The rescue splitter over arbitrary text: the first line is the command
// line, later lines answer its requests for continuation lines; a few
// variables exist so that expansion is exercised.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/parser.h>

#include "support/fuzz_heap.h"

namespace {

struct Input {
  const char *pos;
  const char *end;
};

char *take_line(Input &in) {
  if (in.pos >= in.end)
    return nullptr;
  const char *start = in.pos;
  while (in.pos < in.end && *in.pos != '\n')
    in.pos++;
  char *line = lumo_strndup(start, lumo_size_t(in.pos - start));
  if (in.pos < in.end)
    in.pos++;
  return line;
}

lumo_err_t next_line(char **line, int, void *data) {
  *line = take_line(*static_cast<Input *>(data));
  return LUMO_ERR_NONE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumo_fuzz_heap_init();
  static bool vars_set;
  if (!vars_set) {
    lumo_env_set("a", "x y");
    lumo_env_set("empty", "");
    lumo_env_set("q", "'\"$a\\");
    lumo_env_set("b-c", "hyphen");
    vars_set = true;
  }
  // NUL bytes would end the text early; the splitter works on C strings.
  Input in{reinterpret_cast<const char *>(data),
           reinterpret_cast<const char *>(data) + size};
  size_t before = lumo_fuzz_heap_free_bytes();
  char *line = take_line(in);
  if (!line)
    return 0;
  int argc;
  char **argv;
  if (lumo_parser_split_cmdline(line, next_line, &in, &argc, &argv) == LUMO_ERR_NONE &&
      argc > 0) {
    // All words lie one after another in the allocation of argv[0].
    for (int i = 0; i + 1 < argc; i++)
      if (argv[i + 1] != argv[i] + lumo_strlen(argv[i]) + 1)
        __builtin_trap();
    if (argv[argc])
      __builtin_trap();
    lumo_free(argv[0]);
    lumo_free(argv);
  }
  lumo_free(line);
  // Whatever the splitter allocated is gone again.
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  lumo_errno = LUMO_ERR_NONE;
  return 0;
}
