// The boot parameter block fields: the EFI information by protocol
// version, the e820 table, and the memory limit of "mem=".
#include <gtest/gtest.h>

#include <lumo/efi/efi.h>
#include <lumo/err.h>

#include <cstring>
#include <string>
#include <vector>

#include "loader/i386/linux_internal.h"

using namespace lumo::bzimage;

namespace {

// Puts the value together from single bytes, lowest first, so it works at any offset.
uint32_t u32(const std::vector<uint8_t> &b, size_t o) {
  return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 |
         uint32_t(b[o + 3]) << 24;
}
uint64_t u64(const std::vector<uint8_t> &b, size_t o) {
  return u32(b, o) | uint64_t(u32(b, o + 4)) << 32;
}

// The comparison covers all three members, so whole tables can be compared with one EXPECT_EQ.
struct E820 {
  uint64_t addr, size;
  uint32_t type;
  bool operator==(const E820 &) const = default;
};

// Reads the table back from the parameter page: the count at 0x1E8, then that many 20-byte entries
// from 0x2D0.
std::vector<E820> table(const std::vector<uint8_t> &page) {
  std::vector<E820> t;
  for (unsigned i = 0; i < page[0x1E8]; i++) {
    size_t o = 0x2D0 + 20 * i;
    t.push_back({u64(page, o), u64(page, o + 8), u32(page, o + 16)});
  }
  return t;
}

TEST(LinuxParams, E820JoinsOnlyContinuingRangesOfOneType) {
  std::vector<uint8_t> page(4096);
  // The second range continues the first but has another type, and the third has the type but
  // leaves a gap after 0xA0000, so both become entries of their own. The fourth starts at
  // 0x200000, where the third ends, and the two join to 0x400000 bytes. The last one lies at 4 GiB
  // and needs the upper half of the address.
  e820_add(page.data(), 0, 0x9F000, LUMO_MEMORY_AVAILABLE);
  e820_add(page.data(), 0x9F000, 0x1000, LUMO_MEMORY_RESERVED);
  e820_add(page.data(), 0x100000, 0x100000, LUMO_MEMORY_AVAILABLE);
  e820_add(page.data(), 0x200000, 0x300000, LUMO_MEMORY_AVAILABLE);
  e820_add(page.data(), 0x500000, 0x1000, LUMO_MEMORY_ACPI);
  e820_add(page.data(), 0x501000, 0x1000, LUMO_MEMORY_ACPI);
  e820_add(page.data(), 0x100000000ULL, 0x40000000ULL, LUMO_MEMORY_AVAILABLE);
  EXPECT_EQ(table(page), (std::vector<E820>{{0, 0x9F000, 1},
                                            {0x9F000, 0x1000, 2},
                                            {0x100000, 0x400000, 1},
                                            {0x500000, 0x2000, 3},
                                            {0x100000000ULL, 0x40000000ULL, 1}}));
}

TEST(LinuxParams, E820KeepsTheLowest128Ranges) {
  std::vector<uint8_t> page(4096, 0);
  // Alternating types never join: 200 ranges, upwards.
  for (unsigned i = 0; i < 200; i++)
    e820_add(page.data(), uint64_t(i) << 20, 1 << 20,
             i % 2 ? LUMO_MEMORY_RESERVED : LUMO_MEMORY_AVAILABLE);
  std::vector<E820> t = table(page);
  ASSERT_EQ(t.size(), 128u);
  // Entry 127 has an odd number and is therefore reserved memory. The ranges from 128 on were
  // dropped.
  EXPECT_EQ(t.back(), (E820{127ULL << 20, 1 << 20, 2}));
  // The table ends at 0x2D0 + 128 * 20 = 0xCD0; nothing beyond is touched.
  for (size_t o = 0xCD0; o < page.size(); o++)
    ASSERT_EQ(page[o], 0) << o;
  // A full table still grows its last range.
  e820_add(page.data(), 128ULL << 20, 1 << 20, LUMO_MEMORY_RESERVED);
  // The added range starts at 128 MiB, where the last entry ends, and has its type, so the entry
  // grows to 2 MiB without a new one being needed.
  EXPECT_EQ(table(page).back(), (E820{127ULL << 20, 2 << 20, 2}));
}

TEST(LinuxParams, EfiInformationFollowsTheHeaderVersion) {
  // The global pointer is put back at the end. The loop uses only EXPECT checks, since a failed
  // ASSERT would return before that.
  efi_system_table *saved = lumo_efi_system_table;
  // An invented address that fits in 32 bits; the test expects just the number in the block.
  lumo_efi_system_table = reinterpret_cast<efi_system_table *>(uintptr_t(0x7E001000));
  // The signature stands at 0x1C0 in both layouts, but the fields around it moved with 0x206. What
  // holds the descriptor size in the old layout, 0x1C4, holds the system table in the new one, so
  // a wrong choice gives wrong values and not just missing ones.
  const struct {
    uint16_t version;
    const char *signature; // none: no EFI information at all
    size_t systab, desc_size, desc_version, map, map_size;
  } cases[] = {
      {0x203, nullptr, 0, 0, 0, 0, 0},
      {0x204, "EFIL", 0x1B8, 0x1C4, 0x1C8, 0x1D0, 0x1CC},
      {0x205, "EFIL", 0x1B8, 0x1C4, 0x1C8, 0x1D0, 0x1CC},
      {0x206, "EL32", 0x1C4, 0x1C8, 0x1CC, 0x1D0, 0x1D4},
      {0x20C, "EL32", 0x1C4, 0x1C8, 0x1CC, 0x1D0, 0x1D4},
      {0x20F, "EL32", 0x1C4, 0x1C8, 0x1CC, 0x1D0, 0x1D4},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> params(params_size, 0);
    kernel_info info = {};
    info.version = c.version;
    info.code32_start = 0x100000;
    fill_params(params.data(), info, 0x1000000, 21);
    // The map's address, its size in bytes, and the size and version of its descriptors.
    set_efi_memory_map(params.data(), c.version, 0x8A000, 0x1230, 48, 1);
    if (!c.signature) {
      // For a version without EFI information the whole area must stay 0, so that no leftover
      // field can be taken for it.
      for (size_t o = 0x1B8; o < 0x1E0; o++)
        EXPECT_EQ(params[o], 0) << std::hex << c.version << " at " << o;
      continue;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&params[0x1C0]), 4), c.signature)
        << std::hex << c.version;
    EXPECT_EQ(u32(params, c.systab), 0x7E001000u) << std::hex << c.version;
    EXPECT_EQ(u32(params, c.desc_size), 48u) << std::hex << c.version;
    EXPECT_EQ(u32(params, c.desc_version), 1u) << std::hex << c.version;
    EXPECT_EQ(u32(params, c.map), 0x8A000u) << std::hex << c.version;
    EXPECT_EQ(u32(params, c.map_size), 0x1230u) << std::hex << c.version;
    // The high halves of a 64-bit system table and map stay 0.
    EXPECT_EQ(u32(params, 0x1D8), 0u);
    EXPECT_EQ(u32(params, 0x1DC), 0u);
  }
  lumo_efi_system_table = saved;
}

TEST(LinuxParams, LoaderFieldsOfTheProtocol) {
  std::vector<uint8_t> params(params_size, 0);
  // The boot flag is preset to 0xAA55 so that the check below can see it being cleared.
  params[0x1FE] = 0x55;
  params[0x1FF] = 0xAA;
  params[0x211] = 0x01;
  kernel_info info = {};
  info.version = 0x20F;
  // 0x200 above 1 MiB, so that the entry's distance from the start of the kernel has to survive
  // the move: 0x100200 - 0x100000 + 0x2000000 = 0x2000200.
  info.code32_start = 0x100200;
  fill_params(params.data(), info, 0x2000000, 21);
  EXPECT_EQ(u32(params, 0x1FE) & 0xFFFF, 0u);      // boot_flag
  EXPECT_EQ(params[0x210], 0x72);                  // type_of_loader
  EXPECT_EQ(params[0x211], 0x81);                  // loadflags: heap usable
  EXPECT_EQ(u32(params, 0x020) & 0xFFFF, 0xA33Fu); // cl_magic
  EXPECT_EQ(u32(params, 0x022) & 0xFFFF, 0x1000u); // cl_offset
  EXPECT_EQ(u32(params, 0x214), 0x2000200u);       // code32_start, moved with the kernel
  // The protocol counts this field from 0x200, so 0x8E00 puts the end of the heap at 0x9000 in the
  // real-mode area.
  EXPECT_EQ(u32(params, 0x224) & 0xFFFF, 0x8E00u); // heap_end_ptr
  EXPECT_EQ(u32(params, 0x230), 0x200000u);        // kernel_alignment used
  // Both memory fields count KiB, so 0x8000 stands for 32 MiB.
  EXPECT_EQ(u32(params, 0x002) & 0xFFFF, 0x8000u); // ext_mem_k
  EXPECT_EQ(u32(params, 0x1E0), 0x8000u);          // alt_mem_k
  EXPECT_EQ(u32(params, 0x010) & 0xFFFF, 16u);     // orig_video_points
  EXPECT_EQ(u32(params, 0x218), 0u);
  EXPECT_EQ(u32(params, 0x21C), 0u);

  // Filled with a value other than 0 first, since fields that were already 0 would prove nothing.
  params[0x006] = params[0x007] = params[0x00E] = params[0x00F] = 0x5A;
  set_no_video(params.data());
  EXPECT_EQ(params[0x006] | params[0x007] | params[0x00E] | params[0x00F], 0);
}

TEST(LinuxParams, MemLimitTakesSuffixesAndDropsWhatDoesNotFit) {
  // A limit of 0 means none. 4G is exactly 2^32 and no longer fits, while 4194303k is 2^32 - 1024
  // and just does. The number's base follows its prefix, so 010 is octal 8. An unknown suffix is
  // ignored, and 100x gives 100 bytes.
  const struct {
    const char *value;
    uint32_t limit;
  } cases[] = {
      {"512M", 512U << 20},
      {"512m", 512U << 20},
      {"3g", 3U << 30},
      {"64K", 64U << 10},
      {"0x1000", 0x1000},
      {"010", 8},
      {"8G", 0},
      {"4G", 0},
      {"junk", 0},
      {"99999999999", 0},
      {"4194303k", 0xFFFFFC00U},
      {"100x", 100},
  };
  for (const auto &c : cases) {
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(parse_mem_limit(c.value), c.limit) << c.value;
    // A value that cannot be used must not leave an error behind, not even when the number itself
    // is too large or missing.
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE) << c.value;
  }
}

} // namespace
