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

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/command_call.h"
#include "support/env_scope.h"
#include "support/fs_listing.h"
#include "support/net_lab.h"

// SetUp and TearDown call the module's entry points themselves, with a null handle, so the module
// is set up and torn down around each test that is not skipped.
LUMO_EXTERN_C void lumo_mod_init_tftp(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_tftp(void);

namespace {

namespace fs = std::filesystem;

const char *const server = "(tftp,192.0.2.1)";

// A TFTP transfer ends with a block shorter than the block size. In blocks of 512, files of 512
// and 1024 bytes therefore need an empty block after the full ones, and the empty file is that
// block alone. 50 * 1024 + 7 = 51207 leaves 7 bytes over for blocks of 512 and of 1024 alike.
const size_t sizes[] = {0, 1, 512, 1024, 3000, 50 * 1024 + 7, 300000};

class BootServer : public NetLabTest {
protected:
  static void SetUpTestSuite() {
    if (!make_lab_dir("lumo-tftp"))
      return;
    serve_files(sizes);
    fs::create_directories(dir() + "/cfg");
    // An address 192.0.2.x is C00002xx in hexadecimal, so this name, which stops before the last
    // byte, fits whichever lease the server gives from that network.
    std::ofstream(dir() + "/cfg/lumo.cfg-C00002") << "machine\n";
    std::ofstream(dir() + "/cfg/lumo.cfg-0a0b-uuid") << "uuid\n";
    bring_lab_up("--dhcp --ipv6", "--tftp");
  }

  void SetUp() override {
    NetLabTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here
    // before the module is started.
    if (!IsSkipped())
      lumo_mod_init_tftp(nullptr);
  }

  // Googletest runs TearDown for a skipped test too, when no module was started. The module goes
  // before the base class takes its part down, the reverse of SetUp.
  void TearDown() override {
    if (why_skipped().empty())
      lumo_mod_fini_tftp();
    NetLabTest::TearDown();
  }

  EnvScope env;
};

TEST_F(BootServer, LeaseGivesTheInterfaceItsVariablesAndOptions) {
  lease();
  const char *ip = lumo_env_get("net_fwnic0_dhcp_ip");
  ASSERT_NE(ip, nullptr);
  // rfind from position 0 can match only at the start, which makes this a prefix test: the last
  // byte is the server's choice.
  EXPECT_EQ(std::string(ip).rfind("192.0.2.", 0), 0u) << ip;
  EXPECT_STREQ(lumo_env_get("net_fwnic0_dhcp_next_server"), "192.0.2.1");
  EXPECT_STREQ(lumo_env_get("net_fwnic0_dhcp_mac"), "52:54:00:12:34:56");
  // Option 51 is the lease time in seconds; option 1 below is the subnet mask, where ffffff00 is
  // 255.255.255.0.
  ASSERT_EQ(lumo_test_run_words(
                {"net_get_dhcp_option", "lease", "fwnic0:dhcp", "51", "number"}),
            LUMO_ERR_NONE)
      << lumo_errmsg;
  EXPECT_STREQ(lumo_env_get("lease"), "3600");
  ASSERT_EQ(
      lumo_test_run_words({"net_get_dhcp_option", "mask", "fwnic0:dhcp", "1", "hex"}),
      LUMO_ERR_NONE);
  EXPECT_STREQ(lumo_env_get("mask"), "ffffff00");
  // Code 0 is DHCP's padding byte and carries no value, so it is refused as an argument rather
  // than looked up.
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
      SCOPED_TRACE(name + " fast " + fast);
      std::string got;
      uint64_t reported = 0;
      // Pieces that straddle the blocks of either block size.
      EXPECT_TRUE(lumo_test_read_whole(name, &got, 4093, &reported)) << lumo_errmsg;
      // Comparing inside EXPECT_TRUE keeps up to 300000 bytes out of a failure message; the two
      // lengths are shown instead.
      EXPECT_TRUE(got == lab_file_content(size)) << got.size() << " bytes of " << size;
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
      std::string got;
      EXPECT_TRUE(lumo_test_read_whole(name, &got, 4093)) << lumo_errmsg;
      EXPECT_TRUE(got == lab_file_content(size)) << name << " fast " << fast;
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
  const std::string want = lab_file_content(300000);
  lumo_file_t file =
      lumo_file_open((std::string(server) + "/f300000").c_str(), LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  std::vector<char> buf(200000);
  ASSERT_EQ(lumo_file_read(file, buf.data(), 200000), 200000);
  // 200000 bytes have gone by and TFTP cannot step back, so reading from 100 needs a new transfer
  // whose first 100 bytes are skipped.
  lumo_file_seek(file, 100);
  ASSERT_EQ(lumo_file_read(file, buf.data(), 1000), 1000);
  EXPECT_EQ(std::string(buf.data(), 1000), want.substr(100, 1000));
  lumo_file_seek(file, 299000);
  // Only 1000 bytes lie between 299000 and the end at 300000, so the read returns a short count,
  // not an error.
  ASSERT_EQ(lumo_file_read(file, buf.data(), 5000), 1000);
  EXPECT_EQ(std::string(buf.data(), 1000), want.substr(299000));
  lumo_file_close(file);
}

TEST_F(BootServer, ConfigurationSearchFindsTheAddressNameOrKeepsThePath) {
  lease();
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%s/cfg/lumo.cfg", server);
  // The buffer is input and output: a match overwrites the path with the longer name, so it is
  // written afresh before each search.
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
  // The failed tries for the longer names must not leave their error behind once the search falls
  // back to the plain path.
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
}

} // namespace
