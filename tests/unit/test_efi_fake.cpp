// The parts of the fake firmware whose faults would mislead other tests:
// the screen model, the key queue, page placement and the PE loader.
#include "support/firmware.h"

#include <cstring>

namespace {

class FakeFirmware : public FirmwareTest {
protected:
  // Looked up through the system table at each use and not stored, since a test may boot again in
  // between.
  efi_simple_text_output_interface *out() { return lumo_efi_system_table->con_out; }
  efi_boot_services *bs() { return lumo_efi_system_table->boot_services; }

  void print(const std::u16string &text) {
    std::u16string copy = text;
    out()->output_string(out(), reinterpret_cast<efi_char16_t *>(copy.data()));
  }

  int column() { return out()->mode->cursor_column; }
  int row() { return out()->mode->cursor_row; }
};

TEST_F(FakeFirmware, ScreenWrapsAtTheLastColumnAndScrollsAtTheLastRow) {
  config.text_modes = {{10, 3}};
  Boot();
  print(u"abcdefghijKL");
  EXPECT_EQ(lumo_host_screen_lines(), (std::vector<std::string>{"abcdefghij", "KL", ""}));
  EXPECT_EQ(column(), 2);
  EXPECT_EQ(row(), 1);

  print(u"\r\n2\r\n3");
  EXPECT_EQ(lumo_host_screen_lines(), (std::vector<std::string>{"KL", "2", "3"}));

  // Filling the bottom-right cell moves the cursor below it: one scroll.
  print(u"\r0123456789");
  EXPECT_EQ(lumo_host_screen_lines(), (std::vector<std::string>{"2", "0123456789", ""}));
  EXPECT_EQ(column(), 0);
  EXPECT_EQ(row(), 2);
}

TEST_F(FakeFirmware, BackspaceMovesLeftWithinTheRowAndCellsKeepTheirAttribute) {
  out()->set_attribute(out(), 0x1e);
  print(u"ab\b\bX");
  out()->set_attribute(out(), 0x70);
  print(u"\b\b\bY");
  EXPECT_EQ(lumo_host_screen_lines()[0], "Yb");
  EXPECT_EQ(lumo_host_screen_attribute(0, 0), 0x70);
  EXPECT_EQ(lumo_host_screen_attribute(1, 0), 0x1e);
  EXPECT_EQ(out()->set_attribute(out(), 0x80), EFI_UNSUPPORTED);
}

TEST_F(FakeFirmware, UnsupportedCharactersAreRefusedByTestStringAndNotDrawn) {
  config.unsupported_chars.push_back(u'\u2550');
  Boot();
  std::u16string line = u"a\u2550b";
  EXPECT_EQ(out()->test_string(out(), reinterpret_cast<efi_char16_t *>(line.data())),
            EFI_UNSUPPORTED);
  std::u16string plain = u"\u2500\r\n";
  EXPECT_EQ(out()->test_string(out(), reinterpret_cast<efi_char16_t *>(plain.data())),
            EFI_SUCCESS);
  print(u"a\u2550b");
  EXPECT_EQ(lumo_host_screen_lines()[0], "ab");
  EXPECT_EQ(lumo_host_console_log(), "a\u2550b");
}

TEST_F(FakeFirmware, ModesAndCursorPositionsAreChecked) {
  config.text_modes = {{80, 25}, {100, 31}};
  Boot();
  efi_uintn_t cols = 0, rows = 0;
  EXPECT_EQ(out()->query_mode(out(), 1, &cols, &rows), EFI_SUCCESS);
  EXPECT_EQ(cols, 100U);
  EXPECT_EQ(rows, 31U);
  EXPECT_EQ(out()->query_mode(out(), 2, &cols, &rows), EFI_UNSUPPORTED);
  EXPECT_EQ(out()->mode->max_mode, 2);
  EXPECT_EQ(out()->set_mode(out(), 1), EFI_SUCCESS);
  EXPECT_EQ(out()->set_cursor_position(out(), 99, 30), EFI_SUCCESS);
  EXPECT_EQ(out()->set_cursor_position(out(), 100, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(lumo_host_screen_lines().size(), 31U);
}

TEST_F(FakeFirmware, KeysComeInOrderThenTheIdleHookRuns) {
  int idle_calls = 0;
  config.idle = [&] {
    if (++idle_calls == 1)
      lumo_host_push_key({0x17, 0, EFI_SHIFT_STATE_VALID | EFI_LEFT_ALT_PRESSED, 0});
  };
  Boot();
  lumo_host_type("ab\n");

  efi_simple_input_interface *in = lumo_efi_system_table->con_in;
  efi_input_key key;
  std::u16string typed;
  while (in->read_key_stroke(in, &key) == EFI_SUCCESS && key.scan_code == 0)
    typed += char16_t(key.unicode_char);
  EXPECT_EQ(typed, u"ab\r");
  EXPECT_EQ(key.scan_code, 0x17);
  EXPECT_EQ(idle_calls, 1);

  efi_guid_t ex_guid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
  void *iface = nullptr;
  ASSERT_EQ(
      bs()->handle_protocol(lumo_efi_system_table->console_in_handler, &ex_guid, &iface),
      EFI_SUCCESS);
  efi_guid_t **guids = nullptr;
  efi_uintn_t count = 0;
  ASSERT_EQ(bs()->protocols_per_handle(lumo_efi_system_table->console_in_handler, &guids,
                                       &count),
            EFI_SUCCESS);
  ASSERT_EQ(count, 2U);
  EXPECT_EQ(std::memcmp(guids[1], &ex_guid, sizeof(ex_guid)), 0);
  EXPECT_EQ(bs()->free_pool(guids), EFI_SUCCESS);

  auto *ex = static_cast<efi_simple_text_input_ex_interface *>(iface);
  lumo_host_push_key({0, u'x', EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED, 0});
  efi_key_data data;
  ASSERT_EQ(ex->read_key_stroke(ex, &data), EFI_SUCCESS);
  EXPECT_EQ(data.key.unicode_char, u'x');
  EXPECT_EQ(data.key_state.key_shift_state,
            EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED);
  EXPECT_EQ(ex->read_key_stroke(ex, &data), EFI_NOT_READY);
  EXPECT_EQ(idle_calls, 2);
}

TEST_F(FakeFirmware, IdleHookCanEndARun) {
  config.idle = [] { lumo_host_stop_run(); };
  Boot();
  lumo_host_type("q");
  int keys = 0;
  auto end = lumo_host_run([&] {
    efi_simple_input_interface *in = lumo_efi_system_table->con_in;
    efi_input_key key;
    for (;;)
      if (in->read_key_stroke(in, &key) == EFI_SUCCESS)
        keys++;
  });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, lumo_host_end_kind::stopped);
  EXPECT_EQ(keys, 1);
}

TEST_F(FakeFirmware, PagesArePlacedTopDownAndOnlyFreeRangesAreGiven) {
  efi_physical_address_t first = 0xffffffff, second = 0xffffffff;
  ASSERT_EQ(bs()->allocate_pages(EFI_ALLOCATE_MAX_ADDRESS, EFI_LOADER_DATA, 2, &first),
            EFI_SUCCESS);
  ASSERT_EQ(bs()->allocate_pages(EFI_ALLOCATE_ANY_PAGES, EFI_LOADER_DATA, 1, &second),
            EFI_SUCCESS);
  EXPECT_EQ(second + EFI_PAGE_SIZE, first);
  EXPECT_EQ(lumo_host_allocated_pages(), 3U);

  efi_physical_address_t taken = first;
  EXPECT_EQ(bs()->allocate_pages(EFI_ALLOCATE_ADDRESS, EFI_LOADER_DATA, 1, &taken),
            EFI_NOT_FOUND);
  efi_physical_address_t firmware_owned = uintptr_t(lumo_host_memory_base());
  EXPECT_EQ(
      bs()->allocate_pages(EFI_ALLOCATE_ADDRESS, EFI_LOADER_DATA, 1, &firmware_owned),
      EFI_NOT_FOUND);
  efi_physical_address_t low = 0xfffff;
  EXPECT_EQ(bs()->allocate_pages(EFI_ALLOCATE_MAX_ADDRESS, EFI_LOADER_DATA, 1, &low),
            EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(bs()->free_pages(first + EFI_PAGE_SIZE, 1), EFI_SUCCESS);
  EXPECT_EQ(bs()->free_pages(first + EFI_PAGE_SIZE, 1), EFI_NOT_FOUND);
  EXPECT_EQ(lumo_host_allocated_pages(), 2U);
}

TEST_F(FakeFirmware, LowMemoryIsConventionalBackedAndFreshAtEveryReset) {
  config.low_memory = true;
  Boot();
  const std::vector<lumo_host_memory_range> map = lumo_host_memory_ranges();
  ASSERT_FALSE(map.empty());
  EXPECT_EQ(map[0].type, uint32_t(EFI_CONVENTIONAL_MEMORY));
  EXPECT_EQ(map[0].start, LUMO_HOST_LOW_MEMORY_BASE);
  EXPECT_EQ(map[0].pages, (LUMO_HOST_LOW_MEMORY_END - LUMO_HOST_LOW_MEMORY_BASE) / 4096);

  efi_physical_address_t at = 0x8f000;
  ASSERT_EQ(bs()->allocate_pages(EFI_ALLOCATE_ADDRESS, EFI_LOADER_DATA, 1, &at),
            EFI_SUCCESS);
  auto *page = reinterpret_cast<uint8_t *>(uintptr_t(at));
  std::memset(page, 0x5a, EFI_PAGE_SIZE);
  Boot();
  EXPECT_EQ(page[0], 0);
  EXPECT_EQ(page[EFI_PAGE_SIZE - 1], 0);
}

TEST_F(FakeFirmware, MemoryMapReportsItsSizeAndAKeyThatFollowsChanges) {
  efi_uintn_t size = 0, key = 0, desc_size = 0;
  uint32_t version = 0;
  ASSERT_EQ(bs()->get_memory_map(&size, nullptr, &key, &desc_size, &version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(desc_size, 48U);
  EXPECT_EQ(size % desc_size, 0U);

  std::vector<uint8_t> map(size);
  ASSERT_EQ(bs()->get_memory_map(&size,
                                 reinterpret_cast<efi_memory_descriptor *>(map.data()),
                                 &key, &desc_size, &version),
            EFI_SUCCESS);
  std::vector<lumo_host_memory_range> ranges = lumo_host_memory_ranges();
  ASSERT_EQ(size / desc_size, ranges.size());
  for (size_t i = 0; i < ranges.size(); i++) {
    efi_memory_descriptor d;
    std::memcpy(&d, map.data() + i * desc_size, sizeof(d));
    EXPECT_EQ(d.type, ranges[i].type);
    EXPECT_EQ(d.physical_start, ranges[i].start);
    EXPECT_EQ(d.num_pages, ranges[i].pages);
  }

  efi_physical_address_t page = 0xffffffff;
  bs()->allocate_pages(EFI_ALLOCATE_ANY_PAGES, EFI_LOADER_DATA, 1, &page);
  EXPECT_NE(lumo_host_map_key(), key);
  EXPECT_EQ(bs()->exit_boot_services(lumo_efi_image_handle, key), EFI_INVALID_PARAMETER);
}

TEST_F(FakeFirmware, BootServicesAfterTheExitAreReported) {
  std::vector<std::string> reports;
  lumo_host_firmware_config counting = config;
  counting.on_violation = [&](const std::string &m) { reports.push_back(m); };
  lumo_host_firmware_reset(&counting);

  ASSERT_EQ(bs()->exit_boot_services(lumo_efi_image_handle, lumo_host_map_key()),
            EFI_SUCCESS);
  EXPECT_EQ(bs()->stall(10), EFI_UNSUPPORTED);
  print(u"x");
  ASSERT_EQ(reports.size(), 2U);
  EXPECT_EQ(reports[0], "Stall called after ExitBootServices");
  EXPECT_EQ(lumo_host_violations(), 2U);
}

TEST_F(FakeFirmware, StallAdvancesTheClockAcrossDays) {
  config.time = {2024, 2, 28, 23, 59, 59, 0, 0, 60, 1, 0};
  Boot();
  efi_runtime_services *rs = lumo_efi_system_table->runtime_services;
  bs()->stall(1500000);
  efi_time t = {};
  ASSERT_EQ(rs->get_time(&t, nullptr), EFI_SUCCESS);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.nanosecond, 500000000U);
  EXPECT_EQ(t.time_zone, 60);

  efi_time bad = {2023, 2, 29, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(rs->set_time(&bad), EFI_INVALID_PARAMETER);
  efi_time good = {1999, 12, 31, 12, 0, 0, 0, 0, 0x7ff, 0, 0};
  ASSERT_EQ(rs->set_time(&good), EFI_SUCCESS);
  EXPECT_EQ(lumo_host_time().year, 1999);
  EXPECT_EQ(lumo_host_time().hour, 12);
}

// A PE32 file with one data section holding an absolute address and a
// relocation section fixing it.
std::vector<uint8_t> tiny_pe() {
  std::vector<uint8_t> f(0x600, 0);
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  put16(0, 0x5a4d);
  put32(0x3c, 0x80);
  put32(0x80, 0x4550);
  put16(0x84, 0x14c);
  put16(0x86, 2);
  put16(0x94, 0xe0);
  const size_t opt = 0x98;
  put16(opt, 0x10b);
  put32(opt + 16, 0x1000);   // entry
  put32(opt + 28, 0x400000); // image base
  put32(opt + 32, 0x1000);   // section alignment
  put32(opt + 36, 0x200);    // file alignment
  put32(opt + 56, 0x3000);   // image size
  put32(opt + 60, 0x200);    // headers size
  put32(opt + 92, 16);
  put32(opt + 96 + 5 * 8, 0x2000);
  put32(opt + 96 + 5 * 8 + 4, 12);
  const size_t sec = opt + 0xe0;
  std::memcpy(&f[sec], ".data", 5);
  put32(sec + 8, 0x100);
  put32(sec + 12, 0x1000);
  put32(sec + 16, 0x200);
  put32(sec + 20, 0x200);
  std::memcpy(&f[sec + 40], ".reloc", 6);
  put32(sec + 48, 12);
  put32(sec + 52, 0x2000);
  put32(sec + 56, 0x200);
  put32(sec + 60, 0x400);
  put32(0x200 + 0x10, 0x400000 + 0x1020);
  f[0x200 + 0x20] = 0x5a;
  f[0x200 + 0x180] = 0x77; // beyond the section's memory size: not mapped
  put32(0x400, 0x1000);
  put32(0x404, 12);
  put16(0x408, 0x3010);
  put16(0x40a, 0);
  return f;
}

TEST(FakePeLoader, MapsSectionsAtTheirAddressesAndRelocates) {
  std::string error;
  auto image = lumo_host_load_pe_image(tiny_pe(), &error);
  ASSERT_TRUE(image) << error;
  uint8_t *base = image->base();
  EXPECT_EQ(uintptr_t(base) % 4096, 0U);
  EXPECT_EQ(image->size(), 0x3000U);
  uint32_t pointer;
  std::memcpy(&pointer, base + 0x1010, 4);
  EXPECT_EQ(pointer, uint32_t(uintptr_t(base)) + 0x1020);
  EXPECT_EQ(base[0x1020], 0x5a);
  EXPECT_EQ(base[0x1180], 0);
  EXPECT_EQ(std::memcmp(base, "MZ", 2), 0);
}

TEST(FakePeLoader, RefusesDamagedFiles) {
  const struct {
    size_t at;
    uint32_t value;
    const char *error;
  } cases[] = {
      {0x80, 0x1234, "no PE signature"},
      {0x98 + 0xe0 + 12, 0x2f80, "section outside the image"},
      {0x98 + 0xe0 + 20, 0x1000, "section data outside the file"},
      {0x404, 4, "relocation block too small"},
      {0x408, 0x1010, "unsupported relocation type"},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> f = tiny_pe();
    std::memcpy(&f[c.at], &c.value, c.value > 0xffff ? 4 : 2);
    std::string error;
    EXPECT_FALSE(lumo_host_load_pe_image(f, &error));
    EXPECT_EQ(error, c.error);
  }
}

} // namespace
