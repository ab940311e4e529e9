// The gzip framing (RFC 1952): the header before the DEFLATE stream and
// the trailer in the file's last 8 bytes.  Every field of the header must
// end before the trailer begins.
#include <lumo/file.h>
#include <lumo/reader.h>

#include "unsqueeze_internal.h"

namespace lumo::unsqueeze {

namespace {

enum : uint8_t {
  FHCRC = 0x02,
  FEXTRA = 0x04,
  FNAME = 0x08,
  FCOMMENT = 0x10,
  FRESERVED = 0xe0,
};

constexpr uint64_t header_size = 10;
constexpr uint64_t trailer_size = 8;
// The smallest gzip file: the header, an empty DEFLATE stream and the
// trailer.
constexpr uint64_t min_file_size = header_size + trailer_size;

// The header's bytes, read from the file in chunks, up to a limit.
class header_bytes {
public:
  header_bytes(lumo_file_t file, unsigned char *buf, uint64_t limit)
      : file_(file), buf_(buf), limit_(limit) {}

  uint64_t position() const { return pos_; }
  bool ok() const { return ok_; }

  // The next byte; 0 and failed from the limit on.
  uint8_t next() {
    if (!ok_ || (at_ == fill_ && !refill())) {
      ok_ = false;
      return 0;
    }
    pos_++;
    return buf_[at_++];
  }
  void skip(uint64_t n) {
    while (ok_ && n > 0) {
      if (at_ == fill_ && !refill()) {
        ok_ = false;
        return;
      }
      lumo_size_t step = fill_ - at_ < n ? fill_ - at_ : lumo_size_t(n);
      at_ += step;
      pos_ += step;
      n -= step;
    }
  }
  // Steps over a zero-terminated string.
  void skip_string() {
    while (ok_ && next() != 0)
      ;
  }

private:
  bool refill() {
    uint64_t left = limit_ - pos_;
    if (left == 0)
      return false;
    lumo_size_t want = left < header_chunk ? lumo_size_t(left) : header_chunk;
    if (lumo_file_seek(file_, pos_) == LUMO_UINT64_MAX)
      return false;
    lumo_ssize_t n = lumo_file_read(file_, buf_, want);
    if (n <= 0)
      return false;
    fill_ = lumo_size_t(n);
    at_ = 0;
    return true;
  }

  lumo_file_t file_;
  unsigned char *buf_;
  uint64_t limit_;
  uint64_t pos_ = 0;
  lumo_size_t at_ = 0, fill_ = 0;
  bool ok_ = true;
};

bool read_trailer(lumo_file_t file, gzip_frame *frame) {
  uint8_t raw[trailer_size];
  if (lumo_file_seek(file, file->size - trailer_size) == LUMO_UINT64_MAX ||
      lumo_file_read(file, raw, trailer_size) != lumo_ssize_t(trailer_size))
    return false;
  lumo::reader r(raw, sizeof raw);
  frame->crc = r.get_u32le();
  frame->isize = r.get_u32le();
  return r.ok();
}

} // namespace

bool read_gzip_frame(lumo_file_t file, unsigned char *buf, gzip_frame *frame) {
  // An unreported size (a network file still arriving) has no trailer to
  // read yet; a file too small for one is not gzip.
  if (file->size == LUMO_FILE_SIZE_UNKNOWN || file->size < min_file_size)
    return false;
  header_bytes h(file, buf, file->size - trailer_size);
  const uint8_t id1 = h.next(), id2 = h.next(), method = h.next(), flags = h.next();
  h.skip(6); // modification time, extra flags, operating system
  if (!h.ok() || id1 != 0x1f || (id2 != 0x8b && id2 != 0x9e) || method != 8 ||
      (flags & FRESERVED))
    return false;
  if (flags & FEXTRA) {
    const uint8_t lo = h.next(), hi = h.next();
    h.skip(uint64_t(lo) | uint64_t(hi) << 8);
  }
  if (flags & FNAME)
    h.skip_string();
  if (flags & FCOMMENT)
    h.skip_string();
  if (flags & FHCRC)
    h.skip(2);
  // Every skip stopped short of the trailer, or the header failed.
  if (!h.ok())
    return false;
  frame->data_start = h.position();
  return read_trailer(file, frame);
}

} // namespace lumo::unsqueeze
