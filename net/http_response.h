// The response to one HTTP/1.1 GET (RFC 9112), as bytes in and body
// pieces out: the status line, the header fields the client acts on, and
// the body framed by Content-Length, by chunks or by the end of the
// connection.  Every line and the count of lines are bounded; a body that
// ends early or disagrees with its framing fails rather than passing as
// complete.
#ifndef LUMO_NET_HTTP_RESPONSE_H
#define LUMO_NET_HTTP_RESPONSE_H 1

#include <stddef.h>
#include <stdint.h>

namespace lumo::http {

// Longest status, header, chunk-size or trailer line.
constexpr size_t max_line = 1024;
// Lines of the heads of the whole response: status lines, the empty lines
// and trailers count.
constexpr unsigned max_lines = 100;
constexpr size_t location_room = 512;
constexpr size_t status_room = 128;

enum class phase : uint8_t {
  status,      // the status line
  headers,     // header fields up to the empty line
  body,        // left bytes of a Content-Length body
  until_close, // a body without framing: it ends with the connection
  chunk_size,
  chunk_data, // left bytes of the current chunk
  chunk_end,  // the line break after a chunk
  trailers,
  done,
  failed, // message says why
};

struct response {
  phase at;
  unsigned status;
  char status_line[status_room]; // as sent, controls replaced
  bool has_length;
  uint64_t content_length;
  bool chunked;
  char location[location_room]; // empty when none
  bool head_done;               // the final response's head has been read
  uint64_t left;                // of the body or of the chunk
  uint64_t taken;               // body bytes handed over
  unsigned lines;
  size_t line_length;
  char line[max_line];
  char message[96];
};

void start(response &r);

// Body bytes inside the data given to feed.
struct piece {
  const uint8_t *data;
  size_t length;
};

// Reads from data until a body piece is found (set in *body, else its
// length is 0), the head ends, the response is done or failed, or the
// data run out; the count of bytes taken.  The caller feeds the rest
// again while the response is neither done nor failed.
size_t feed(response &r, const uint8_t *data, size_t size, piece *body);

// The connection ended: a body that runs to the end is complete; anything
// else not done has been cut short.
void finish(response &r);

bool is_redirect(unsigned status);

} // namespace lumo::http

#endif
