// A suite of tests against real servers: a laboratory of
// tests/system/netlab.py of the suite's own, with a directory its servers
// serve, and each test on a fresh fake firmware whose Simple Network is the
// laboratory's tap device, the stack and fwnic started on it with the
// host's clock.  Needs root for the namespace; the suite is skipped
// otherwise.
#ifndef LUMO_TESTS_UNIT_SUPPORT_NET_LAB_H
#define LUMO_TESTS_UNIT_SUPPORT_NET_LAB_H 1

#include <gtest/gtest.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/time.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "support/command_call.h"
#include "support/firmware.h"
#include "support/output_capture.h"
#include "support/run_command.h"

LUMO_EXTERN_C void lumo_mod_init_net(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_net(void);
LUMO_EXTERN_C void lumo_mod_init_fwnic(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fwnic(void);

// Bytes of a file of the given size that no two offsets of a block share.
inline std::string lab_file_content(size_t size) {
  std::string s(size, 0);
  for (size_t i = 0; i < size; i++)
    s[i] = char((i * 7 + i / 1024) & 0xff);
  return s;
}

class NetLabTest : public FirmwareTest {
protected:
  // Names the laboratory prefix-<pid> and makes its empty directory; false,
  // the suite skipped, without root.
  static bool make_lab_dir(const std::string &prefix) {
    lab().clear();
    why_skipped() = "";
    if (geteuid() != 0) {
      why_skipped() = "network namespaces need root";
      return false;
    }
    lab() = prefix + "-" + std::to_string(getpid());
    dir() = (std::filesystem::temp_directory_path() / lab()).string();
    std::filesystem::remove_all(dir());
    std::filesystem::create_directories(dir());
    return true;
  }

  // The files f<size> of lab_file_content in the directory.
  static void serve_files(std::span<const size_t> sizes) {
    for (size_t size : sizes)
      std::ofstream(dir() + "/f" + std::to_string(size), std::ios::binary)
          << lab_file_content(size);
  }

  // Brings the laboratory up with netlab.py's options for the servers that
  // serve the directory (--tftp, --http); false, the suite skipped, when it
  // cannot.
  static bool bring_lab_up(const std::string &servers, const std::string &dir_option) {
    const CommandResult r =
        run_command("/usr/bin/python3 " LUMO_SOURCE_DIR "/tests/system/netlab.py up " +
                    lab() + " " + servers + " " + dir_option + " " + dir());
    if (r.status != 0)
      why_skipped() = "no network laboratory: " + r.output;
    return r.status == 0;
  }

  static void TearDownTestSuite() {
    if (lab().empty())
      return;
    const CommandResult r = run_command(
        "/usr/bin/python3 " LUMO_SOURCE_DIR "/tests/system/netlab.py down " + lab());
    EXPECT_EQ(r.status, 0) << r.output;
    std::filesystem::remove_all(dir());
    lab().clear();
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
  }

  // A skipped test started nothing to end.
  void TearDown() override {
    if (!why_skipped().empty())
      return;
    lumo_mod_fini_fwnic();
    lumo_mod_fini_net();
    lumo_install_get_time_ms(nullptr);
  }

  // The laboratory's server leases fwnic0 its address.
  static void lease() {
    OutputCapture out;
    ASSERT_EQ(lumo_test_run_words({"net_dhcp"}), LUMO_ERR_NONE)
        << lumo_errmsg << out.text();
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

private:
  // The stack's timeouts run on the host's clock against real servers.
  static uint64_t wall_ms() {
    using namespace std::chrono;
    return uint64_t(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
};

#endif
