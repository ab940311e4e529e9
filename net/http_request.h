// Where an HTTP GET goes and the request itself: the device's server part
// and redirect locations parsed into a host, a port and a request target,
// and the request built from them.  Only the characters of host names and
// address literals reach the Host field, and the target is percent-encoded,
// so neither a file name nor a server's Location can add header lines.
#ifndef LUMO_NET_HTTP_REQUEST_H
#define LUMO_NET_HTTP_REQUEST_H 1

#include <stddef.h>
#include <stdint.h>

namespace lumo::http {

constexpr uint16_t default_port = 80;
constexpr size_t host_room = 256;
constexpr size_t target_room = 1024;
constexpr size_t request_room = target_room + host_room + 128;
// Redirects followed for one open.
constexpr unsigned max_redirects = 5;

struct url {
  char host[host_room]; // an IPv6 literal without its brackets
  uint16_t port;
  char target[target_room];
};

// "host", "host:port", "[v6]" or "[v6]:port"; the target is left alone.
bool parse_server(const char *server, url *out);

// The file name as the target: one leading '/', every byte outside the
// characters of a path segment percent-encoded.
bool set_path(url *where, const char *name);

// Follows a Location: "http://authority/path", "//authority/path",
// "/path" or a path relative to the current target's directory; false
// for other schemes and malformed values, where is then unchanged.
bool follow(url *where, const char *location);

// The request; its length, or 0 when it does not fit.
size_t build_request(char *out, size_t room, const url &where);

} // namespace lumo::http

#endif
