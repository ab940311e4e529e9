// The two buffer decoders of unsqueeze on arbitrary streams.  The first
// byte picks the decoder (bit 0), the offset (bits 1-4, in KiB) and the
// length (bits 5-7, in 8 KiB steps); the rest is the stream.  Whatever
// comes back, the count is the length asked for or -1, and the heap is as
// full afterwards as before.
#include <lumo/err.h>
#include <lumo/unsqueeze.h>

#include <stdlib.h>

#include "support/fuzz_heap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumo_fuzz_heap_init();
  if (size < 1)
    return 0;
  const size_t free_before = lumo_fuzz_heap_free_bytes();
  const uint64_t offset = uint64_t((data[0] >> 1) & 15) << 10;
  const lumo_size_t len = lumo_size_t((data[0] >> 5) + 1) << 13;
  static unsigned char out[8 << 13];
  auto decode = (data[0] & 1) ? lumo_zlib_decompress : lumo_deflate_decompress;
  lumo_ssize_t n = decode(data + 1, size - 1, offset, out, len);
  if (n != -1 && n != lumo_ssize_t(len))
    abort();
  lumo_errno = LUMO_ERR_NONE;
  if (lumo_fuzz_heap_free_bytes() != free_before)
    abort();
  return 0;
}
