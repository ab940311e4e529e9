// Page allocation with its records, the memory map and leaving boot
// services.
#include "support/firmware.h"
#include "support/output_capture.h"

#include <lumo/err.h>
#include <lumo/mm.h>

#include <cstring>

namespace {

class EfiMemory : public FirmwareTest {
protected:
  void TearDown() override { lumo_errno = LUMO_ERR_NONE; }

  efi_uintn_t firmware_map_size() {
    return efi_uintn_t(lumo_host_memory_ranges().size()) *
           (config.descriptor_size ? config.descriptor_size : 40);
  }
};

TEST_F(EfiMemory, PagesAtAddressZeroAreTradedForOthers) {
  const uint64_t base = LUMO_HOST_MEMORY_BASE;
  config.memory_map = {{EFI_CONVENTIONAL_MEMORY, 0, 4, 0xf},
                       {EFI_CONVENTIONAL_MEMORY, base, 256, 0xf}};
  config.lowest_first = true;
  Boot();
  void *pages = lumo_efi_allocate_any_pages(4);
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(uintptr_t(pages), base);
  EXPECT_EQ(lumo_host_allocated_pages(), 4U);
  EXPECT_EQ(lumo_host_memory_ranges().front().type, uint32_t(EFI_CONVENTIONAL_MEMORY));
}

TEST_F(EfiMemory, AddressesAbove4GiBAreRefused) {
  EXPECT_EQ(lumo_efi_allocate_fixed(0x100000000ULL, 1), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "invalid memory address (0x100000000 > 0xffffffff)");
  EXPECT_EQ(lumo_host_allocated_pages(), 0U);
}

TEST_F(EfiMemory, RefusedPagesAreOutOfMemory) {
  // The first pages of the buffer belong to the firmware.
  EXPECT_EQ(lumo_efi_allocate_fixed(LUMO_HOST_MEMORY_BASE, 1), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_MEMORY);
  EXPECT_STREQ(lumo_errmsg, "out of memory");
}

TEST_F(EfiMemory, EveryRangeIsRecordedUntilFreed) {
  const size_t pool_before = lumo_host_pool_blocks();
  void *a = lumo_efi_allocate_any_pages(3);
  void *b = lumo_efi_allocate_fixed(LUMO_HOST_MEMORY_BASE + 0x100000, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(lumo_host_pool_blocks(), pool_before + 2);

  lumo_efi_free_pages(uintptr_t(a), 3);
  EXPECT_EQ(lumo_host_allocated_pages(), 2U);
  EXPECT_EQ(lumo_host_pool_blocks(), pool_before + 1);

  lumo_efi_memory_fini();
  EXPECT_EQ(lumo_host_allocated_pages(), 0U);
  EXPECT_EQ(lumo_host_pool_blocks(), pool_before);
}

TEST_F(EfiMemory, MemoryMapResults) {
  config.descriptor_size = 0;
  Boot();
  efi_uintn_t size = 0, desc_size = 1;
  EXPECT_EQ(lumo_efi_get_memory_map(&size, nullptr, nullptr, &desc_size, nullptr), 0);
  EXPECT_EQ(size, firmware_map_size());
  EXPECT_EQ(desc_size, 40U);

  std::vector<efi_memory_descriptor> map(size / 40);
  efi_uintn_t key = 0;
  EXPECT_EQ(lumo_efi_get_memory_map(&size, map.data(), &key, nullptr, nullptr), 1);
  EXPECT_EQ(key, lumo_host_map_key());
  EXPECT_EQ(map[1].type, uint32_t(EFI_CONVENTIONAL_MEMORY));

  efi_uintn_t big = 1 << 20;
  EXPECT_EQ(lumo_efi_get_memory_map(&big, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST_F(EfiMemory, RamlayoutSizeIsTheMapPlusAPageRoundedUp) {
  const efi_uintn_t map = firmware_map_size();
  EXPECT_EQ(lumo_efi_find_ramlayout_size(), (map + 4096 + 4095) / 4096 * 4096);
}

TEST_F(EfiMemory, StaleMapKeyIsRetriedUntilTheExitWorks) {
  config.map_changes_before_exit = 2;
  Boot();
  OutputCapture output;
  std::vector<uint8_t> buffer(8192);
  efi_uintn_t size = efi_uintn_t(buffer.size()), key = 0, desc_size = 0;
  uint32_t version = 0;
  ASSERT_EQ(
      lumo_efi_finish_boot_services(&size, buffer.data(), &key, &desc_size, &version),
      LUMO_ERR_NONE);
  EXPECT_EQ(output.text(), "Trying to terminate EFI services again\n"
                           "Trying to terminate EFI services again\n");
  EXPECT_TRUE(lumo_host_boot_services_exited());
  EXPECT_EQ(lumo_efi_is_finished, 1);
  EXPECT_EQ(key, lumo_host_map_key());
  EXPECT_EQ(desc_size, 48U);
  EXPECT_EQ(version, 1U);
  EXPECT_EQ(size, firmware_map_size());

  // The map is served from the saved copy from now on.
  std::vector<uint8_t> again(size);
  efi_uintn_t again_size = size, again_key = 0;
  EXPECT_EQ(lumo_efi_get_memory_map(
                &again_size, reinterpret_cast<efi_memory_descriptor *>(again.data()),
                &again_key, nullptr, nullptr),
            1);
  EXPECT_EQ(again_key, key);
  EXPECT_EQ(std::memcmp(again.data(), buffer.data(), size), 0);

  efi_uintn_t small = 16;
  EXPECT_EQ(lumo_efi_get_memory_map(
                &small, reinterpret_cast<efi_memory_descriptor *>(again.data()), nullptr,
                nullptr, nullptr),
            0);
  EXPECT_EQ(small, size);
}

TEST_F(EfiMemory, ExitNeedsRoomForTheMap) {
  uint8_t buffer[64];
  efi_uintn_t size = sizeof(buffer);
  EXPECT_EQ(lumo_efi_finish_boot_services(&size, buffer, nullptr, nullptr, nullptr),
            LUMO_ERR_IO);
  EXPECT_STREQ(lumo_errmsg, "memory map buffer is too small");
  EXPECT_FALSE(lumo_host_boot_services_exited());
  EXPECT_EQ(lumo_efi_is_finished, 0);
}

TEST_F(EfiMemory, VirtualAddressMapOnlyAfterTheExit) {
  efi_memory_descriptor d = {};
  EXPECT_EQ(lumo_efi_set_virtual_address_map(sizeof(d), sizeof(d), 1, &d), LUMO_ERR_IO);
  EXPECT_STREQ(lumo_errmsg, "set_virtual_address_map failed");
  ASSERT_EQ(lumo_efi_finish_boot_services(nullptr, nullptr, nullptr, nullptr, nullptr),
            LUMO_ERR_NONE);
  EXPECT_EQ(lumo_efi_set_virtual_address_map(sizeof(d), sizeof(d), 1, &d), LUMO_ERR_NONE);
}

// A function with a power-management capability at 0x50.
lumo_host_pci_function pci_function(uint8_t device, uint16_t vendor, uint8_t base_class) {
  lumo_host_pci_function f = {0, device, 0, {}};
  std::memcpy(f.config, &vendor, 2);
  f.config[2] = 0x34;
  f.config[0x0b] = base_class;
  f.config[0x34] = 0x50;
  f.config[0x50] = 1;
  return f;
}

uint8_t power_state(uint8_t device) {
  return lumo_host_pci_config(0, device, 0)[0x54] & 3;
}

TEST_F(EfiMemory, AppleFirmwarePutsBroadcomNetworkControllersIntoD3hot) {
  const struct {
    std::u16string vendor;
    uint8_t broadcom_nic, broadcom_display, other_nic;
  } cases[] = {
      {u"Apple", 3, 0, 0},
      {u"EDK II", 0, 0, 0},
  };
  for (const auto &c : cases) {
    config.vendor = c.vendor;
    config.pci = {pci_function(1, 0x14e4, 2), pci_function(2, 0x14e4, 3),
                  pci_function(3, 0x8086, 2)};
    Boot();
    ASSERT_EQ(lumo_efi_finish_boot_services(nullptr, nullptr, nullptr, nullptr, nullptr),
              LUMO_ERR_NONE);
    EXPECT_EQ(power_state(1), c.broadcom_nic);
    EXPECT_EQ(power_state(2), c.broadcom_display);
    EXPECT_EQ(power_state(3), c.other_nic);
  }
}

} // namespace
