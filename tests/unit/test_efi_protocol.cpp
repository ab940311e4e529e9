// Finding and opening protocols, and the console-control screen mode.
#include "support/firmware.h"

#include <lumo/mm.h>

namespace {

// An identifier made up for these tests, so only the handles a test installs itself can match it.
efi_guid_t test_guid = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};

class EfiProtocol : public FirmwareTest {};

TEST_F(EfiProtocol, LocateHandleAsksAgainWhenTheFirstBufferIsTooSmall) {
  for (size_t count : {size_t(3), size_t(8), size_t(13)}) {
    Boot();
    std::vector<efi_handle_t> made;
    for (size_t i = 0; i < count; i++) {
      made.push_back(lumo_host_new_handle());
      lumo_host_install_protocol(made.back(), test_guid, &made);
    }
    efi_uintn_t found = 0;
    efi_handle_t *handles =
        lumo_efi_locate_handle(EFI_BY_PROTOCOL, &test_guid, nullptr, &found);
    ASSERT_NE(handles, nullptr) << count;
    EXPECT_EQ(std::vector<efi_handle_t>(handles, handles + found), made);
    lumo_free(handles);
  }
}

TEST_F(EfiProtocol, LocateHandleWithoutMatchesGivesNothing) {
  efi_uintn_t found = 99;
  EXPECT_EQ(lumo_efi_locate_handle(EFI_BY_PROTOCOL, &test_guid, nullptr, &found),
            nullptr);
  EXPECT_EQ(found, 99U);
}

TEST_F(EfiProtocol, OpensProtocolsOfHandles) {
  config.image_device_path = lumo_host_file_path({"\\disk"});
  Boot();
  efi_loaded_image *image = lumo_efi_get_loaded_image(lumo_efi_image_handle);
  ASSERT_EQ(image, lumo_host_loaded_image());
  efi_device_path_t *dp = lumo_efi_get_device_path(image->device_handle);
  ASSERT_NE(dp, nullptr);
  EXPECT_EQ(dp->type, EFI_MEDIA_DEVICE_PATH_TYPE);
  EXPECT_EQ(dp->subtype, EFI_MEDIA_FILE_PATH_SUBTYPE);
  EXPECT_EQ(lumo_efi_get_device_path(lumo_efi_image_handle), nullptr);
  EXPECT_EQ(lumo_efi_open_protocol(lumo_efi_image_handle, &test_guid,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            nullptr);
}

TEST_F(EfiProtocol, LocateProtocolFindsTheFirstInterface) {
  EXPECT_EQ(lumo_efi_locate_protocol(&test_guid, nullptr), nullptr);
  int first, second;
  lumo_host_install_protocol(lumo_host_new_handle(), test_guid, &first);
  lumo_host_install_protocol(lumo_host_new_handle(), test_guid, &second);
  EXPECT_EQ(lumo_efi_locate_protocol(&test_guid, nullptr), &first);
}

TEST_F(EfiProtocol, TextModeWithoutConsoleControlNeedsNoSwitch) {
  EXPECT_EQ(lumo_efi_set_text_mode(1), 1);
  EXPECT_EQ(lumo_efi_set_text_mode(0), 1);
}

TEST_F(EfiProtocol, TextModeSwitchesTheConsoleControlScreenMode) {
  config.console_control = true;
  config.console_mode = EFI_SCREEN_GRAPHICS;
  Boot();
  EXPECT_EQ(lumo_efi_set_text_mode(1), 1);
  EXPECT_EQ(lumo_host_console_mode(), uint32_t(EFI_SCREEN_TEXT));
  EXPECT_EQ(lumo_efi_set_text_mode(1), 1);
  EXPECT_EQ(lumo_efi_set_text_mode(0), 1);
  EXPECT_EQ(lumo_host_console_mode(), uint32_t(EFI_SCREEN_GRAPHICS));
}

TEST_F(EfiProtocol, StallGoesToTheFirmware) {
  lumo_efi_stall(250);
  EXPECT_EQ(lumo_host_stalls(), std::vector<efi_uintn_t>{250});
}

} // namespace
