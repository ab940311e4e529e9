// lumo-bench-unsqueeze FILE.gz...: MiB/s of decompressing each gzip file
// through the unsqueeze filter (a file in memory, read in 1 MiB pieces
// through the file layer) against zlib's own inflate of the same bytes
// into the same pieces, the same zlib build, best of 15 runs each;
// through the filter once more without the CRC provider; and libgcrypt's
// CRC-32 alone over as many bytes, which bounds the filter's rate.
#include <lumo/crypto.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/mm.h>

#include <zlib.h>

#include <libgcrypt/cipher.h>

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/host/fake_firmware.h"

LUMO_EXTERN_C void lumo_mod_init_crcdigest(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_crcdigest(void);
LUMO_EXTERN_C void lumo_mod_init_unsqueeze(lumo_dl_t mod);

namespace {

constexpr size_t piece = 1 << 20;
const std::string *current;

lumo_ssize_t memory_read(lumo_file_t file, char *buf, lumo_size_t len) {
  std::copy_n(current->data() + file->offset, len, buf);
  return lumo_ssize_t(len);
}

lumo_fs memory_fs = {
    .next = nullptr,
    .prev = nullptr,
    .name = "memory",
    .dir = nullptr,
    .open = nullptr,
    .read = memory_read,
    .close = nullptr,
    .label = nullptr,
    .uuid = nullptr,
    .mtime = nullptr,
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bytes decompressed through the filter, or 0 when it fails.
uint64_t through_filter(const std::string &packed, std::vector<char> &out) {
  current = &packed;
  auto *raw = static_cast<lumo_file_t>(lumo_zalloc(sizeof(lumo_file)));
  raw->fs = &memory_fs;
  raw->size = packed.size();
  lumo_file_t f =
      lumo_file_filters[LUMO_FILE_FILTER_DECOMPRESS](raw, LUMO_FILE_TYPE_LINUX_KERNEL);
  if (!f || f == raw) {
    std::fprintf(stderr, "not read as gzip: %s\n", lumo_errmsg);
    return 0;
  }
  uint64_t total = 0;
  lumo_ssize_t n;
  while ((n = lumo_file_read(f, out.data(), piece)) > 0)
    total += uint64_t(n);
  if (n < 0) {
    std::fprintf(stderr, "read failed: %s\n", lumo_errmsg);
    total = 0;
  }
  lumo_file_close(f);
  return total;
}

uint64_t through_zlib(const std::string &packed, std::vector<char> &out) {
  z_stream z = {};
  inflateInit2(&z, 16 + MAX_WBITS);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
  z.avail_in = uInt(packed.size());
  uint64_t total = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(piece);
    rc = inflate(&z, Z_NO_FLUSH);
    total += piece - z.avail_out;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END ? total : 0;
}

// libgcrypt's CRC-32 from the registry over crc_length bytes, 1 MiB at a
// time: the piece's bytes again and again, the rate is the same.
uint64_t crc_length;

uint64_t crc_only(const std::string &, std::vector<char> &out) {
  const gcry_md_spec_t *desc = lumo_crypto_lookup_md_by_name("CRC32")->desc;
  std::vector<unsigned char> context(desc->contextsize);
  desc->init(context.data(), 0);
  const uint64_t total = crc_length;
  for (uint64_t done = 0; done < total; done += piece)
    desc->write(context.data(), out.data(),
                size_t(std::min<uint64_t>(piece, total - done)));
  desc->final(context.data());
  return total;
}

template <typename Fn>
double best_rate(Fn fn, const std::string &packed, uint64_t *bytes) {
  std::vector<char> out(piece);
  double best = 0;
  for (int run = 0; run < 15; run++) {
    auto start = std::chrono::steady_clock::now();
    *bytes = fn(packed, out);
    double s = seconds_since(start);
    if (*bytes == 0)
      return 0;
    best = std::max(best, double(*bytes) / (1 << 20) / s);
  }
  return best;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lumo-bench-unsqueeze FILE.gz...\n");
    return 2;
  }
  lumo_host_firmware_config config;
  lumo_host_firmware_reset(&config);
  constexpr size_t heap_size = 64U << 20;
  void *heap = mmap(nullptr, heap_size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  lumo_mm_add_region(uintptr_t(heap), heap_size);
  lumo_mod_init_unsqueeze(nullptr);

  int status = 0;
  for (int i = 1; i < argc; i++) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string packed(std::istreambuf_iterator<char>(in), {});
    uint64_t filter_bytes = 0, unchecked_bytes = 0, zlib_bytes = 0;
    lumo_mod_init_crcdigest(nullptr);
    const double filter = best_rate(through_filter, packed, &filter_bytes);
    crc_length = filter_bytes;
    uint64_t crc_bytes = 0;
    const double crc = best_rate(crc_only, packed, &crc_bytes);
    // Without the CRC provider: what the decoding itself costs.
    lumo_mod_fini_crcdigest();
    const double unchecked = best_rate(through_filter, packed, &unchecked_bytes);
    const double zlib = best_rate(through_zlib, packed, &zlib_bytes);
    if (filter_bytes == 0 || filter_bytes != zlib_bytes ||
        unchecked_bytes != zlib_bytes) {
      std::fprintf(stderr, "%s: the two decoders disagree\n", argv[i]);
      status = 1;
      continue;
    }
    std::printf("%s: %llu -> %llu bytes\n  filter %.1f MiB/s, zlib inflate %.1f MiB/s, "
                "ratio %.2f\n  filter without the CRC-32 check %.1f MiB/s, ratio %.2f\n"
                "  libgcrypt's CRC-32 alone %.1f MiB/s, ratio %.2f\n",
                argv[i], (unsigned long long)packed.size(),
                (unsigned long long)filter_bytes, filter, zlib, filter / zlib, unchecked,
                unchecked / zlib, crc, crc / zlib);
  }
  return status;
}
