// fwhandles: each handle with its device path and its protocols, by name or
// as a GUID.
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/efi/efi.h>
#include <lumo/misc.h>

#include <string>

#include "support/env_scope.h"
#include "support/firmware.h"
#include "support/output_capture.h"

// Runs the fwhandles command against the fake firmware and checks the listing it prints. The test
// installs protocols on new handles, and the run() helper then loads the module, finds the command
// by name, calls it without arguments, unloads the module and returns the captured text. Handle
// values differ from run to run, so the expected lines are built from the handles themselves.
LUMO_EXTERN_C void lumo_mod_init_fwhandles(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fwhandles(void);

namespace {

class FwHandles : public FirmwareTest {
protected:
  std::string run() {
    EnvScope env;
    lumo_mod_init_fwhandles(nullptr);
    lumo_command_t cmd = lumo_command_find("fwhandles");
    EXPECT_NE(cmd, nullptr);
    OutputCapture out;
    // Holds just the terminating null, to match the argument count of zero.
    char *argv[] = {nullptr};
    EXPECT_EQ(cmd->func(cmd, 0, argv), LUMO_ERR_NONE);
    lumo_mod_fini_fwhandles();
    return OutputCapture::text();
  }

  static std::string handle_line(efi_handle_t h) {
    char buf[64];
    // Formats the pointer with lumo's own %p, not the host C library's, whose spelling may differ.
    lumo_snprintf(buf, sizeof buf, "Handle %p\n", h);
    return buf;
  }

  // Only its address is used, as a non-null interface pointer for protocols that need no working
  // implementation here.
  int dummy_ = 0;
};

TEST_F(FwHandles, ListsPathsAndProtocolsByNameOrGuid) {
  efi_handle_t plain = lumo_host_new_handle();
  efi_guid_t block = EFI_BLOCK_IO_GUID;
  // Expected as digits: three numeric fields, then the last eight bytes in array order, so 0x10,
  // 0x32 print as 1032.
  efi_guid_t vendor = {
      0x01234567, 0x89ab, 0xcdef, {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe}};
  efi_guid_t usb_io = {
      0x2b2f68d6, 0x0cd2, 0x44cf, {0x8e, 0x8b, 0xbb, 0xa2, 0x0b, 0x1b, 0x5b, 0x75}};
  lumo_host_install_protocol(plain, block, &dummy_);
  lumo_host_install_protocol(plain, vendor, &dummy_);
  lumo_host_install_protocol(plain, usb_io, &dummy_);

  static std::vector<uint8_t> path =
      lumo_host_device_path({lumo_host_pci_root_node(), lumo_host_pci_node(0x1f, 2)});
  efi_handle_t with_path = lumo_host_new_handle();
  efi_guid_t dp = EFI_DEVICE_PATH_GUID;
  lumo_host_install_protocol(with_path, dp, path.data());

  std::string out = run();
  EXPECT_NE(out.find(handle_line(plain) + "  block\n"
                                          "  01234567-89ab-cdef-1032-547698badcfe\n"
                                          "  USB I/O\n"),
            std::string::npos)
      << out;
  // The path's text form, then the protocol that carries it.
  size_t at = out.find(handle_line(with_path) + "  /");
  // An ASSERT, because the next search starts at this offset.
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find("/EndEntire\n  device path\n", at), std::string::npos) << out;
}

} // namespace
