// Start-up of a real bootcore.efi, made by the image maker and mapped by the
// fake firmware, through to the rescue shell.
#include <gtest/gtest.h>

#include <lumo/env.h>
#include <lumo/kernel.h>
#include <lumo/term.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/host/fake_firmware.h"

namespace {

const std::string build_dir = LUMO_BUILD_DIR;

std::vector<uint8_t> make_image(const std::string &extra_args) {
  std::string out = "/tmp/lumo-startup-" + std::to_string(getpid()) + ".efi";
  std::string cmd = build_dir + "/tools/lumo-mkimage --kernel " + build_dir +
                    "/kernel.elf --output " + out + " " + extra_args;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(out, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                             std::istreambuf_iterator<char>()};
  std::remove(out.c_str());
  return bytes;
}

// Boots the image in a child process, so that everything start-up leaves
// behind (heap regions in the fake firmware's memory, loaded plug-ins,
// registered symbols) dies with it, and types the lines; the run ends when
// all keys are read.  Returns the console output.  The firmware has the
// given disks, and the image lies on partition image_partition of the
// first one.
std::string boot(const std::vector<uint8_t> &file, const std::string &typed,
                 const std::vector<lumo_host_block_device> &disks = {},
                 unsigned image_partition = 0) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string error;
    auto image = lumo_host_load_pe_image(file, &error);
    if (!image)
      _exit(2);
    lumo_host_firmware_config config;
    config.image = image.get();
    config.idle = [] { lumo_host_stop_run(); };
    config.block_devices = disks;
    if (!disks.empty()) {
      config.image_disk = 0;
      config.image_partition = image_partition;
    }
    lumo_host_firmware_reset(&config);
    lumo_host_type(typed);
    lumo_term_inputs = nullptr;
    lumo_term_outputs = nullptr;
    auto end = lumo_host_run([] { lumo_main(); });
    const std::string &log = lumo_host_console_log();
    if (write(fds[1], log.data(), log.size()) != ssize_t(log.size()))
      _exit(3);
    bool watchdog_off =
        lumo_host_watchdog_state().set && lumo_host_watchdog_state().timeout == 0;
    _exit(end && end->kind == lumo_host_end_kind::stopped && watchdog_off ? 0 : 4);
  }
  close(fds[1]);
  std::string log;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    log.append(buf, size_t(n));
  close(fds[0]);
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return log;
}

TEST(Startup, GreetsRunsTheEarlyScriptAndFallsBackToRescue) {
  std::string dir = "/tmp/lumo-startup-cfg-" + std::to_string(getpid());
  std::ofstream(dir) << "set from_script=yes\nset root=(hd9,gpt3)\nnosuch\n";
  std::string log = boot(make_image("--config " + dir), "set\nfrobnicate x\n");
  std::remove(dir.c_str());

  size_t welcome = log.find("Welcome to LUMO!\n\r\n\r");
  size_t unknown_script = log.find("Unknown command `nosuch'.\n\r");
  size_t rescue = log.find("Entering rescue mode...\n\rlumo rescue> ");
  size_t listing = log.find("set\n\rfrom_script=yes\n\rprefix=\n\rroot=hd9,gpt3\n\r");
  size_t unknown = log.find("frobnicate x\n\rUnknown command `frobnicate'.\n\r");
  EXPECT_NE(welcome, std::string::npos) << log;
  EXPECT_LT(welcome, unknown_script) << log;
  EXPECT_LT(unknown_script, rescue) << log;
  EXPECT_LT(rescue, listing) << log;
  EXPECT_LT(listing, unknown) << log;
  // No boot disk gives a root, so the prefix is empty; normal is looked
  // for on the root the script set, which does not exist.
  EXPECT_NE(log.find("error: disk `hd9,gpt3' not found.\n\r"), std::string::npos) << log;
}

TEST(Startup, ShippedImageSetsThePrefixFromTheEarlyScript) {
  std::string log = boot(make_image(""), "set\n");
  EXPECT_NE(log.find("Unknown command `search.file'."), std::string::npos) << log;
  EXPECT_NE(log.find("prefix=()/EFI/BOOT\n\rroot=\n\r"), std::string::npos) << log;
}

TEST(Startup, BootPartitionGivesCmdpathRootAndPrefix) {
  std::string disk = "/tmp/lumo-startup-disk-" + std::to_string(getpid()) + ".img";
  std::string cmd = "truncate -s 4M " + disk +
                    " && printf 'label: gpt\\nstart=2048, size=4096, type=uefi\\n' | "
                    "sfdisk --no-reread --no-tell-kernel " +
                    disk + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  lumo_host_block_device gpt;
  gpt.device_path = lumo_host_device_path(
      {lumo_host_pci_root_node(), lumo_host_pci_node(0x1f, 2), lumo_host_sata_node(0)});
  gpt.file = disk;
  std::string log = boot(make_image("--directory " + build_dir + "/i386-efi guidslice"),
                         "set\n", {gpt}, 1);
  std::remove(disk.c_str());
  // The shipped early script sets the prefix again, to the same value.
  EXPECT_NE(log.find("cmdpath=(hd0,gpt1)/EFI/BOOT\n\rprefix=(hd0,gpt1)/EFI/BOOT\n\r"
                     "root=hd0,gpt1\n\r"),
            std::string::npos)
      << log;
}

} // namespace
