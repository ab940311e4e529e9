// HTTP request targets and the GET request.
#include <lumo/misc.h>
#include <lumo/reader.h>
#include <lumo/writer.h>

#include "http_request.h"

namespace lumo::http {

namespace {

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z');
}

bool is_hex(char c) { return hex_digit_value(c) >= 0; }

// Characters a path keeps as they are (RFC 3986: unreserved, sub-delims,
// ':', '@' and the '/' between segments).
bool is_path_char(char c) {
  return is_alnum(c) || (c && lumo_strchr("-._~!$&'()*+,;=:@/", c));
}

// Parses an authority of length bytes into host and port.
bool parse_authority(const char *text, size_t length, url *out) {
  size_t host_end = 0;
  size_t host_from = 0;
  size_t after = 0;
  if (length && text[0] == '[') {
    host_from = 1;
    host_end = 1;
    while (host_end < length &&
           (is_hex(text[host_end]) || text[host_end] == ':' || text[host_end] == '.'))
      host_end++;
    if (host_end == length || text[host_end] != ']')
      return false;
    after = host_end + 1;
  } else {
    while (host_end < length && (is_alnum(text[host_end]) || text[host_end] == '-' ||
                                 text[host_end] == '.' || text[host_end] == '_'))
      host_end++;
    after = host_end;
  }
  if (host_end == host_from || host_end - host_from >= host_room)
    return false;
  uint32_t port = default_port;
  if (after < length) {
    if (text[after] != ':' || after + 1 == length)
      return false;
    port = 0;
    for (size_t i = after + 1; i < length; i++) {
      if (text[i] < '0' || text[i] > '9')
        return false;
      port = port * 10 + uint32_t(text[i] - '0');
      if (port > 65535)
        return false;
    }
    if (!port)
      return false;
  }
  lumo_memmove(out->host, text + host_from, host_end - host_from);
  out->host[host_end - host_from] = '\0';
  out->port = uint16_t(port);
  return true;
}

// Appends the bytes to the target, percent-encoding those outside the
// path characters (and '%' itself unless keep_escapes, for a Location that
// is already a URI).
bool append_target(char *target, size_t *at, const char *text, size_t length,
                   bool keep_escapes) {
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < length; i++) {
    const char c = text[i];
    const bool plain = is_path_char(c) || (keep_escapes && (c == '%' || c == '?'));
    const size_t need = plain ? 1 : 3;
    if (*at + need >= target_room)
      return false;
    if (plain) {
      target[(*at)++] = c;
    } else {
      target[(*at)++] = '%';
      target[(*at)++] = digits[uint8_t(c) >> 4];
      target[(*at)++] = digits[uint8_t(c) & 15];
    }
  }
  target[*at] = '\0';
  return true;
}

bool starts_with_nocase(const char *text, const char *prefix) {
  for (; *prefix; text++, prefix++)
    if (ascii_lower(*text) != *prefix)
      return false;
  return true;
}

// A scheme name (RFC 3986, 3.1) and its ':'.
bool has_scheme(const char *text) {
  size_t i = 0;
  while (is_alnum(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')
    i++;
  return i && text[i] == ':' && !(text[0] >= '0' && text[0] <= '9');
}

} // namespace

bool parse_server(const char *server, url *out) {
  return parse_authority(server, lumo_strlen(server), out);
}

bool set_path(url *where, const char *name) {
  while (*name == '/')
    name++;
  char target[target_room];
  size_t at = 0;
  target[at++] = '/';
  target[at] = '\0';
  if (!append_target(target, &at, name, lumo_strlen(name), false))
    return false;
  lumo_memmove(where->target, target, at + 1);
  return true;
}

bool follow(url *where, const char *location) {
  url next = *where;
  const char *rest = location;
  if (!*rest)
    return false;
  if (starts_with_nocase(rest, "http://"))
    rest += 5;
  else if (has_scheme(rest))
    return false;
  size_t end = 0;
  while (rest[end] && rest[end] != '#')
    end++;
  size_t at = 0;
  if (rest[0] == '/' && rest[1] == '/') {
    rest += 2;
    end -= 2;
    size_t authority = 0;
    while (authority < end && rest[authority] != '/' && rest[authority] != '?')
      authority++;
    if (!parse_authority(rest, authority, &next))
      return false;
    rest += authority;
    end -= authority;
    next.target[at++] = '/';
    if (end && rest[0] == '/') {
      rest++;
      end--;
    }
  } else if (rest[0] != '/') {
    // Relative to the directory of the current target.
    const char *slash = lumo_strrchr(where->target, '/');
    at = slash ? size_t(slash - where->target) + 1 : 0;
    if (!at)
      next.target[at++] = '/';
  }
  if (!end && !at)
    return false;
  next.target[at] = '\0';
  if (!append_target(next.target, &at, rest, end, true))
    return false;
  *where = next;
  return true;
}

size_t build_request(char *out, size_t room, const url &where) {
  const bool literal6 = lumo_strchr(where.host, ':') != nullptr;
  char port[8] = "";
  if (where.port != default_port)
    lumo_snprintf(port, sizeof port, ":%u", unsigned(where.port));
  const int n = lumo_snprintf(out, room,
                              "GET %s HTTP/1.1\r\nHost: %s%s%s%s\r\nUser-Agent: LUMO\r\n"
                              "Accept: */*\r\nConnection: close\r\n\r\n",
                              where.target, literal6 ? "[" : "", where.host,
                              literal6 ? "]" : "", port);
  // The count is of what was written: one short of the room may be cut.
  return n > 0 && size_t(n) + 1 < room ? size_t(n) : 0;
}

} // namespace lumo::http
