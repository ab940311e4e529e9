// What the files of the unsqueeze plug-in share: the DEFLATE decoder over
// zlib's inflate, and the gzip header test.
#ifndef LUMO_UNSQUEEZE_INTERNAL_H
#define LUMO_UNSQUEEZE_INTERNAL_H 1

#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/types.h>

#include <zlib.h>

namespace lumo::unsqueeze {

// Compressed input is read in pieces of this size.  zlib copies the
// output of every inflate call into its own window, up to 32 KiB, and
// each refill is one call: at 8 KiB of input that copy doubled the
// output's, at 256 KiB it is a small share of it.
constexpr lumo_size_t input_size = 262144;
// After a stored block, input is read in pieces of this size: enough for
// the next block's header, little to copy twice if that block is stored.
constexpr lumo_size_t header_read = 1024;
// The gzip header test reads no more than this from a file that may not
// be gzip at all.
constexpr lumo_size_t header_chunk = 8192;

// Where compressed bytes come from: a file region or a buffer in memory.
struct source {
  lumo_file_t file;          // none for a buffer
  const unsigned char *data; // the buffer, or none
  uint64_t start;            // where the DEFLATE stream begins
  uint64_t end;              // where it must end at the latest
};

// A raw DEFLATE stream decoded through zlib.  An error is latched: every
// later call fails the same way until the next reset.  Zeroed memory is a
// valid idle decoder; end() lets go of zlib's state and the input buffer.
class inflater {
public:
  // Allocates zlib's state; false with the error set.
  bool init(const source &src);
  void end();
  // Back to the beginning of the stream.
  bool reset();
  // Decodes at most room bytes into out, fewer only when the stream ends;
  // -1 with the error set.
  lumo_ssize_t decode(unsigned char *out, lumo_size_t room);
  // Latches an error and raises it; always -1.
  lumo_ssize_t fail(lumo_err_t code, const char *fmt, ...);
  // Raises the latched error, if any; true when there is one.
  bool failed() const;

  bool ended() const { return ended_; }
  // Where the stream ended in the source (valid once ended).
  uint64_t end_position() const { return in_pos_ - z_.avail_in; }

private:
  bool refill();
  lumo_size_t stored_left();

  source src_;
  z_stream z_;
  bool ready_;
  bool ended_;
  bool after_stored_; // the last refill went into the output
  uint64_t in_pos_;   // source position of the byte after the input buffer
  lumo_err_t error_;
  char message_[80];
  unsigned char *input_; // input_size bytes for a file, from init to end
};

// A gzip file's framing: where its DEFLATE stream begins, and its trailer.
struct gzip_frame {
  uint64_t data_start;
  uint32_t crc;
  uint32_t isize;
};

// Tests the file for a gzip header and reads the trailer, using buf
// (header_chunk bytes) for the header's bytes; false when the file is not
// gzip as this reader takes it.
bool read_gzip_frame(lumo_file_t file, unsigned char *buf, gzip_frame *frame);

} // namespace lumo::unsqueeze

#endif
