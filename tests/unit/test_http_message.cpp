// HTTP responses on crafted bytes, fed whole and one byte at a time: status
// lines, header fields and their bounds, Content-Length, chunked and
// close-delimited bodies, framing that disagrees, bodies cut short; and the
// request side: server parts, file names as targets, redirect locations.
#include <gtest/gtest.h>

#include <string>

#include "net/http_request.h"
#include "net/http_response.h"

namespace http = lumo::http;

namespace {

// The end state of one parse. The strings are copies, because the parser they come from is local
// to run().
struct Outcome {
  http::phase at;
  unsigned status;
  std::string body;
  std::string message;
};

// Feeds the bytes in pieces of step bytes (0: all at once), then the end of
// the connection when closed.
Outcome run(const std::string &bytes, size_t step = 0, bool closed = true) {
  http::response r;
  http::start(r);
  Outcome out;
  size_t at = 0;
  // Each round plays one arrival from the network. Reading stops as soon as the parser has
  // finished or failed, even with bytes left over.
  while (at < bytes.size() && r.at != http::phase::failed && r.at != http::phase::done) {
    size_t size = step ? std::min(step, bytes.size() - at) : bytes.size() - at;
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.data() + at);
    size_t used = 0;
    // feed() may take fewer bytes than it is given, for instance when it stops at the end of the
    // head, so the rest of the same arrival is offered again from where it stopped.
    while (used < size && r.at != http::phase::failed && r.at != http::phase::done) {
      http::piece p;
      const size_t n = http::feed(r, data + used, size - used, &p);
      EXPECT_LE(n, size - used);
      if (p.length) {
        // A piece points into the input and is not a copy; it has to lie within the bytes that
        // this call consumed.
        EXPECT_GE(p.data, data + used);
        EXPECT_LE(p.data + p.length, data + used + n);
        out.body.append(reinterpret_cast<const char *>(p.data), p.length);
      }
      used += n;
    }
    // Moves past the whole arrival, including bytes the parser left untouched after the end of the
    // body.
    at += size;
  }
  // Reports the end of the connection. A body without any framing is completed by this, while a
  // response with a known length or with chunks still outstanding fails here.
  if (closed)
    http::finish(r);
  out.at = r.at;
  out.status = r.status;
  out.message = r.message;
  // taken counts body bytes only, not the head or the chunk framing, and must match in failed runs
  // too.
  EXPECT_EQ(r.taken, out.body.size());
  return out;
}

// Just the status line; each case adds its own fields and the empty line that ends the head.
const std::string ok = "HTTP/1.1 200 OK\r\n";

// body_or_message is the whole expected body when good is true, and otherwise the exact error
// message.
struct Case {
  const char *what;
  std::string bytes;
  bool good;
  const char *body_or_message;
};

TEST(HttpResponse, Framings) {
  const std::string big_chunk(3000, 'x');
  // Accepted responses come first, refused ones after the blank line. In the plain chunked case,
  // size 5 gives "hello", size 6 gives " world" with its extension ignored, and size 0 ends the
  // body, with the trailer left out of it. The two "past 64 bits" cases both use 2 to the power
  // 64, written in decimal as a length and in hexadecimal as a chunk size, which is the first
  // value that no longer fits.
  const Case cases[] = {
      {"length", ok + "Content-Length: 5\r\n\r\nhello", true, "hello"},
      {"bytes after a complete body", ok + "Content-Length: 2\r\n\r\nhello", true, "he"},
      {"empty body", ok + "Content-Length: 0\r\n\r\n", true, ""},
      {"no framing: ends with the connection", ok + "Server: x\r\n\r\nto the end", true,
       "to the end"},
      {"bare line feeds", "HTTP/1.0 200 OK\nContent-Length: 3\n\nabc", true, "abc"},
      {"status without reason", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nz", true, "z"},
      {"interim response first",
       "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nhi", true, "hi"},
      {"chunked",
       ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n"
            "0\r\nX-Trailer: t\r\n\r\n",
       true, "hello world"},
      {"chunked, coding name in capitals",
       ok + "transfer-encoding:  Chunked \r\n\r\nA \r\n0123456789\r\n0\r\n\r\n", true,
       "0123456789"},
      {"chunked with an agreeing length",
       ok + "Content-Length: 4\r\nTransfer-Encoding: "
            "chunked\r\n\r\n2\r\nab\r\n2\r\ncd\r\n0\r\n"
            "\r\n",
       true, "abcd"},
      {"repeated equal lengths", ok + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nq",
       true, "q"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", true, ""},

      {"length cut short", ok + "Content-Length: 10\r\n\r\nhello", false,
       "HTTP connection closed before the end of the response"},
      {"head cut short", ok + "Content-Length: 10\r\n", false,
       "HTTP connection closed before the end of the response"},
      {"chunk cut short", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", false,
       "HTTP connection closed before the end of the response"},
      {"chunked without the last chunk",
       ok + "Transfer-Encoding: chunked\r\n\r\n1\r\nh\r\n", false,
       "HTTP connection closed before the end of the response"},
      {"chunks longer than the length",
       ok + "Content-Length: 3\r\nTransfer-Encoding: "
            "chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
       false, "HTTP chunks longer than the Content-Length"},
      {"chunks shorter than the length",
       ok + "Transfer-Encoding: chunked\r\nContent-Length: "
            "5\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
       false, "HTTP chunks shorter than the Content-Length"},
      {"conflicting lengths", ok + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       false, "conflicting HTTP Content-Length"},
      {"length not a number", ok + "Content-Length: 1x\r\n\r\nab", false,
       "malformed HTTP Content-Length"},
      {"negative length", ok + "Content-Length: -1\r\n\r\nab", false,
       "malformed HTTP Content-Length"},
      {"length past 64 bits", ok + "Content-Length: 18446744073709551616\r\n\r\n", false,
       "malformed HTTP Content-Length"},
      {"other coding", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n", false,
       "unsupported HTTP transfer coding"},
      {"chunked twice",
       ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", false,
       "unsupported HTTP transfer coding"},
      {"chunk size past 64 bits",
       ok + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", false,
       "HTTP chunk size too large"},
      {"chunk size not hexadecimal", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       false, "malformed HTTP chunk size"},
      {"chunk without its line break",
       ok + "Transfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n", false,
       "malformed HTTP chunk end"},
      {"not HTTP", "SSH-2.0-x\r\n\r\n", false, "malformed HTTP status line"},
      {"status of two digits", "HTTP/1.1 20 OK\r\n\r\n", false,
       "malformed HTTP status line"},
      {"HTTP/2 status line", "HTTP/2 200 OK\r\n\r\n", false,
       "malformed HTTP status line"},
      {"folded header", ok + "X-A: 1\r\n  folded\r\n\r\n", false,
       "malformed HTTP header line"},
      {"space before the colon", ok + "Content-Length : 1\r\n\r\nx", false,
       "malformed HTTP header line"},
      {"protocol switch", "HTTP/1.1 101 Switching\r\n\r\n", false,
       "unexpected HTTP protocol switch"},
      {"header line too long", ok + "X: " + std::string(http::max_line, 'a') + "\r\n\r\n",
       false, "HTTP header line too long"},
      {"chunk extension too long",
       ok + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(http::max_line, 'e') +
           "\r\n",
       false, "HTTP header line too long"},
      {"location too long",
       "HTTP/1.1 302 Found\r\nLocation: /" + std::string(http::location_room, 'l') +
           "\r\n\r\n",
       false, "HTTP redirect location too long"},
  };
  // Step 0 delivers everything at once, step 1 splits every token and line break, and step 7 cuts
  // at uneven places. The outcome must not depend on how the bytes arrive.
  for (const Case &c : cases)
    for (size_t step : {size_t(0), size_t(1), size_t(7)}) {
      // Names the case and the step in any failure, including those of the checks inside run().
      SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(step));
      const Outcome out = run(c.bytes, step);
      if (c.good) {
        EXPECT_EQ(out.at, http::phase::done) << out.message;
        EXPECT_EQ(out.body, c.body_or_message);
      } else {
        // The body is not compared here, because part of it may already have been handed out
        // before the error: a response that promises 10 bytes can deliver "hello" and then be cut
        // off.
        EXPECT_EQ(out.at, http::phase::failed);
        EXPECT_EQ(out.message, c.body_or_message);
      }
    }
}

// Header lines are bounded in count, interim heads and trailers included.
TEST(HttpResponse, HeaderLineCount) {
  // Makes n short header lines with different names, so that only their number can be at fault.
  auto lines = [](unsigned n) {
    std::string s;
    for (unsigned i = 0; i < n; i++)
      s += "X-" + std::to_string(i) + ": v\r\n";
    return s;
  };
  // The status line and the empty line count.
  EXPECT_EQ(run(ok + lines(http::max_lines - 2) + "\r\n").at, http::phase::done);
  // With the status line and the empty line this makes max_lines + 1, one over the bound; the
  // check before it lands exactly on the bound.
  EXPECT_EQ(run(ok + lines(http::max_lines - 1) + "\r\n").message,
            "too many HTTP header lines");
  // Every interim response brings a status line and an empty line. The count carries on from one
  // head to the next, so an endless run of them is stopped although each one is short.
  std::string interim;
  for (unsigned i = 0; i < http::max_lines; i++)
    interim += "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(run(interim + ok + "\r\n").message, "too many HTTP header lines");
  // Trailer lines add to the lines already counted for the head.
  EXPECT_EQ(run(ok + "Transfer-Encoding: chunked\r\n\r\n0\r\n" + lines(http::max_lines) +
                "\r\n")
                .message,
            "too many HTTP header lines");
}

// What the plug-in reads off the head: status, status line, the length and
// the redirect location; the head's end is reported before any body byte.
TEST(HttpResponse, Head) {
  // Holds a control byte in the reason, a field name in capitals and spaces around the location,
  // each of which is checked further down.
  const std::string head =
      "HTTP/1.1 301 Moved \x01 Permanently\r\nLOCATION:  /new/place \r\n"
      "Content-Length: 12\r\n\r\n";
  http::response r;
  http::start(r);
  http::piece p;
  const std::string bytes = head + "moved: there";
  // One call gets the head and the body together, yet it consumes just the head and returns no
  // piece. The caller can therefore act on the status, length or location before it handles any
  // body.
  const size_t n =
      http::feed(r, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &p);
  EXPECT_EQ(n, head.size());
  EXPECT_EQ(p.length, 0u);
  EXPECT_TRUE(r.head_done);
  EXPECT_EQ(r.status, 301u);
  EXPECT_TRUE(http::is_redirect(r.status));
  // The control byte 0x01 has become a question mark, so the stored line can be printed.
  EXPECT_STREQ(r.status_line, "HTTP/1.1 301 Moved ? Permanently");
  // The field name matched regardless of case, and the spaces around the value are gone.
  EXPECT_STREQ(r.location, "/new/place");
  EXPECT_TRUE(r.has_length);
  EXPECT_EQ(r.content_length, 12u);
  EXPECT_FALSE(http::is_redirect(200));
  // 304 lies in the 300 range but names no new place to go.
  EXPECT_FALSE(http::is_redirect(304));
}

TEST(HttpRequest, Servers) {
  // A missing port becomes 80, and the brackets around an IPv6 literal are taken off. Ports 0 and
  // 65536 lie just outside the valid range of 1 to 65535. A name with a line break is refused,
  // since it would end the Host line of the request and begin another.
  struct {
    const char *server;
    const char *host; // null: rejected
    uint16_t port;
  } cases[] = {
      {"192.0.2.1", "192.0.2.1", 80},
      {"boot.example.org:8080", "boot.example.org", 8080},
      {"[2001:db8::1]", "2001:db8::1", 80},
      {"[2001:db8::1]:81", "2001:db8::1", 81},
      {"2001:db8::1", nullptr, 0}, // a bare IPv6 literal is ambiguous with a port
      {"host:0", nullptr, 0},
      {"host:65536", nullptr, 0},
      {"host:", nullptr, 0},
      {"", nullptr, 0},
      {"[2001:db8::1", nullptr, 0},
      {"host\r\nX-Evil: 1", nullptr, 0},
      {"user@host", nullptr, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.server);
    http::url u{};
    const bool parsed = http::parse_server(c.server, &u);
    EXPECT_EQ(parsed, c.host != nullptr);
    // After a rejection the contents of u are not examined.
    if (parsed) {
      EXPECT_STREQ(u.host, c.host);
      EXPECT_EQ(u.port, c.port);
    }
  }
  http::url u{};
  // host_room includes the terminating null, so the longest name that fits is one character
  // shorter.
  ASSERT_TRUE(http::parse_server(std::string(http::host_room - 1, 'h').c_str(), &u));
  EXPECT_FALSE(http::parse_server(std::string(http::host_room, 'h').c_str(), &u));
}

TEST(HttpRequest, RequestAndTargets) {
  http::url u{};
  ASSERT_TRUE(http::parse_server("[2001:db8::1]:8080", &u));
  // The two leading slashes become one. A space turns into %20, the percent sign into %25 and the
  // line break into %0D%0A, so a file name cannot end the request line; the colon stays as it is.
  ASSERT_TRUE(http::set_path(&u, "//boot/vmlinuz 6.1%\r\nX: y"));
  EXPECT_STREQ(u.target, "/boot/vmlinuz%206.1%25%0D%0AX:%20y");
  char request[http::request_room];
  ASSERT_NE(http::build_request(request, sizeof request, u), 0u);
  // The brackets that parsing removed are back in the Host field, and the port is written because
  // it is not 80.
  EXPECT_STREQ(request, "GET /boot/vmlinuz%206.1%25%0D%0AX:%20y HTTP/1.1\r\n"
                        "Host: [2001:db8::1]:8080\r\nUser-Agent: LUMO\r\nAccept: */*\r\n"
                        "Connection: close\r\n\r\n");
  ASSERT_TRUE(http::parse_server("192.0.2.1", &u));
  // The length argument is the call that fills the buffer; it is evaluated before the string
  // constructor reads from request. With the default port the Host field has no port part.
  EXPECT_NE(std::string(request, http::build_request(request, sizeof request, u))
                .find("\r\nHost: 192.0.2.1\r\n"),
            std::string::npos);
  // 40 bytes cannot hold the request, and zero reports that.
  EXPECT_EQ(http::build_request(request, 40, u), 0u);
  // The added leading slash and the terminating null take the other two bytes of target_room, so
  // one more character, as in the next check, no longer fits.
  EXPECT_TRUE(http::set_path(&u, std::string(http::target_room - 2, 'a').c_str()));
  EXPECT_FALSE(http::set_path(&u, std::string(http::target_room - 1, 'a').c_str()));
  // Room is measured after escaping: each space grows to three bytes, so a third of target_room in
  // spaces leaves no place for the slash and the null.
  EXPECT_FALSE(http::set_path(&u, std::string(http::target_room / 3, ' ').c_str()));
}

TEST(HttpRequest, Redirects) {
  // A location without a scheme or server keeps the current host. "next" replaces the last part of
  // /dir/file and gives /dir/next, and the fragment after # is dropped. Unlike in set_path, an
  // existing %20 is kept and not escaped again, while raw spaces and bytes above ASCII are.
  // Schemes other than http are refused.
  struct {
    const char *location;
    const char *host; // null: refused, the url unchanged
    uint16_t port;
    const char *target;
  } cases[] = {
      {"/other/file", "192.0.2.1", 80, "/other/file"},
      {"/a%20b?x=1#part", "192.0.2.1", 80, "/a%20b?x=1"},
      {"next", "192.0.2.1", 80, "/dir/next"},
      {"http://mirror.example:8080/x/y", "mirror.example", 8080, "/x/y"},
      {"HTTP://[2001:db8::2]", "2001:db8::2", 80, "/"},
      {"//192.0.2.9/z", "192.0.2.9", 80, "/z"},
      {"/with space/\xc3\xa9", "192.0.2.1", 80, "/with%20space/%C3%A9"},
      {"https://secure.example/x", nullptr, 0, nullptr},
      {"ftp://x/y", nullptr, 0, nullptr},
      {"http://user@host/x", nullptr, 0, nullptr},
      {"http://host\r\nX: 1/x", nullptr, 0, nullptr},
      {"", nullptr, 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.location);
    // Each case starts from a new url, because follow() changes the one it is given.
    http::url u{};
    ASSERT_TRUE(http::parse_server("192.0.2.1", &u));
    // Given without a leading slash; the target becomes /dir/file, the base for relative
    // locations.
    ASSERT_TRUE(http::set_path(&u, "dir/file"));
    const bool followed = http::follow(&u, c.location);
    EXPECT_EQ(followed, c.host != nullptr);
    // Checked after a refusal too: host, port and target must all still be the old ones, so a
    // refused redirect leaves no half-changed url behind.
    EXPECT_STREQ(u.host, c.host ? c.host : "192.0.2.1");
    EXPECT_EQ(u.port, c.host ? c.port : 80);
    EXPECT_STREQ(u.target, c.target ? c.target : "/dir/file");
  }
}

} // namespace
