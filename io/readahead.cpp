// Buffered reading: whole aligned blocks of the wrapped file are kept in
// memory, small sequential reads are served from there, and the aligned
// middle of a large read goes straight to the caller's buffer.
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/readahead.h>

namespace {

// A wrapper file's data points to this state, which lumo_readahead_open creates and
// readahead_close frees. Between calls, buf[0..fill) mirrors the wrapped file from buf_offset on,
// and fill 0 means nothing is held. Reads take what they can from buf, then go to the wrapped file
// and leave the last bytes read in buf for the next call.
struct readahead {
  lumo_file_t file;    // the wrapped file
  lumo_size_t block;   // a power of two
  lumo_size_t fill;    // bytes held in buf
  uint64_t buf_offset; // file offset of buf[0]
  char buf[];          // block bytes
};

lumo_size_t block_size_for(lumo_file_t file, lumo_size_t wanted) {
  if (wanted == 0)
    wanted = LUMO_READAHEAD_DEFAULT_BLOCK;
  if (wanted > LUMO_READAHEAD_MAX_BLOCK)
    wanted = LUMO_READAHEAD_MAX_BLOCK;
  // A small file needs no bigger buffer than itself: with 5000 bytes and a larger request, the
  // loop below gives 8192. An empty file gives 1, so the block is never zero.
  if (file->size < wanted)
    wanted = lumo_size_t(file->size);
  lumo_size_t block = 1;
  while (block < wanted)
    block <<= 1;
  return block;
}

// Reading the wrapped file may reveal its size, so this runs again after each successful read.
// Once the wrapper's size is known it is no longer changed.
void follow_size(lumo_file_t file, const readahead *ra) {
  if (file->size == LUMO_FILE_SIZE_UNKNOWN)
    file->size = ra->file->size;
}

// Reads len bytes of the wrapped file at offset; -1 on failure.
lumo_ssize_t read_at(readahead *ra, uint64_t offset, char *buf, lumo_size_t len) {
  if (lumo_file_seek(ra->file, offset) == LUMO_UINT64_MAX)
    return -1;
  return lumo_file_read(ra->file, buf, len);
}

lumo_ssize_t readahead_read(lumo_file_t file, char *buf, lumo_size_t len) {
  auto *ra = static_cast<readahead *>(file->data);
  follow_size(file, ra);
  uint64_t pos = file->offset;
  lumo_size_t done = 0;

  // A hit may cover only the front of the request; the rest is read below. Subtracting after the
  // first test keeps the unsigned difference from wrapping.
  if (pos >= ra->buf_offset && pos - ra->buf_offset < ra->fill) {
    lumo_size_t at = lumo_size_t(pos - ra->buf_offset);
    lumo_size_t n = ra->fill - at < len ? ra->fill - at : len;
    lumo_memmove(buf, ra->buf + at, n);
    done = n;
    pos += n;
    len -= n;
  }
  // The rounding below needs at least one wanted byte, since it uses pos + len - 1.
  if (len == 0)
    return lumo_ssize_t(done);

  // The block holding the last byte wanted.
  const uint64_t last_block = (pos + len - 1) & ~uint64_t(ra->block - 1);
  // With 4096-byte blocks, pos 1000 and len 10000, the last byte is 10999 and last_block 8192:
  // 7192 bytes go directly to the caller and 2808 come through buf.
  if (pos < last_block) {
    const lumo_size_t middle = lumo_size_t(last_block - pos);
    lumo_ssize_t n = read_at(ra, pos, buf + done, middle);
    if (n < 0)
      return -1;
    follow_size(file, ra);
    done += lumo_size_t(n);
    if (lumo_size_t(n) < middle) {
      // After a short read the tail is kept, at most one block, so buf_offset need not be
      // block-aligned here. The hit test relies only on buf_offset and fill.
      lumo_size_t keep = lumo_size_t(n) < ra->block ? lumo_size_t(n) : ra->block;
      lumo_memmove(ra->buf, buf + done - keep, keep);
      ra->fill = keep;
      ra->buf_offset = pos + lumo_size_t(n) - keep;
      return lumo_ssize_t(done);
    }
    pos = last_block;
    len -= middle;
  }

  lumo_ssize_t n = read_at(ra, last_block, ra->buf, ra->block);
  if (n < 0)
    return -1;
  follow_size(file, ra);
  ra->fill = lumo_size_t(n);
  ra->buf_offset = last_block;
  const lumo_size_t at = lumo_size_t(pos - last_block);
  // The block may end before pos, at the end of the file; the test then gives 0 instead of a
  // wrapped difference.
  lumo_size_t avail = ra->fill > at ? ra->fill - at : 0;
  lumo_size_t copy = avail < len ? avail : len;
  lumo_memmove(buf + done, ra->buf + at, copy);
  return lumo_ssize_t(done + copy);
}

lumo_err_t readahead_close(lumo_file_t file) {
  auto *ra = static_cast<readahead *>(file->data);
  // The wrapped file's pointer lives in ra, so ra is freed only afterwards.
  lumo_file_close_inner(file, ra->file);
  lumo_free(ra);
  return LUMO_ERR_NONE;
}

lumo_fs readahead_fs = {
    .next = nullptr,
    .prev = nullptr,
    .name = "readahead",
    .dir = nullptr,
    .open = nullptr,
    .read = readahead_read,
    .close = readahead_close,
    .label = nullptr,
    .uuid = nullptr,
    .mtime = nullptr,
};

} // namespace

lumo_file_t lumo_readahead_open(lumo_file_t file, lumo_size_t block_size) {
  const lumo_size_t block = block_size_for(file, block_size);
  auto *ra = static_cast<readahead *>(lumo_malloc(sizeof(readahead) + block));
  auto *wrapper = static_cast<lumo_file_t>(lumo_zalloc(sizeof(lumo_file)));
  char *name = file->name ? lumo_strdup(file->name) : nullptr;
  // On failure the caller still owns file; on success the wrapper closes it. A file without a name
  // is no failure.
  if (!ra || !wrapper || (file->name && !name)) {
    lumo_free(ra);
    lumo_free(wrapper);
    lumo_free(name);
    return nullptr;
  }
  ra->file = file;
  ra->block = block;
  ra->fill = 0;
  ra->buf_offset = 0;
  wrapper->name = name;
  wrapper->device = file->device;
  wrapper->fs = &readahead_fs;
  wrapper->size = file->size;
  wrapper->not_easily_seekable = file->not_easily_seekable;
  wrapper->data = ra;
  return wrapper;
}

lumo_file_t lumo_buffile_open(const char *name, lumo_file_type_t type,
                              lumo_size_t block_size) {
  lumo::file_handle file(lumo_file_open(name, type));
  if (!file)
    return nullptr;
  lumo_file_t buffered = lumo_readahead_open(file.get(), block_size);
  // The buffered file closes the one it reads from.
  if (buffered)
    file.release();
  return buffered;
}
