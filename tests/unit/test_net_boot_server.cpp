// DHCP, TFTP and the network file system of the host-built stack against a
// real server: dnsmasq in a network namespace of the test's own, reached
// through fwnic on the fake firmware's Simple Network over a tap device,
// over IPv4 and over IPv6.  Needs root for the namespace; skipped otherwise.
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
#include <cstring>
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
LUMO_EXTERN_C void lumo_mod_init_tftp(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_tftp(void);

namespace {

namespace fs = std::filesystem;

const char *const server = "(tftp,192.0.2.1)";

uint64_t wall_ms() {
  using namespace std::chrono;
  return uint64_t(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Bytes of a file of the given size that no two offsets of a block share.
std::string content(size_t size) {
  std::string s(size, 0);
  for (size_t i = 0; i < size; i++)
    s[i] = char((i * 7 + i / 1024) & 0xff);
  return s;
}

const size_t sizes[] = {0, 1, 512, 1024, 3000, 50 * 1024 + 7, 300000};

class BootServer : public FirmwareTest {
protected:
  static void SetUpTestSuite() {
    why_skipped() = "";
    if (geteuid() != 0) {
      why_skipped() = "network namespaces need root";
      return;
    }
    lab() = "lumo-unit-" + std::to_string(getpid());
    dir() = (fs::temp_directory_path() / lab()).string();
    fs::remove_all(dir());
    fs::create_directories(dir() + "/cfg");
    for (size_t size : sizes)
      std::ofstream(dir() + "/f" + std::to_string(size), std::ios::binary)
          << content(size);
    std::ofstream(dir() + "/cfg/lumo.cfg-C00002") << "machine\n";
    std::ofstream(dir() + "/cfg/lumo.cfg-0a0b-uuid") << "uuid\n";
    const std::string up = "/usr/bin/python3 " LUMO_SOURCE_DIR
                           "/tests/system/netlab.py up " +
                           lab() + " --dhcp --ipv6 --tftp " + dir();
    const CommandResult r = run_command(up);
    if (r.status != 0)
      why_skipped() = "no network laboratory: " + r.output;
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
    lumo_mod_init_tftp(nullptr);
  }

  void TearDown() override {
    if (!why_skipped().empty())
      return;
    lumo_mod_fini_tftp();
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

  void lease() {
    OutputCapture out;
    ASSERT_EQ(lumo_test_run_words({"net_dhcp"}), LUMO_ERR_NONE)
        << lumo_errmsg << out.text();
  }

  // The whole file, read in pieces of step bytes; its size as reported.
  std::string read_all(const std::string &name, size_t step, uint64_t *size = nullptr) {
    lumo_file_t file = lumo_file_open(name.c_str(), LUMO_FILE_TYPE_TEST);
    EXPECT_NE(file, nullptr) << name << ": " << lumo_errmsg;
    if (!file)
      return "<none>";
    if (size)
      *size = file->size;
    std::string got;
    std::vector<char> buf(step);
    for (;;) {
      lumo_ssize_t n = lumo_file_read(file, buf.data(), lumo_size_t(step));
      EXPECT_GE(n, 0) << name << ": " << lumo_errmsg;
      if (n <= 0)
        break;
      got.append(buf.data(), size_t(n));
    }
    lumo_file_close(file);
    return got;
  }

  EnvScope env;
};

TEST_F(BootServer, LeaseGivesTheInterfaceItsVariablesAndOptions) {
  lease();
  const char *ip = lumo_env_get("net_fwnic0_dhcp_ip");
  ASSERT_NE(ip, nullptr);
  EXPECT_EQ(std::string(ip).rfind("192.0.2.", 0), 0u) << ip;
  EXPECT_STREQ(lumo_env_get("net_fwnic0_dhcp_next_server"), "192.0.2.1");
  EXPECT_STREQ(lumo_env_get("net_fwnic0_dhcp_mac"), "52:54:00:12:34:56");
  ASSERT_EQ(lumo_test_run_words(
                {"net_get_dhcp_option", "lease", "fwnic0:dhcp", "51", "number"}),
            LUMO_ERR_NONE)
      << lumo_errmsg;
  EXPECT_STREQ(lumo_env_get("lease"), "3600");
  ASSERT_EQ(
      lumo_test_run_words({"net_get_dhcp_option", "mask", "fwnic0:dhcp", "1", "hex"}),
      LUMO_ERR_NONE);
  EXPECT_STREQ(lumo_env_get("mask"), "ffffff00");
  EXPECT_EQ(lumo_test_run_words({"net_get_dhcp_option", "x", "fwnic0:dhcp", "0", "hex"}),
            LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "invalid DHCP option code");
}

TEST_F(BootServer, FilesReadWholeWithTheAnnouncedSizeInBothModes) {
  lease();
  for (const char *fast : {"0", "1"}) {
    lumo_env_set("tftp_fast", fast);
    for (size_t size : sizes) {
      const std::string name = std::string(server) + "/f" + std::to_string(size);
      uint64_t reported = 0;
      // Pieces that straddle the blocks of either block size.
      EXPECT_EQ(read_all(name, 4093, &reported), content(size))
          << name << " fast " << fast;
      EXPECT_EQ(reported, size) << name;
    }
  }
}

// The same files over IPv6, from the address of dnsmasq's advertisements.
TEST_F(BootServer, FilesReadWholeOverIpv6InBothModes) {
  ASSERT_EQ(lumo_test_run_words({"net_ipv6_autoconf"}), LUMO_ERR_NONE) << lumo_errmsg;
  for (const char *fast : {"0", "1"}) {
    lumo_env_set("tftp_fast", fast);
    for (size_t size : {size_t(3000), size_t(300000)}) {
      const std::string name = "(tftp,2001:db8::1)/f" + std::to_string(size);
      EXPECT_EQ(read_all(name, 4093), content(size)) << name << " fast " << fast;
    }
  }
}

TEST_F(BootServer, MissingFileFailsWithTheServersMessage) {
  lease();
  EXPECT_EQ(
      lumo_file_open((std::string(server) + "/absent").c_str(), LUMO_FILE_TYPE_TEST),
      nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_IO);
  EXPECT_NE(std::string(lumo_errmsg).find("not found"), std::string::npos) << lumo_errmsg;
}

TEST_F(BootServer, ReadingBackwardsStartsTheTransferAgain) {
  lease();
  const std::string want = content(300000);
  lumo_file_t file =
      lumo_file_open((std::string(server) + "/f300000").c_str(), LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  std::vector<char> buf(200000);
  ASSERT_EQ(lumo_file_read(file, buf.data(), 200000), 200000);
  lumo_file_seek(file, 100);
  ASSERT_EQ(lumo_file_read(file, buf.data(), 1000), 1000);
  EXPECT_EQ(std::string(buf.data(), 1000), want.substr(100, 1000));
  lumo_file_seek(file, 299000);
  ASSERT_EQ(lumo_file_read(file, buf.data(), 5000), 1000);
  EXPECT_EQ(std::string(buf.data(), 1000), want.substr(299000));
  lumo_file_close(file);
}

TEST_F(BootServer, ConfigurationSearchFindsTheAddressNameOrKeepsThePath) {
  lease();
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%s/cfg/lumo.cfg", server);
  ASSERT_EQ(lumo_net_search_config_file(buffer, sizeof buffer), LUMO_ERR_NONE)
      << lumo_errmsg;
  EXPECT_EQ(std::string(buffer), std::string(server) + "/cfg/lumo.cfg-C00002");

  // The client UUID the server sent comes first; its variable is named
  // after the interface with '_' for ':'.
  ASSERT_EQ(lumo_env_set_net_property("fwnic0:dhcp", "clientuuid", "0a0b-uuid", 9),
            LUMO_ERR_NONE);
  std::snprintf(buffer, sizeof buffer, "%s/cfg/lumo.cfg", server);
  ASSERT_EQ(lumo_net_search_config_file(buffer, sizeof buffer), LUMO_ERR_NONE)
      << lumo_errmsg;
  EXPECT_EQ(std::string(buffer), std::string(server) + "/cfg/lumo.cfg-0a0b-uuid");

  std::snprintf(buffer, sizeof buffer, "%s/other/lumo.cfg", server);
  ASSERT_EQ(lumo_net_search_config_file(buffer, sizeof buffer), LUMO_ERR_NONE)
      << lumo_errmsg;
  EXPECT_EQ(std::string(buffer), std::string(server) + "/other/lumo.cfg");
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
}

} // namespace
