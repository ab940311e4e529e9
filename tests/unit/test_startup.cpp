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
#include <vector>

#include "platform/host/fake_firmware.h"
#include "support/env_scope.h"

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

// Keeps the terminal lists of the test process out of the emulated run.
class TerminalsScope {
public:
  TerminalsScope()
      : in_(lumo_term_inputs), out_(lumo_term_outputs), in_off_(lumo_term_inputs_disabled),
        out_off_(lumo_term_outputs_disabled), xputs_(lumo_xputs) {
    lumo_term_inputs = nullptr;
    lumo_term_outputs = nullptr;
    lumo_term_inputs_disabled = nullptr;
    lumo_term_outputs_disabled = nullptr;
  }
  ~TerminalsScope() {
    lumo_console_fini();
    lumo_term_inputs = in_;
    lumo_term_outputs = out_;
    lumo_term_inputs_disabled = in_off_;
    lumo_term_outputs_disabled = out_off_;
    lumo_xputs = xputs_;
  }

private:
  lumo_term_input_t in_;
  lumo_term_output_t out_;
  lumo_term_input_t in_off_;
  lumo_term_output_t out_off_;
  void (*xputs_)(const char *);
};

// Boots the image and types the lines; the run ends when all keys are read.
std::string boot(const std::vector<uint8_t> &file, const std::string &typed) {
  std::string error;
  auto image = lumo_host_load_pe_image(file, &error);
  EXPECT_TRUE(image) << error;
  if (!image)
    return "";
  lumo_host_firmware_config config;
  config.image = image.get();
  config.idle = [] { lumo_host_stop_run(); };
  lumo_host_firmware_reset(&config);
  lumo_host_type(typed);
  EnvScope env;
  TerminalsScope terms;
  auto end = lumo_host_run([] { lumo_main(); });
  EXPECT_TRUE(end && end->kind == lumo_host_end_kind::stopped);
  EXPECT_TRUE(lumo_host_watchdog_state().set);
  EXPECT_EQ(lumo_host_watchdog_state().timeout, 0u);
  return lumo_host_console_log();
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
  // No disk driver gives a root, so the prefix is empty and normal is
  // looked for in vain.
  EXPECT_NE(log.find("error: file `/i386-efi/normal.mod' not found.\n\r"),
            std::string::npos)
      << log;
}

TEST(Startup, ShippedImageSetsThePrefixFromTheEarlyScript) {
  std::string log = boot(make_image(""), "set\n");
  EXPECT_NE(log.find("Unknown command `search.file'."), std::string::npos) << log;
  EXPECT_NE(log.find("prefix=()/EFI/BOOT\n\rroot=\n\r"), std::string::npos) << log;
}

} // namespace
