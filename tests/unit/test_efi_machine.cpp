// Machine start-up and stop, leaving to the firmware, the boot location and
// the module-info block of the loaded image.
#include "support/firmware.h"

#include <lumo/kernel.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/term.h>
#include <lumo/time.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

bool console_registered() {
  for (lumo_term_output_t t = lumo_term_outputs; t; t = t->next)
    if (std::strcmp(t->name, "console") == 0)
      return true;
  for (lumo_term_output_t t = lumo_term_outputs_disabled; t; t = t->next)
    if (std::strcmp(t->name, "console") == 0)
      return true;
  return false;
}

class EfiMachine : public FirmwareTest {};

TEST_F(EfiMachine, FiniWithoutNoReturnChangesNothing) {
  lumo_console_init();
  ASSERT_NE(lumo_efi_allocate_any_pages(2), nullptr);
  lumo_machine_fini(0);
  EXPECT_TRUE(console_registered());
  EXPECT_EQ(lumo_host_allocated_pages(), 2U);
  lumo_machine_fini(LUMO_LOADER_FLAG_NORETURN);
}

TEST_F(EfiMachine, FiniStopsTheConsoleAndReturnsPagesUnlessKept) {
  for (int flags : {LUMO_LOADER_FLAG_NORETURN,
                    LUMO_LOADER_FLAG_NORETURN | LUMO_LOADER_FLAG_KEEP_MEMORY}) {
    Boot();
    lumo_console_init();
    ASSERT_NE(lumo_efi_allocate_any_pages(2), nullptr);
    ASSERT_NE(lumo_efi_allocate_any_pages(1), nullptr);
    lumo_machine_fini(flags);
    EXPECT_FALSE(console_registered()) << flags;
    EXPECT_EQ(lumo_host_allocated_pages(), flags & LUMO_LOADER_FLAG_KEEP_MEMORY ? 3U : 0U)
        << flags;
  }
}

TEST_F(EfiMachine, ExitEndsTheRunWithEveryPageReturned) {
  ASSERT_NE(lumo_efi_allocate_any_pages(2), nullptr);
  auto end = lumo_host_run([] { lumo_exit(); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, lumo_host_end_kind::exit);
  EXPECT_EQ(end->status, EFI_SUCCESS);
  EXPECT_EQ(lumo_host_allocated_pages(), 0U);
}

TEST_F(EfiMachine, RebootIsAColdResetThatKeepsPages) {
  ASSERT_NE(lumo_efi_allocate_any_pages(2), nullptr);
  auto end = lumo_host_run([] { lumo_reboot(); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, lumo_host_end_kind::reset);
  EXPECT_EQ(end->reset_type, uint32_t(EFI_RESET_COLD));
  EXPECT_EQ(lumo_host_allocated_pages(), 2U);
}

struct location {
  std::vector<uint8_t> file_path;
  const char *path;
};

TEST_F(EfiMachine, BootLocationIsTheDirectoryOfTheImage) {
  const location cases[] = {
      {lumo_host_file_path({"\\EFI\\BOOT\\BOOTIA32.EFI"}), "/EFI/BOOT"},
      {lumo_host_file_path({"\\EFI", "\\BOOT\\x.efi"}), "/EFI/BOOT"},
      {lumo_host_file_path({"\\loader.efi"}), ""},
      {{}, nullptr},
  };
  for (const location &c : cases) {
    config.image_file_path = c.file_path;
    Boot();
    char *device = nullptr, *path = nullptr;
    lumo_machine_boot_location(&device, &path);
    EXPECT_EQ(device, nullptr);
    if (c.path) {
      ASSERT_NE(path, nullptr);
      EXPECT_STREQ(path, c.path);
    } else {
      EXPECT_EQ(path, nullptr);
    }
    lumo_free(path);
  }
}

efi_handle_t net_config_handle;

void net_config(efi_handle_t handle, char **device, char **path) {
  net_config_handle = handle;
  *device = lumo_strdup("tftp,10.0.2.2");
  *path = lumo_strdup("/boot");
}

TEST_F(EfiMachine, BootLocationOfANetworkDeviceComesFromTheNetworkHook) {
  config.image_device_path = lumo_host_file_path({"\\nic"});
  Boot();
  lumo_efi_net_config = net_config;
  char *device = nullptr, *path = nullptr;
  lumo_machine_boot_location(&device, &path);
  lumo_efi_net_config = nullptr;
  EXPECT_EQ(net_config_handle, lumo_host_loaded_image()->device_handle);
  EXPECT_STREQ(device, "tftp,10.0.2.2");
  EXPECT_STREQ(path, "/boot");
  lumo_free(device);
  lumo_free(path);
}

TEST_F(EfiMachine, BootLocationWithoutALoadedImageLeavesBothAlone) {
  lumo_efi_image_handle = lumo_host_new_handle();
  char *device = reinterpret_cast<char *>(1), *path = reinterpret_cast<char *>(2);
  lumo_machine_boot_location(&device, &path);
  EXPECT_EQ(device, reinterpret_cast<char *>(1));
  EXPECT_EQ(path, reinterpret_cast<char *>(2));
}

std::vector<uint8_t> read_bootcore() {
  std::ifstream in(LUMO_BUILD_DIR "/bootcore.efi", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(EfiMachine, StartFindsTheModuleBlockFeedsTheHeapAndCalibrates) {
  std::string error;
  auto image = lumo_host_load_pe_image(read_bootcore(), &error);
  ASSERT_TRUE(image) << error;
  config.image = image.get();
  config.acpi_v1 = true;
  Boot();

  lumo_mm_region *saved_heap = lumo_mm_base;
  lumo_mm_base = nullptr;
  lumo_tsc_rate = 0;
  lumo_machine_init();
  EXPECT_NE(lumo_mm_base, nullptr);
  lumo_mm_base = saved_heap;

  ASSERT_NE(lumo_modbase, nullptr);
  EXPECT_EQ(lumo_modbase->magic, LUMO_MODINFO_MAGIC);
  EXPECT_GE(reinterpret_cast<uint8_t *>(lumo_modbase), image->base());
  EXPECT_LE(reinterpret_cast<uint8_t *>(lumo_modbase) + lumo_modbase->size,
            image->base() + image->size());
  EXPECT_TRUE(console_registered());
  EXPECT_GE(lumo_host_allocated_pages(), 256U);
  lumo_host_watchdog watchdog = lumo_host_watchdog_state();
  EXPECT_TRUE(watchdog.set);
  EXPECT_EQ(watchdog.timeout, 0U);
  EXPECT_NE(lumo_tsc_rate, 0U);

  lumo_machine_fini(LUMO_LOADER_FLAG_NORETURN);
  lumo_modbase = nullptr;
  EXPECT_EQ(lumo_host_allocated_pages(), 0U);
}

// An image holding only what the lookup reads: the section count and
// optional-header size of the COFF header at 0x84, a section table, and a
// "mods" section with a block.
struct image_layout {
  uint32_t image_size = 0x3000;
  uint16_t sections = 2;
  uint16_t optional_size = 0xe0;
  uint32_t mods_address = 0x2000;
  uint32_t mods_virtual_size = 0x100;
  uint32_t mods_raw_size = 0x200;
  uint32_t magic = LUMO_MODINFO_MAGIC;
  uint32_t block_size = 0x40;
};

std::vector<uint8_t> make_image(const image_layout &l) {
  std::vector<uint8_t> image(l.image_size, 0);
  auto put = [&](size_t at, uint32_t v, size_t n) {
    if (at + n <= image.size())
      std::memcpy(&image[at], &v, n);
  };
  put(0x80, 0x4550, 4);
  put(0x86, l.sections, 2);
  put(0x94, l.optional_size, 2);
  const size_t table = 0x98 + l.optional_size;
  for (unsigned i = 0; i + 1 < l.sections && i < 4; i++)
    if (table + 40 * i + 8 <= image.size())
      std::memcpy(&image[table + 40 * i], ".text\0\0", 8);
  const size_t mods = table + 40 * (l.sections - 1u);
  if (mods + 8 <= image.size())
    std::memcpy(&image[mods], "mods\0\0\0", 8);
  put(mods + 8, l.mods_virtual_size, 4);
  put(mods + 12, l.mods_address, 4);
  put(mods + 16, l.mods_raw_size, 4);
  put(l.mods_address, l.magic, 4);
  put(l.mods_address + 4, 12, 4);
  put(l.mods_address + 8, l.block_size, 4);
  return image;
}

TEST_F(EfiMachine, ModuleBlockLookupStaysInsideTheImage) {
  auto with = [](auto change) {
    image_layout l;
    change(l);
    return l;
  };
  const struct {
    const char *what;
    image_layout layout;
    bool found;
  } cases[] = {
      {"well formed", image_layout{}, true},
      {"memory size 0 uses the file size",
       with([](image_layout &l) { l.mods_virtual_size = 0; }), true},
      {"image shorter than the COFF header",
       with([](image_layout &l) { l.image_size = 0x90; }), false},
      {"more sections than the image holds",
       with([](image_layout &l) { l.sections = 0xffff; }), false},
      {"optional header reaching past the image",
       with([](image_layout &l) { l.optional_size = 0xfff0; }), false},
      {"section beyond the image", with([](image_layout &l) { l.mods_address = 0x2ffc; }),
       false},
      {"section running past the image",
       with([](image_layout &l) { l.mods_virtual_size = 0x1001; }), false},
      {"bad magic", with([](image_layout &l) { l.magic = 0x12345678; }), false},
      {"block larger than its section",
       with([](image_layout &l) { l.block_size = 0x101; }), false},
      {"no mods section", with([](image_layout &l) { l.sections = 0; }), false},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> image = make_image(c.layout);
    lumo_host_loaded_image()->image_base = image.data();
    lumo_host_loaded_image()->image_size = image.size();
    lumo_module_info_header *block = lumo_efi_find_module_info();
    if (c.found)
      EXPECT_EQ(reinterpret_cast<uint8_t *>(block), image.data() + c.layout.mods_address)
          << c.what;
    else
      EXPECT_EQ(block, nullptr) << c.what;
  }
}

} // namespace
