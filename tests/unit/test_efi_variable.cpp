// Firmware variables through the kernel's helpers.
#include "support/firmware.h"

#include <lumo/err.h>
#include <lumo/mm.h>

#include <cstring>

namespace {

// The tests pass variables between the kernel's helpers and the fake firmware's store: one side
// plants or writes, the other reads back and compares value, size and attributes. The fixture adds
// nothing to FirmwareTest, and the tests share this one GUID. A successful read hands over a
// buffer that the test releases with lumo_free.
const efi_guid_t vendor = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

class EfiVariable : public FirmwareTest {};

TEST_F(EfiVariable, ReadsAPlantedVariableWithItsAttributes) {
  // Attributes 6 are boot service access (2) plus runtime access (4), without the non-volatile bit
  // (1).
  lumo_host_plant_variable("SecureBoot", vendor, 6, {1});
  lumo_size_t size = 0;
  void *data = nullptr;
  uint32_t attributes = 0;
  ASSERT_EQ(lumo_efi_get_variable_with_attributes("SecureBoot", &vendor, &size, &data,
                                                  &attributes),
            EFI_SUCCESS);
  ASSERT_EQ(size, 1U);
  EXPECT_EQ(*static_cast<uint8_t *>(data), 1);
  EXPECT_EQ(attributes, 6U);
  lumo_free(data);
}

TEST_F(EfiVariable, MissingAndEmptyVariablesReadAsNotFound) {
  lumo_host_plant_variable("Empty", vendor, 7, {});
  for (const char *name : {"Empty", "Absent"}) {
    // Both outputs start with junk, so the checks below prove that the helper resets them on
    // failure as well.
    lumo_size_t size = 123;
    void *data = &size;
    EXPECT_EQ(lumo_efi_get_variable(name, &vendor, &size, &data), EFI_NOT_FOUND) << name;
    EXPECT_EQ(size, 0U);
    EXPECT_EQ(data, nullptr);
  }
}

TEST_F(EfiVariable, WritesWithNonVolatileBootAndRuntimeAccess) {
  // The name travels as UTF-16: a non-ASCII name must arrive intact.
  const char name[] = "B\xc3\xb6ot\xf0\x9f\x98\x80";
  uint8_t value[] = {'h', 'i'};
  // The last character is four bytes of UTF-8 and lies beyond 16 bits, so its UTF-16 form is a
  // surrogate pair.
  ASSERT_EQ(lumo_efi_set_variable(name, &vendor, value, sizeof(value)), LUMO_ERR_NONE);
  std::vector<uint8_t> stored;
  uint32_t attributes = 0;
  ASSERT_TRUE(lumo_host_read_variable(name, vendor, &stored, &attributes));
  EXPECT_EQ(stored, (std::vector<uint8_t>{'h', 'i'}));
  // 7 is non-volatile (1), boot service (2) and runtime access (4).
  EXPECT_EQ(attributes, 7U);

  lumo_size_t size;
  void *data;
  ASSERT_EQ(lumo_efi_get_variable(name, &vendor, &size, &data), EFI_SUCCESS);
  EXPECT_EQ(size, 2U);
  lumo_free(data);
}

TEST_F(EfiVariable, RefusedWriteIsAnIoError) {
  uint8_t value = 1;
  EXPECT_EQ(lumo_efi_set_variable("", &vendor, &value, 1), LUMO_ERR_IO);
  EXPECT_STREQ(lumo_errmsg, "could not set EFI variable `'");
  // lumo_errno is global, so the expected error is cleared before it can reach another test.
  lumo_errno = LUMO_ERR_NONE;
}

// The firmware publishes what it offers and keeps it for itself.
TEST_F(EfiVariable, OsIndicationsSupportedIsTheFirmwaresOwnAndReadOnly) {
  lumo_size_t size = 0;
  void *data = nullptr;
  uint32_t attributes = 0;
  ASSERT_EQ(lumo_efi_get_variable_with_attributes("OsIndicationsSupported", &vendor,
                                                  &size, &data, &attributes),
            EFI_SUCCESS);
  ASSERT_EQ(size, 8U);
  EXPECT_EQ(*static_cast<uint64_t *>(data), EFI_OS_INDICATIONS_BOOT_TO_FW_UI);
  EXPECT_EQ(attributes,
            unsigned(EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
  lumo_free(data);

  // All bits set differs from the published value, so a write that got through would show in the
  // stored bytes.
  uint64_t everything = ~0ULL;
  EXPECT_EQ(lumo_efi_set_variable("OsIndicationsSupported", &vendor, &everything,
                                  sizeof everything),
            LUMO_ERR_IO);
  lumo_errno = LUMO_ERR_NONE;
  std::vector<uint8_t> stored;
  ASSERT_TRUE(
      lumo_host_read_variable("OsIndicationsSupported", vendor, &stored, nullptr));
  // Bit 0 as a little-endian 64-bit number: the refused write changed nothing.
  EXPECT_EQ(stored, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));

  // The value is taken up at Boot, and with no indications supported the variable is not published
  // at all.
  config.os_indications_supported = 0;
  Boot();
  EXPECT_FALSE(
      lumo_host_read_variable("OsIndicationsSupported", vendor, nullptr, nullptr));
}

} // namespace
