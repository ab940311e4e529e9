// The HTTP/1.1 response parser.
#include <lumo/misc.h>
#include <lumo/reader.h>

#include "http_response.h"

namespace lumo::http {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The characters of a field name (RFC 9110, token).
bool is_token(char c) {
  if (is_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z'))
    return true;
  return c && lumo_strchr("!#$%&'*+-.^_`|~", c);
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

void fail(response &r, const char *why) {
  r.at = phase::failed;
  lumo_snprintf(r.message, sizeof r.message, "%s", why);
}

// "HTTP/1.x SSS reason"; the reason may be empty or missing.
void status_line(response &r, const char *line, size_t length) {
  if (length < 12 || lumo_memcmp(line, "HTTP/1.", 7) != 0 || !is_digit(line[7]) ||
      line[8] != ' ' || !is_digit(line[9]) || !is_digit(line[10]) ||
      !is_digit(line[11]) || (length > 12 && line[12] != ' ')) {
    fail(r, "malformed HTTP status line");
    return;
  }
  r.status = unsigned(line[9] - '0') * 100 + unsigned(line[10] - '0') * 10 +
             unsigned(line[11] - '0');
  if (r.status < 100) {
    fail(r, "malformed HTTP status line");
    return;
  }
  size_t n = length < status_room - 1 ? length : status_room - 1;
  for (size_t i = 0; i < n; i++)
    r.status_line[i] = line[i] >= ' ' && line[i] < 0x7f ? line[i] : '?';
  r.status_line[n] = '\0';
  r.has_length = false;
  r.content_length = 0;
  r.chunked = false;
  r.location[0] = '\0';
  r.at = phase::headers;
}

void head_end(response &r) {
  // Interim responses (100 Continue and the like) come before the real one;
  // a switch of protocols was never asked for.
  if (r.status < 200) {
    if (r.status == 101)
      fail(r, "unexpected HTTP protocol switch");
    else
      r.at = phase::status;
    return;
  }
  r.head_done = true;
  if (r.status == 204 || r.status == 304) {
    r.at = phase::done;
  } else if (r.chunked) {
    r.at = phase::chunk_size;
  } else if (r.has_length) {
    r.left = r.content_length;
    r.at = r.left ? phase::body : phase::done;
  } else {
    r.at = phase::until_close;
  }
}

void header_line(response &r, const char *line, size_t length) {
  if (!length) {
    head_end(r);
    return;
  }
  // Folded continuation lines are obsolete and rejected (RFC 9112, 5.2).
  size_t name = 0;
  while (name < length && is_token(line[name]))
    name++;
  if (!name || name == length || line[name] != ':') {
    fail(r, "malformed HTTP header line");
    return;
  }
  size_t from = name + 1;
  size_t to = length;
  while (from < to && is_space(line[from]))
    from++;
  while (to > from && is_space(line[to - 1]))
    to--;
  const char *value = line + from;
  const size_t value_length = to - from;

  if (same_folded(line, name, "content-length")) {
    uint64_t n = 0;
    if (!parse_decimal(value, value_length, &n)) {
      fail(r, "malformed HTTP Content-Length");
    } else if (r.has_length && n != r.content_length) {
      fail(r, "conflicting HTTP Content-Length");
    } else {
      r.has_length = true;
      r.content_length = n;
    }
  } else if (same_folded(line, name, "transfer-encoding")) {
    if (r.chunked || !same_folded(value, value_length, "chunked"))
      fail(r, "unsupported HTTP transfer coding");
    else
      r.chunked = true;
  } else if (same_folded(line, name, "location")) {
    if (value_length >= location_room) {
      fail(r, "HTTP redirect location too long");
    } else {
      lumo_memmove(r.location, value, value_length);
      r.location[value_length] = '\0';
    }
  }
}

// The chunk size in hexadecimal, then optional extensions after ';'.
void chunk_size_line(response &r, const char *line, size_t length) {
  size_t i = 0;
  uint64_t size = 0;
  for (; i < length && hex_digit_value(line[i]) >= 0; i++) {
    if (size >> 60) {
      fail(r, "HTTP chunk size too large");
      return;
    }
    size = size << 4 | uint64_t(hex_digit_value(line[i]));
  }
  const size_t digits = i;
  while (i < length && is_space(line[i]))
    i++;
  if (!digits || (i < length && line[i] != ';')) {
    fail(r, "malformed HTTP chunk size");
    return;
  }
  if (r.has_length && size > r.content_length - r.taken) {
    fail(r, "HTTP chunks longer than the Content-Length");
    return;
  }
  r.left = size;
  r.at = size ? phase::chunk_data : phase::trailers;
}

void trailer_line(response &r, size_t length) {
  if (length)
    return;
  if (r.has_length && r.taken != r.content_length)
    fail(r, "HTTP chunks shorter than the Content-Length");
  else
    r.at = phase::done;
}

void line_done(response &r) {
  size_t length = r.line_length;
  if (length && r.line[length - 1] == '\r')
    length--;
  r.line_length = 0;
  const bool head_line =
      r.at == phase::status || r.at == phase::headers || r.at == phase::trailers;
  if (head_line && ++r.lines > max_lines) {
    fail(r, "too many HTTP header lines");
    return;
  }
  switch (r.at) {
  case phase::status:
    status_line(r, r.line, length);
    break;
  case phase::headers:
    header_line(r, r.line, length);
    break;
  case phase::chunk_size:
    chunk_size_line(r, r.line, length);
    break;
  case phase::chunk_end:
    if (length)
      fail(r, "malformed HTTP chunk end");
    else
      r.at = phase::chunk_size;
    break;
  case phase::trailers:
    trailer_line(r, length);
    break;
  default:
    break;
  }
}

bool in_body(phase at) {
  return at == phase::body || at == phase::until_close || at == phase::chunk_data;
}

} // namespace

void start(response &r) { lumo_memset(&r, 0, sizeof r); }

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

size_t feed(response &r, const uint8_t *data, size_t size, piece *body) {
  body->data = nullptr;
  body->length = 0;
  reader in(data, size);
  while (in.remaining() && r.at != phase::failed) {
    if (r.at == phase::done)
      // Bytes after a complete response carry nothing for this request.
      return size;
    if (in_body(r.at)) {
      size_t n = in.remaining();
      if (r.at != phase::until_close && r.left < n)
        n = size_t(r.left);
      body->data = data + in.position();
      body->length = n;
      in.skip(n);
      r.taken += n;
      if (r.at != phase::until_close) {
        r.left -= n;
        if (!r.left)
          r.at = r.at == phase::body ? phase::done : phase::chunk_end;
      }
      return in.position();
    }
    const char c = char(in.get_u8());
    if (c != '\n') {
      if (r.line_length == max_line) {
        fail(r, "HTTP header line too long");
        break;
      }
      r.line[r.line_length++] = c;
      continue;
    }
    const bool was_head = r.head_done;
    line_done(r);
    if (r.head_done != was_head)
      return in.position();
  }
  return r.at == phase::failed ? size : in.position();
}

void finish(response &r) {
  if (r.at == phase::until_close)
    r.at = phase::done;
  else if (r.at != phase::done && r.at != phase::failed)
    fail(r, "HTTP connection closed before the end of the response");
}

} // namespace lumo::http
