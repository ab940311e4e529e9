// A test fixture that boots the fake firmware.  Each test starts with a
// fresh firmware built from `config`; a test that wants another one changes
// `config` and calls Boot() again.  Boot services used after the exit fail
// the test.
#ifndef LUMO_TESTS_SUPPORT_FIRMWARE_H
#define LUMO_TESTS_SUPPORT_FIRMWARE_H 1

#include <gtest/gtest.h>
#include <lumo/efi/efi.h>

#include "platform/host/fake_firmware.h"

class FirmwareTest : public ::testing::Test {
protected:
  void SetUp() override { Boot(); }

  // Page records left by earlier tests name ranges of an older firmware;
  // they are dropped here, which the fresh firmware answers with "not
  // found".
  void Boot() {
    config.on_violation = [](const std::string &message) {
      ADD_FAILURE() << "fake firmware: " << message;
    };
    lumo_host_firmware_reset(&config);
    lumo_efi_is_finished = 0;
    lumo_efi_memory_fini();
  }

  lumo_host_firmware_config config;
};

#endif
