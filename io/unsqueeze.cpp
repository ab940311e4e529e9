// The unsqueeze plug-in: filter slot 1 of the file layer.  A gzip file is
// wrapped in a file whose reads return the decompressed bytes: a ring
// holds the last 32 KiB of output, reads within it are served from there,
// and a read further back restarts the stream.  The
// decoded length and the CRC-32 must agree with the trailer before the
// read that reaches the end succeeds.
#include <lumo/crypto.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

#include <libgcrypt/cipher.h>

#include "unsqueeze_internal.h"

namespace {

using namespace lumo::unsqueeze;

constexpr lumo_size_t window_size = 32768;
constexpr uint64_t trailer_size = 8;
constexpr lumo_size_t crc_piece = 262144;
constexpr const char premature_end[] = "premature end of compressed";

lumo_dl_t self;

struct gzip_file {
  lumo_file_t source;
  gzip_frame frame;
  // Decompressed bytes so far; window holds the last window_size of them.
  uint64_t produced;
  // The running CRC-32, or none when no provider registered "CRC32".
  lumo_crypto_md_t crc;
  unsigned char *crc_context;
  inflater dec;
  unsigned char window[window_size];
};

void start_checksum(gzip_file *g) {
  if (g->crc)
    g->crc->desc->init(g->crc_context, 0);
}

bool reset(gzip_file *g) {
  g->produced = 0;
  start_checksum(g);
  return g->dec.reset();
}

// The trailer's claims, once the stream has ended at the decoded length:
// the stream ends where the trailer begins, and the CRC-32 agrees.
lumo_ssize_t verify(gzip_file *g) {
  if (g->dec.end_position() != g->source->size - trailer_size)
    return g->dec.fail(LUMO_ERR_BAD_COMPRESSED_DATA, premature_end);
  if (!g->crc)
    return 0;
  const gcry_md_spec_t *desc = g->crc->desc;
  desc->final(g->crc_context);
  // The digest's bytes give the number most significant byte first; the
  // trailer stores it least significant first.
  const unsigned char *md = desc->read(g->crc_context);
  const uint32_t computed = uint32_t(md[0]) << 24 | uint32_t(md[1]) << 16 |
                            uint32_t(md[2]) << 8 | uint32_t(md[3]);
  if (computed != g->frame.crc)
    return g->dec.fail(LUMO_ERR_BAD_COMPRESSED_DATA, "checksum mismatch %08x/%08x",
                       g->frame.crc, computed);
  return 0;
}

lumo_size_t min_size(uint64_t a, uint64_t b) { return lumo_size_t(a < b ? a : b); }

// Decodes room bytes into out, counted and checksummed; at the trailer's
// length the stream must end.  -1 with the error latched.
lumo_ssize_t decode(gzip_file *g, unsigned char *out, lumo_size_t room) {
  // The checksum takes each piece while it is still in the cache.
  lumo_size_t n = 0;
  while (n < room) {
    const lumo_size_t want = min_size(room - n, crc_piece);
    const lumo_ssize_t got = g->dec.decode(out + n, want);
    if (got < 0)
      return -1;
    if (g->crc)
      g->crc->desc->write(g->crc_context, out + n, lumo_size_t(got));
    n += lumo_size_t(got);
    if (lumo_size_t(got) < want)
      break;
  }
  g->produced += n;
  // A stream shorter than the trailer says.
  if (n < room)
    return g->dec.fail(LUMO_ERR_BAD_COMPRESSED_DATA, premature_end);
  if (g->produced == g->frame.isize) {
    // The stream must end here: one byte more means it is longer.
    unsigned char extra;
    if (!g->dec.ended()) {
      const lumo_ssize_t m = g->dec.decode(&extra, 1);
      if (m < 0)
        return -1;
      if (m > 0)
        return g->dec.fail(LUMO_ERR_BAD_COMPRESSED_DATA, premature_end);
    }
    if (verify(g) < 0)
      return -1;
  }
  return lumo_ssize_t(n);
}

// Decodes into the ring up to its end or up to limit bytes.
lumo_ssize_t decode_to_ring(gzip_file *g, uint64_t limit) {
  const lumo_size_t at = lumo_size_t(g->produced % window_size);
  return decode(g, g->window + at, min_size(window_size - at, limit));
}

// Keeps the last bytes of n just decoded elsewhere in the ring.
void mirror(gzip_file *g, const char *out, lumo_size_t n) {
  lumo_size_t keep = n < window_size ? n : window_size;
  const char *from = out + n - keep;
  uint64_t pos = g->produced - keep;
  while (keep > 0) {
    const lumo_size_t at = lumo_size_t(pos % window_size);
    const lumo_size_t step = window_size - at < keep ? window_size - at : keep;
    lumo_memmove(g->window + at, from, step);
    from += step;
    pos += step;
    keep -= step;
  }
}

// The ring holds the window_size bytes before produced, byte n at index
// n mod window_size.  Sequential reads decode straight into the caller's
// buffer and copy only the tail into the ring; reads behind produced are
// served from it, after the ring's end going on at index 0.
lumo_ssize_t gzip_read(lumo_file_t file, char *buf, lumo_size_t len) {
  auto *g = static_cast<gzip_file *>(file->data);
  uint64_t pos = file->offset;
  if (pos + window_size < g->produced) {
    if (!reset(g))
      return -1;
  } else if (g->dec.failed()) {
    return -1;
  }
  lumo_size_t done = 0;
  while (done < len) {
    if (pos < g->produced) {
      const lumo_size_t at = lumo_size_t(pos % window_size);
      const lumo_size_t n =
          min_size(min_size(len - done, g->produced - pos), window_size - at);
      lumo_memmove(buf + done, g->window + at, n);
      done += n;
      pos += n;
    } else if (pos > g->produced) {
      // Bytes before the read are decoded into the ring and passed over.
      if (decode_to_ring(g, pos - g->produced) < 0)
        return -1;
    } else {
      const lumo_size_t room = min_size(len - done, g->frame.isize - g->produced);
      auto *out = reinterpret_cast<unsigned char *>(buf + done);
      if (decode(g, out, room) < 0)
        return -1;
      mirror(g, buf + done, room);
      done += room;
      pos += room;
    }
  }
  return lumo_ssize_t(done);
}

void free_state(gzip_file *g) {
  g->dec.end();
  if (g->crc)
    lumo_free(g->crc_context);
  lumo_free(g);
}

lumo_err_t gzip_close(lumo_file_t file) {
  auto *g = static_cast<gzip_file *>(file->data);
  lumo_file_t source = g->source;
  free_state(g);
  lumo_file_close_inner(file, source);
  lumo_dl_unref(self);
  return LUMO_ERR_NONE;
}

lumo_fs unsqueeze_fs = {
    .next = nullptr,
    .prev = nullptr,
    .name = "unsqueeze",
    .dir = nullptr,
    .open = nullptr,
    .read = gzip_read,
    .close = gzip_close,
    .label = nullptr,
    .uuid = nullptr,
    .mtime = nullptr,
};

// The checksum comes from the crypto registry; without a provider the
// file is still read, unchecked, rather than every open failing.
bool find_checksum(gzip_file *g) {
  g->crc = lumo_crypto_lookup_md_by_name("CRC32");
  if (!g->crc) {
    lumo_dprintf("unsqueeze", "no CRC32 digest: %s is read unchecked\n", g->source->name);
    return true;
  }
  g->crc_context = static_cast<unsigned char *>(lumo_malloc(g->crc->desc->contextsize));
  if (!g->crc_context)
    g->crc = nullptr;
  return g->crc_context != nullptr;
}

lumo_file_t unsqueeze_open(lumo_file_t file, lumo_file_type_t type) {
  if (type & LUMO_FILE_TYPE_NO_DECOMPRESS) {
    lumo_errno = LUMO_ERR_NONE;
    return file;
  }
  lumo::heap_ptr<gzip_file> g(static_cast<gzip_file *>(lumo_zalloc(sizeof(gzip_file))));
  if (!g)
    return nullptr;
  // The ring is free until decoding starts.
  static_assert(window_size >= header_chunk);
  if (!read_gzip_frame(file, g->window, &g->frame)) {
    lumo_errno = LUMO_ERR_NONE;
    lumo_file_seek(file, 0);
    lumo_errno = LUMO_ERR_NONE;
    return file;
  }
  lumo::heap_ptr<lumo_file> wrapper(
      static_cast<lumo_file_t>(lumo_zalloc(sizeof(lumo_file))));
  if (!wrapper)
    return nullptr;
  g->source = file;
  lumo::scope_guard undo([&g] { free_state(g.release()); });
  if (!find_checksum(g.get()) || !g->dec.init({.file = file,
                                               .data = nullptr,
                                               .start = g->frame.data_start,
                                               .end = file->size - trailer_size}))
    return nullptr;
  start_checksum(g.get());
  // An empty file is never read, so its stream is checked now: a file
  // with zeros after its member would otherwise read as empty.
  if (g->frame.isize == 0 && decode(g.get(), g->window, 0) < 0)
    return nullptr;
  undo.disarm();
  wrapper->device = file->device;
  wrapper->fs = &unsqueeze_fs;
  wrapper->size = g->frame.isize;
  wrapper->not_easily_seekable = 1;
  wrapper->data = g.release();
  lumo_dl_ref(self);
  return wrapper.release();
}

} // namespace

LUMO_MOD_INIT(unsqueeze) {
  self = mod;
  lumo_file_filters[LUMO_FILE_FILTER_DECOMPRESS] = unsqueeze_open;
}

LUMO_MOD_FINI(unsqueeze) { lumo_file_filters[LUMO_FILE_FILTER_DECOMPRESS] = nullptr; }
