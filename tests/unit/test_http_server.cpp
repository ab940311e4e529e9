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

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/command_call.h"
#include "support/env_scope.h"
#include "support/firmware.h"
#include "support/output_capture.h"
#include "support/run_command.h"

LUMO_EXTERN_C void lumo_mod_init_net(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_net(void);
LUMO_EXTERN_C void lumo_mod_init_fwnic(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fwnic(void);
LUMO_EXTERN_C void lumo_mod_init_http(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_http(void);

namespace {

namespace fs = std::filesystem;

const std::string server = "(http,192.0.2.1)";

uint64_t wall_ms() {
  using namespace std::chrono;
  return uint64_t(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string content(size_t size) {
  std::string s(size, 0);
  for (size_t i = 0; i < size; i++)
    s[i] = char((i * 7 + i / 1024) & 0xff);
  return s;
}

const size_t sizes[] = {0, 1, 3000, 300000, 2 << 20};

class HttpServer : public FirmwareTest {
protected:
  static void SetUpTestSuite() {
    why_skipped() = "";
    if (geteuid() != 0) {
      why_skipped() = "network namespaces need root";
      return;
    }
    lab() = "lumo-http-" + std::to_string(getpid());
    dir() = (fs::temp_directory_path() / lab()).string();
    fs::remove_all(dir());
    fs::create_directories(dir());
    for (size_t size : sizes)
      std::ofstream(dir() + "/f" + std::to_string(size), std::ios::binary)
          << content(size);
    const std::string up = "/usr/bin/python3 " LUMO_SOURCE_DIR
                           "/tests/system/netlab.py up " +
                           lab() + " --dhcp --ipv6 --dns --http " + dir();
    const CommandResult r = run_command(up);
    if (r.status != 0) {
      why_skipped() = "no network laboratory: " + r.output;
      return;
    }
    // Every test starts the stack afresh, and its local ports with it: the
    // server keeps no TIME-WAIT state that a new connection from a port
    // used by an earlier test would meet.
    const CommandResult tw = run_command("ip netns exec " + lab() +
                                         " sysctl -qw net.ipv4.tcp_max_tw_buckets=0");
    if (tw.status != 0)
      why_skipped() = "no sysctl in the laboratory: " + tw.output;
  }

  static void TearDownTestSuite() {
    if (lab().empty())
      return;
    const std::string down =
        "/usr/bin/python3 " LUMO_SOURCE_DIR "/tests/system/netlab.py down " + lab();
    EXPECT_EQ(std::system(down.c_str()), 0);
    fs::remove_all(dir());
  }

  void SetUp() override {
    if (!why_skipped().empty())
      GTEST_SKIP() << why_skipped();
    lumo_host_network_card card;
    card.device_path =
        lumo_host_device_path({lumo_host_pci_root_node(), lumo_host_pci_node(3, 0)});
    card.tap = "lumotap0";
    card.netns = lab();
    config.network_cards = {card};
    FirmwareTest::SetUp();
    lumo_install_get_time_ms(wall_ms);
    lumo_mod_init_net(nullptr);
    lumo_mod_init_fwnic(nullptr);
    lumo_mod_init_http(nullptr);
    OutputCapture out;
    ASSERT_EQ(lumo_test_run_words({"net_dhcp"}), LUMO_ERR_NONE)
        << lumo_errmsg << out.text();
  }

  void TearDown() override {
    if (!why_skipped().empty())
      return;
    lumo_mod_fini_http();
    lumo_mod_fini_fwnic();
    lumo_mod_fini_net();
    lumo_install_get_time_ms(nullptr);
  }

  static std::string &lab() {
    static std::string name;
    return name;
  }
  static std::string &dir() {
    static std::string d;
    return d;
  }
  static std::string &why_skipped() {
    static std::string why;
    return why;
  }

  // The whole file read in pieces of step bytes, its size as announced at
  // the open, and whether every read succeeded.
  bool read_all(const std::string &path, size_t step, std::string *got, uint64_t *size,
                const std::string &from = server) {
    lumo_file_t file = lumo_file_open((from + path).c_str(), LUMO_FILE_TYPE_TEST);
    if (!file)
      return false;
    *size = file->size;
    std::vector<char> buf(step);
    lumo_ssize_t n = 0;
    while ((n = lumo_file_read(file, buf.data(), lumo_size_t(step))) > 0)
      got->append(buf.data(), size_t(n));
    lumo_file_close(file);
    return n == 0;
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
      ASSERT_TRUE(read_all(path, 4093, &got, &announced)) << lumo_errmsg;
      EXPECT_TRUE(got == content(size)) << got.size() << " bytes of " << size;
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
  EXPECT_FALSE(read_all("/cut/f300000", 4096, &got, &announced));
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
  EXPECT_TRUE(got == content(size)) << got.size() << " bytes of " << size;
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
    ASSERT_TRUE(read_all("/f300000", 4096, &got, &announced, from)) << lumo_errmsg;
    EXPECT_EQ(announced, 300000u);
    EXPECT_TRUE(got == content(300000)) << got.size() << " bytes";
  }
  EXPECT_EQ(lumo_file_open("(http,[2001:db8::1]:8081)/f1", LUMO_FILE_TYPE_TEST), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_NET_PORT_CLOSED);
  EXPECT_STREQ(lumo_errmsg, "connection refused");
  lumo_errno = LUMO_ERR_NONE;
}

} // namespace
