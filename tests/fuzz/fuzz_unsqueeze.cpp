// The gzip filter over a fake file of arbitrary bytes.  The first byte
// gives a count of reads (low 4 bits), each described by the next 4 bytes
// (offset and length, 16 bits each, scaled to the file); the rest is the
// file.  A read that succeeds must return what zlib's own gzip decoder
// makes of the same bytes, backward seeks included; the heap must be as
// full afterwards as before.
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>

#include "support/byte_file.h"
#include "support/fuzz_heap.h"

LUMO_EXTERN_C void lumo_mod_init_crcdigest(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_init_unsqueeze(lumo_dl_t mod);

namespace {

// zlib's reading of a single-member gzip file that fills the input
// exactly; empty when zlib refuses it.
bool reference(const uint8_t *data, size_t size, std::string *out) {
  z_stream z = {};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
    return false;
  z.next_in = const_cast<uint8_t *>(data);
  z.avail_in = uInt(size);
  unsigned char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK && out->size() < (4U << 20)) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out->append(reinterpret_cast<char *>(buf), sizeof buf - z.avail_out);
  }
  bool ok = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumo_fuzz_heap_init();
  static bool started = [] {
    lumo_mod_init_crcdigest(nullptr);
    lumo_mod_init_unsqueeze(nullptr);
    return true;
  }();
  (void)started;
  if (size < 1)
    return 0;
  const unsigned reads = data[0] & 15;
  if (size < 1 + 4 * size_t(reads))
    return 0;
  const uint8_t *ops = data + 1;
  const uint8_t *file_data = ops + 4 * reads;
  const size_t file_size = size - 1 - 4 * reads;
  const size_t free_before = lumo_fuzz_heap_free_bytes();

  std::string expect;
  const bool known = reference(file_data, file_size, &expect);

  lumo_file_t raw = lumo_fuzz_byte_file(file_data, file_size);
  if (!raw)
    return 0;
  lumo_file_t f =
      lumo_file_filters[LUMO_FILE_FILTER_DECOMPRESS](raw, LUMO_FILE_TYPE_CONFIG);
  if (!f) {
    lumo_file_close(raw);
  } else {
    const bool wrapped = f != raw;
    // Large claimed sizes are read only in part.
    const uint64_t span = f->size < (4U << 20) ? f->size : (4U << 20);
    static char buf[65536];
    for (unsigned i = 0; i < reads; i++) {
      const uint64_t at = span * (ops[4 * i] | ops[4 * i + 1] << 8) / 65536;
      const lumo_size_t len = lumo_size_t(ops[4 * i + 2] | ops[4 * i + 3] << 8);
      lumo_file_seek(f, at);
      lumo_ssize_t n = lumo_file_read(f, buf, len);
      if (n > 0 && wrapped && known && at + lumo_size_t(n) <= expect.size() &&
          memcmp(buf, expect.data() + at, size_t(n)) != 0)
        abort();
      if (n > 0 && !wrapped && memcmp(buf, file_data + at, size_t(n)) != 0)
        abort();
    }
    lumo_file_close(f);
  }
  lumo_errno = LUMO_ERR_NONE;
  if (lumo_fuzz_heap_free_bytes() != free_before)
    abort();
  return 0;
}
