// Environment blocks from arbitrary bytes: the first input byte chooses a
// split; before it the block, after it lines of NAME=VALUE edits.  Each
// block is listed, edited (set, or delete when there is no '='), listed
// again, and must keep its size, its signature and the heap intact.
#include <lumo/envblk.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

#include <string.h>

#include "support/fuzz_heap.h"

namespace {

int count_vars(const char *name, const char *value, void *data) {
  // Touch every byte of both strings, so that a missing terminator shows.
  *static_cast<size_t *>(data) += strlen(name) + strlen(value) + 1;
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumo_fuzz_heap_init();
  if (size < 1)
    return 0;
  size_t free_before = lumo_fuzz_heap_free_bytes();
  const char sig[] = LUMO_ENVBLK_SIGNATURE;
  size_t split = data[0];
  const uint8_t *rest = data + 1;
  size_t rest_size = size - 1;
  if (split > rest_size)
    split = rest_size;

  // The signature is prepended so that most inputs reach the line walks.
  size_t block_size = LUMO_ENVBLK_SIGNATURE_SIZE + split;
  auto *buf = static_cast<char *>(lumo_malloc(block_size));
  if (!buf)
    return 0;
  memcpy(buf, sig, LUMO_ENVBLK_SIGNATURE_SIZE);
  memcpy(buf + LUMO_ENVBLK_SIGNATURE_SIZE, rest, split);
  lumo_envblk_t blk = lumo_envblk_open(buf, lumo_size_t(block_size));
  if (!blk) {
    lumo_free(buf);
    lumo_errno = LUMO_ERR_NONE;
    return 0;
  }

  size_t seen = 0;
  lumo_envblk_iterate(blk, &seen, count_vars);
  const uint8_t *p = rest + split;
  const uint8_t *end = rest + rest_size;
  while (p < end) {
    const uint8_t *line_end =
        static_cast<const uint8_t *>(memchr(p, '\n', size_t(end - p)));
    if (!line_end)
      line_end = end;
    char *line =
        lumo_strndup(reinterpret_cast<const char *>(p), lumo_size_t(line_end - p));
    if (line) {
      char *eq = lumo_strchr(line, '=');
      if (eq) {
        *eq = 0;
        lumo_envblk_set(blk, line, eq + 1);
      } else {
        lumo_envblk_delete(blk, line);
      }
      lumo_free(line);
    }
    p = line_end + (line_end < end ? 1 : 0);
  }
  lumo_envblk_iterate(blk, &seen, count_vars);
  if (blk->size != block_size || memcmp(blk->buf, sig, LUMO_ENVBLK_SIGNATURE_SIZE) != 0)
    __builtin_trap();
  lumo_envblk_close(blk);
  lumo_errno = LUMO_ERR_NONE;
  if (lumo_fuzz_heap_free_bytes() != free_before)
    __builtin_trap();
  return 0;
}
