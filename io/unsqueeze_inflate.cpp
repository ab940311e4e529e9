// The DEFLATE decoder of unsqueeze, over zlib's inflate (raw streams: the
// gzip and zlib framing is read here, not by zlib), and the two
// whole-buffer decoders.
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/unsqueeze.h>

#include <stdarg.h>

#include "unsqueeze_internal.h"

namespace lumo::unsqueeze {

namespace {

constexpr const char premature_end[] = "premature end of compressed";

} // namespace

void inflater::end() {
  if (ready_)
    inflateEnd(&z_);
  ready_ = false;
  lumo_free(input_);
  input_ = nullptr;
}

bool inflater::init(const source &src) {
  src_ = src;
  // A buffer is read where it is; a file through the input buffer.
  if (src.file) {
    input_ = static_cast<unsigned char *>(lumo_malloc(input_size));
    if (!input_)
      return false;
  }
  // Negative window bits: a raw stream with a 32 KiB window.
  int rc = inflateInit2(&z_, -MAX_WBITS);
  if (rc != Z_OK) {
    lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
    return false;
  }
  ready_ = true;
  return reset();
}

bool inflater::reset() {
  inflateReset(&z_);
  error_ = LUMO_ERR_NONE;
  ended_ = false;
  z_.avail_in = 0;
  z_.next_in = input_;
  after_stored_ = false;
  in_pos_ = src_.start;
  if (src_.start > src_.end) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "attempt to seek outside of the file");
    return false;
  }
  return true;
}

lumo_ssize_t inflater::fail(lumo_err_t code, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  lumo_vsnprintf(message_, sizeof message_, fmt, args);
  va_end(args);
  error_ = code;
  failed();
  return -1;
}

bool inflater::failed() const {
  if (error_ == LUMO_ERR_NONE)
    return false;
  lumo_error(error_, "%s", message_);
  return true;
}

// Bytes of a stored block zlib still has to copy, when it stopped inside
// one for want of input; else 0.  inflateMark gives -1 in the upper half
// and the count in the lower outside of a code.
lumo_size_t inflater::stored_left() {
  const long mark = inflateMark(&z_);
  return (mark >> 16) == -1 ? lumo_size_t(mark & 0xffff) : 0;
}

// Takes the next input: a buffer is handed over whole, a file region one
// read at a time.  Inside a stored block the block's bytes are read
// straight into the output and handed to zlib from there, so that its copy
// is one onto itself (memcpy is the kernel's memmove, which skips that);
// after such a block a short read takes the next block's header, so that
// a run of stored blocks is read into place too.  False when nothing is
// left.
bool inflater::refill() {
  const uint64_t left = src_.end - in_pos_;
  if (left == 0)
    return false;
  if (src_.data) {
    // zlib counts input in 32-bit units.
    const lumo_size_t n = left < 0x40000000U ? lumo_size_t(left) : 0x40000000U;
    z_.next_in = const_cast<unsigned char *>(src_.data + in_pos_);
    z_.avail_in = uInt(n);
    in_pos_ += n;
    return true;
  }
  lumo_size_t want = stored_left();
  unsigned char *into = z_.next_out;
  if (want > z_.avail_out)
    want = z_.avail_out;
  const bool in_place = want > 0;
  if (!in_place) {
    want = after_stored_ ? header_read : input_size;
    into = input_;
  }
  if (want > left)
    want = lumo_size_t(left);
  after_stored_ = in_place;
  if (lumo_file_seek(src_.file, in_pos_) == LUMO_UINT64_MAX)
    return false;
  lumo_ssize_t n = lumo_file_read(src_.file, into, want);
  if (n <= 0)
    return false;
  z_.next_in = into;
  z_.avail_in = uInt(n);
  in_pos_ += lumo_size_t(n);
  return true;
}

lumo_ssize_t inflater::decode(unsigned char *out, lumo_size_t room) {
  if (failed())
    return -1;
  z_.next_out = out;
  z_.avail_out = uInt(room);
  while (z_.avail_out > 0 && !ended_) {
    if (z_.avail_in == 0 && !refill()) {
      // Running out of input is ours; a failed read of the source keeps
      // its own error.
      if (in_pos_ == src_.end || lumo_errno == LUMO_ERR_NONE)
        return fail(LUMO_ERR_BAD_COMPRESSED_DATA, premature_end);
      return fail(lumo_errno, "%s", lumo_errmsg);
    }
    const uInt in_before = z_.avail_in, out_before = z_.avail_out;
    int rc = inflate(&z_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END)
      ended_ = true;
    else if (rc == Z_MEM_ERROR)
      return fail(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
    else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR)
      return fail(LUMO_ERR_BAD_COMPRESSED_DATA, "%s", z_.msg ? z_.msg : "invalid data");
    // A step that neither took input nor gave output with both at hand
    // would repeat forever.
    else if (z_.avail_in == in_before && z_.avail_out == out_before && z_.avail_in > 0)
      return fail(LUMO_ERR_BAD_COMPRESSED_DATA, premature_end);
  }
  return lumo_ssize_t(room - z_.avail_out);
}

} // namespace lumo::unsqueeze

namespace {

using lumo::unsqueeze::inflater;

// Decodes a raw stream from start in the buffer and delivers size bytes
// from the decompressed offset on.
lumo_ssize_t decode_range(const unsigned char *input, lumo_size_t input_size,
                          uint64_t start, uint64_t offset, void *output,
                          lumo_size_t size) {
  auto *dec = static_cast<inflater *>(lumo_zalloc(sizeof(inflater)));
  if (!dec)
    return -1;
  lumo::scope_guard release([dec] {
    dec->end();
    lumo_free(dec);
  });
  if (!dec->init({.file = nullptr, .data = input, .start = start, .end = input_size}))
    return -1;
  // Bytes before the offset are decoded into the output and dropped.
  auto *out = static_cast<unsigned char *>(output);
  unsigned char scratch[512];
  while (offset > 0) {
    const lumo_size_t step =
        offset < sizeof scratch ? lumo_size_t(offset) : sizeof scratch;
    lumo_ssize_t n = dec->decode(scratch, step);
    if (n < 0)
      return -1;
    if (lumo_size_t(n) < step)
      return dec->fail(LUMO_ERR_BAD_COMPRESSED_DATA, "%s", "premature end of compressed");
    offset -= step;
  }
  lumo_ssize_t n = dec->decode(out, size);
  if (n < 0)
    return -1;
  if (lumo_size_t(n) < size)
    return dec->fail(LUMO_ERR_BAD_COMPRESSED_DATA, "%s", "premature end of compressed");
  return n;
}

} // namespace

lumo_ssize_t lumo_zlib_decompress(const void *input, lumo_size_t input_size,
                                  uint64_t offset, void *output, lumo_size_t size) {
  const auto *in = static_cast<const unsigned char *>(input);
  // RFC 1950: method 8 in the low nibble, the pair a multiple of 31, no
  // preset dictionary.
  if (input_size < 2 || (in[0] & 0x0f) != 8 || (in[0] * 256U + in[1]) % 31 != 0 ||
      (in[1] & 0x20)) {
    lumo_error(LUMO_ERR_BAD_COMPRESSED_DATA, "unsupported gzip format");
    return -1;
  }
  return decode_range(in, input_size, 2, offset, output, size);
}

lumo_ssize_t lumo_deflate_decompress(const void *input, lumo_size_t input_size,
                                     uint64_t offset, void *output, lumo_size_t size) {
  return decode_range(static_cast<const unsigned char *>(input), input_size, 0, offset,
                      output, size);
}
