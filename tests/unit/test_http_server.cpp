// The http plug-in of the host-built stack against a real web server:
// Python's http.server (tests/system/http_server.py) in a network
// namespace of the test's own, reached through fwnic on the fake firmware's
// Simple Network over a tap device, over the stack's TCP, on IPv4 and on
// IPv6 with the address dnsmasq's advertisements give.  Needs root for
// the namespace; skipped otherwise.
#include <gtest/gtest.h>

#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/net.h>
#include <lumo/netfs.h>
#include <lumo/time.h>

#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/fs_listing.h"
#include "support/net_lab.h"
#include "support/run_command.h"

LUMO_EXTERN_C void lumo_mod_init_http(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_http(void);

namespace {

const std::string server = "(http,192.0.2.1)";

const size_t sizes[] = {0, 1, 3000, 300000, 2 << 20};

class HttpServer : public NetLabTest {
protected:
  static void SetUpTestSuite() {
    if (!make_lab_dir("lumo-http"))
      return;
    serve_files(sizes);
    if (!bring_lab_up("--dhcp --ipv6 --dns", "--http"))
      return;
    // Every test starts the stack afresh, and its local ports with it: the
    // server keeps no TIME-WAIT state that a new connection from a port
    // used by an earlier test would meet.
    const CommandResult tw = run_command("ip netns exec " + lab() +
                                         " sysctl -qw net.ipv4.tcp_max_tw_buckets=0");
    if (tw.status != 0)
      why_skipped() = "no sysctl in the laboratory: " + tw.output;
  }

  void SetUp() override {
    NetLabTest::SetUp();
    if (IsSkipped())
      return;
    lumo_mod_init_http(nullptr);
    lease();
  }

  void TearDown() override {
    if (why_skipped().empty())
      lumo_mod_fini_http();
    NetLabTest::TearDown();
  }

  EnvScope env;
};

// Content-Length, chunked and redirected responses give the file's bytes;
// the size is known at the open when the server sends a length.
TEST_F(HttpServer, FilesReadWholeInEveryFraming) {
  for (size_t size : sizes) {
    const std::string name = "/f" + std::to_string(size);
    for (const std::string &path : {name, "/chunked" + name, "/moved/3" + name}) {
      SCOPED_TRACE(path);
      std::string got;
      uint64_t announced = 0;
      ASSERT_TRUE(lumo_test_read_whole(server + path, &got, 4093, &announced))
          << lumo_errmsg;
      EXPECT_TRUE(got == lab_file_content(size)) << got.size() << " bytes of " << size;
      const bool chunked = path.rfind("/chunked", 0) == 0;
      EXPECT_EQ(announced, chunked ? LUMO_FILE_SIZE_UNKNOWN : uint64_t(size));
    }
  }
}

TEST_F(HttpServer, ErrorsNameTheFileOrTheStatus) {
  struct {
    const char *path;
    lumo_err_t err;
    std::string message;
  } cases[] = {
      {"/absent", LUMO_ERR_FILE_NOT_FOUND, "file `/absent' not found"},
      {"/status/503", LUMO_ERR_IO, "HTTP/1.1 503 Service Unavailable"},
      {"/moved/9/f1", LUMO_ERR_IO, "too many HTTP redirects for `/moved/9/f1'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lumo_file_open((server + c.path).c_str(), LUMO_FILE_TYPE_TEST), nullptr);
    EXPECT_EQ(lumo_errno, c.err);
    EXPECT_EQ(lumo_errmsg, c.message);
    lumo_errno = LUMO_ERR_NONE;
  }
}

// A body that ends before its Content-Length is an error, never a short
// file.
TEST_F(HttpServer, ABodyCutShortFails) {
  std::string got;
  uint64_t announced = 0;
  EXPECT_FALSE(lumo_test_read_whole(server + "/cut/f300000", &got, 4096, &announced));
  EXPECT_EQ(announced, 300000u);
  EXPECT_STREQ(lumo_errmsg, "HTTP connection closed before the end of the response");
  EXPECT_LT(got.size(), 300000u);
  lumo_errno = LUMO_ERR_NONE;
}

// While the reader takes nothing the server is held back by a closed
// window: the queue stops growing, nothing is lost, and the rest comes once
// the reader goes on.
TEST_F(HttpServer, AReaderThatFallsBehindHoldsTheServerBack) {
  const size_t size = 2 << 20;
  lumo_file_t file =
      lumo_file_open((server + "/f" + std::to_string(size)).c_str(), LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  std::string got(1000, 0);
  ASSERT_EQ(lumo_file_read(file, got.data(), 1000), 1000);
  lumo_net_poll_cards(1500, nullptr);
  const lumo_size_t queued = file->device->net->packets.count;
  lumo_size_t bytes = 0;
  for (lumo_net_packet *p = file->device->net->packets.first; p; p = p->next)
    bytes += lumo_netbuff_len(p->nb);
  EXPECT_GT(queued, 10u);
  EXPECT_LT(bytes, 1u << 20) << "the server was not held back";
  std::vector<char> buf(65536);
  lumo_ssize_t n = 0;
  while ((n = lumo_file_read(file, buf.data(), lumo_size_t(buf.size()))) > 0)
    got.append(buf.data(), size_t(n));
  EXPECT_EQ(n, 0) << lumo_errmsg;
  EXPECT_TRUE(got == lab_file_content(size)) << got.size() << " bytes of " << size;
  lumo_file_close(file);
}

// An IPv6 literal in brackets, alone and with a port, and a name dnsmasq
// knows only an IPv6 address of: the file and its size come over IPv6; a
// port nothing listens on is refused, so the port is the one named.
TEST_F(HttpServer, OverIpv6ByLiteralWithItsPortOrByName) {
  ASSERT_EQ(lumo_test_run_words({"net_ipv6_autoconf"}), LUMO_ERR_NONE) << lumo_errmsg;
  for (const std::string from :
       {"(http,[2001:db8::1])", "(http,[2001:db8::1]:8080)", "(http,six.example:8080)"}) {
    SCOPED_TRACE(from);
    std::string got;
    uint64_t announced = 0;
    ASSERT_TRUE(lumo_test_read_whole(from + "/f300000", &got, 4096, &announced))
        << lumo_errmsg;
    EXPECT_EQ(announced, 300000u);
    EXPECT_TRUE(got == lab_file_content(300000)) << got.size() << " bytes";
  }
  EXPECT_EQ(lumo_file_open("(http,[2001:db8::1]:8081)/f1", LUMO_FILE_TYPE_TEST), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_NET_PORT_CLOSED);
  EXPECT_STREQ(lumo_errmsg, "connection refused");
  lumo_errno = LUMO_ERR_NONE;
}

} // namespace
