// One HTTP response fed in pieces: the first byte chooses the piece size,
// the rest is the server's byte stream, then the connection ends.  Body
// pieces must lie inside what was fed, the body must never pass its
// Content-Length, and a response done with a length must have exactly it.
// The input's tail, when it parses as a server part or a Location, must
// give a request without stray line breaks.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "net/http_request.h"
#include "net/http_response.h"

namespace http = lumo::http;

namespace {

void check_request(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  http::url u{};
  if (!http::parse_server(text.c_str(), &u) && !http::parse_server("192.0.2.1", &u))
    abort();
  if (!http::set_path(&u, text.c_str()))
    return;
  http::follow(&u, text.c_str());
  char request[http::request_room];
  const size_t n = http::build_request(request, sizeof request, u);
  if (!n)
    abort();
  // The request line, four header lines and the empty line.
  size_t breaks = 0;
  for (size_t i = 0; i < n; i++)
    breaks += request[i] == '\n';
  if (breaks != 6 || strchr(u.target, '\r') || strchr(u.host, '\r'))
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  const size_t step = data[0] ? data[0] : size;
  data++;
  size--;
  http::response r;
  http::start(r);
  size_t at = 0;
  while (at < size && r.at != http::phase::failed && r.at != http::phase::done) {
    const size_t piece_size = step < size - at ? step : size - at;
    std::string copy(reinterpret_cast<const char *>(data + at), piece_size);
    const auto *bytes = reinterpret_cast<const uint8_t *>(copy.data());
    size_t used = 0;
    while (used < piece_size && r.at != http::phase::failed &&
           r.at != http::phase::done) {
      http::piece p;
      const size_t n = http::feed(r, bytes + used, piece_size - used, &p);
      if (n > piece_size - used || n == 0)
        abort();
      if (p.length && (p.data < bytes + used || p.data + p.length > bytes + used + n))
        abort();
      used += n;
    }
    if (r.has_length && r.head_done && r.taken > r.content_length)
      abort();
    at += piece_size;
  }
  http::finish(r);
  if (r.at == http::phase::done && r.has_length && r.status != 204 && r.status != 304 &&
      r.taken != r.content_length)
    abort();
  check_request(data, size < 300 ? size : 300);
  return 0;
}
