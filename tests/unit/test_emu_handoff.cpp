// What the emulator reports at the hand-off: the boot parameters found in
// firmware memory among the loader's working copies, the line a few pages
// behind them, the kernel's file name out of its quoting.
#include <gtest/gtest.h>

#include "handoff.h"

#include <cstring>
#include <vector>

namespace {

void put32(std::vector<uint8_t> &m, size_t at, uint32_t v) { std::memcpy(&m[at], &v, 4); }

// Parameters at at: header, version 2.15, entry, initrd size and a line at
// line_ptr (zero: a working copy without one).
void place_params(std::vector<uint8_t> &m, size_t at, uint32_t line_ptr) {
  std::memcpy(&m[at + 0x202], "HdrS", 4);
  m[at + 0x206] = 0x0f;
  m[at + 0x207] = 0x02;
  put32(m, at + 0x214, 0x1200000);
  put32(m, at + 0x21C, 944);
  put32(m, at + 0x228, line_ptr);
  put32(m, at + 0x238, 2047);
}

TEST(EmuHandoff, FindsTheHandedOverParametersAndTheirLine) {
  std::vector<uint8_t> memory(64 * 4096);
  place_params(memory, 0x1004, 0); // the loader's working copy
  // The area handed over: a heap block, 4-byte aligned only.
  const size_t params = 0x1a5b0;
  place_params(memory, params, 0x8d000);
  const char line[] = "BOOT_IMAGE=\"/boot/a b\" root=/dev/sda2 x\\\"y";
  std::memcpy(&memory[params + 3 * 4096], line, sizeof line);

  std::optional<emu_linux_handoff> h =
      emu_find_linux_handoff(memory.data(), memory.size());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kernel, "/boot/a b");
  EXPECT_EQ(h->command_line, line);
  EXPECT_EQ(h->protocol, 0x20f);
  EXPECT_EQ(h->entry, 0x1200000U);
  EXPECT_EQ(h->initrd_size, 944U);
  EXPECT_EQ(emu_describe_handoff(*h),
            "the loader left the firmware's boot services to start the Linux kernel "
            "/boot/a b (boot protocol 2.15, entry 0x1200000) with the command line \"" +
                std::string(line) +
                "\" and an initrd of 944 bytes; the emulation ends there");
}

TEST(EmuHandoff, NothingWithoutAHandedOverLine) {
  std::vector<uint8_t> memory(16 * 4096);
  EXPECT_FALSE(emu_find_linux_handoff(memory.data(), memory.size()));
  place_params(memory, 0, 0);
  EXPECT_FALSE(emu_find_linux_handoff(memory.data(), memory.size()));
  // A line address without the line behind it.
  place_params(memory, 0, 0x8d000);
  EXPECT_FALSE(emu_find_linux_handoff(memory.data(), memory.size()));
}

} // namespace
