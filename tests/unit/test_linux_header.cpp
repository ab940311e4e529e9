// The bzImage header checks and the layout derived from them, on synthetic
// headers of several protocol versions and on Debian's own kernels.
#include <gtest/gtest.h>

#include <lumo/err.h>

#include <cstdio>
#include <string>
#include <vector>

#include "loader/i386/linux_internal.h"
#include "support/debian_kernels.h"
#include "support/elf_builder.h"

using lumo::bzimage::kernel_info;

namespace {

// A header of the given protocol version as a kernel build writes it.
struct Header {
  // As long as the loader's first read. Fields that are not set stay 0.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(lumo::bzimage::header_read_size, 0);
  // Writes the fields a valid header needs: 27 setup sectors, both magics, the version, the
  // loaded-high flag, the entry at 1 MiB and the ramdisk limit. The jump at 0x200 ends the header
  // at 0x202 + 0x66 = 0x268, the end of what is read first.
  explicit Header(uint16_t version) {
    bytes[0x1F1] = 27;
    put16(bytes, 0x1FE, 0xAA55);
    bytes[0x200] = 0xEB;
    bytes[0x201] = 0x66;
    std::copy_n("HdrS", 4, bytes.begin() + 0x202);
    put16(bytes, 0x206, version);
    bytes[0x211] = 0x01;
    put32(bytes, 0x214, 0x100000);
    put32(bytes, 0x22C, 0x7FFFFFFF);
  }
  // Overwrites one byte after the defaults were set and returns the header, so that a test case
  // can chain its changes.
  Header &at8(size_t o, uint8_t v) {
    bytes[o] = v;
    return *this;
  }
  Header &at32(size_t o, uint32_t v) {
    put32(bytes, o, v);
    return *this;
  }
};

// The boot sector and the 27 setup sectors, 14336 bytes.
constexpr uint64_t setup_bytes = 28 * 512;

// Clears the error of the previous case before checking the header under a fixed file name, which
// the expected messages repeat.
lumo_err_t check(const Header &h, uint64_t file_size, kernel_info *info) {
  lumo_errno = LUMO_ERR_NONE;
  return lumo::bzimage::check_header(h.bytes.data(), file_size, "/vmlinuz", info);
}

TEST(LinuxHeader, RejectsWhatCannotBeBootedIn32BitMode) {
  // Each header starts out valid and is spoiled by the changes in its row. The jump displacement
  // is a signed byte, so 0xF0 means -16 and puts the end at 0x1F2, before the version field. With
  // 0 setup sectors the setup code takes 5 * 512 bytes, and that file is one byte short.
  const struct {
    Header header;
    uint64_t file_size;
    lumo_err_t error;
    const char *message;
  } cases[] = {
      {Header(0x20C).at8(0x1FE, 0), 1 << 20, LUMO_ERR_BAD_OS, "invalid magic number"},
      {Header(0x20C).at8(0x1F1, 65), 1 << 20, LUMO_ERR_BAD_OS, "too many setup sectors"},
      {Header(0x202), 1 << 20, LUMO_ERR_BAD_OS, "version too old for 32-bit boot"},
      {Header(0x20C).at8(0x205, 'x'), 1 << 20, LUMO_ERR_BAD_OS,
       "version too old for 32-bit boot"},
      {Header(0x20C).at8(0x211, 0), 1 << 20, LUMO_ERR_BAD_OS,
       "zImage doesn't support 32-bit boot"},
      // Checks go in order: the magic before the sector count.
      {Header(0x20C).at8(0x1FE, 0).at8(0x1F1, 65), 1 << 20, LUMO_ERR_BAD_OS,
       "invalid magic number"},
      // A jump back from 0x200 leaves the header without an extent.
      {Header(0x20C).at8(0x201, 0xF0), 1 << 20, LUMO_ERR_BAD_OS,
       "invalid setup header size"},
      // Shorter than its own setup code: no protected-mode part at all.
      {Header(0x20C), setup_bytes - 1, LUMO_ERR_BAD_OS, "premature end of file /vmlinuz"},
      {Header(0x20C).at8(0x1F1, 0), 5 * 512 - 1, LUMO_ERR_BAD_OS,
       "premature end of file /vmlinuz"},
      {Header(0x20C), 0x200000000ULL, LUMO_ERR_OUT_OF_RANGE, "overflow is detected"},
  };
  for (const auto &c : cases) {
    kernel_info info;
    // Most cases share one error code, so the message is what proves which check refused the
    // header.
    EXPECT_EQ(check(c.header, c.file_size, &info), c.error) << c.message;
    EXPECT_STREQ(lumo_errmsg, c.message);
  }
}

TEST(LinuxHeader, LayoutFollowsTheProtocolVersion) {
  // The protected-mode part is one byte longer than 3 MiB, so rounding up to whole pages becomes
  // visible as 0x301000.
  const uint64_t file_size = setup_bytes + 0x300001;
  const uint32_t prot = 0x300001;
  struct Expect {
    // From 0x206 on the command line limit is the header's value plus one for the terminator,
    // 0x7FF giving 0x800, but no less than 128 and no more than 0x80000. Older headers get 256.
    // The alignments are exponents of two: 0x400000 becomes 22.
    uint32_t cmdline_max, align, min_align;
    // It takes both the header's flag and a valid alignment, as the case with 0x300000 shows.
    bool relocatable;
    // kernel_size is the larger of the file's part and init_size, and kernel_space is the room
    // reserved for it in whole pages. Without an init_size, before 0x20A, the room is three times
    // the rounded file part, 3 * 0x301000. An init_size of 0x1400001 gives 0x1401000.
    uint32_t kernel_size, kernel_space, pref_address;
  };
  const struct {
    const char *name;
    Header header;
    Expect expect;
  } cases[] = {
      // Before 0x205 there is no alignment field: what stands there is
      // ignored.
      {"0x204",
       Header(0x204).at32(0x230, 0x200000).at8(0x234, 1),
       {256, 0, 0, false, prot, 3 * 0x301000, 0x100000}},
      {"0x205",
       Header(0x205).at32(0x230, 0x400000).at8(0x234, 1),
       {256, 22, 22, true, prot, 3 * 0x301000, 0x100000}},
      // Not a power of two: no alignment, not relocatable.
      {"0x205 odd",
       Header(0x205).at32(0x230, 0x300000).at8(0x234, 1),
       {256, 0, 0, false, prot, 3 * 0x301000, 0x100000}},
      {"0x206",
       Header(0x206).at32(0x238, 0x7FF),
       {0x800, 0, 0, false, prot, 3 * 0x301000, 0x100000}},
      {"0x20A",
       Header(0x20A)
           .at32(0x230, 0x200000)
           .at8(0x234, 1)
           .at8(0x235, 13)
           .at32(0x238, 0xFF)
           .at32(0x258, 0x1000000)
           .at32(0x260, 0x1400001),
       {0x100, 21, 13, true, 0x1400001, 0x1401000, 0x1000000}},
      // Not relocatable: the preferred address is not used.
      {"0x20C",
       Header(0x20C)
           .at32(0x230, 0x200000)
           .at8(0x235, 21)
           .at32(0x238, 50)
           .at32(0x258, 0x1000000)
           .at32(0x260, 0x800000),
       {128, 21, 21, false, 0x800000, 0x800000, 0x100000}},
      // A protected-mode part larger than init_size gets the larger room.
      {"0x20C small init_size",
       Header(0x20C).at32(0x238, 0x7FF).at32(0x260, 0x1000),
       {0x800, 0, 0, false, prot, 0x301000, 0x100000}},
      {"0x20C huge cmdline_size",
       Header(0x20C).at32(0x238, 0xFFFFFFFF).at32(0x260, 0x1000),
       {0x80000, 0, 0, false, prot, 0x301000, 0x100000}},
  };
  for (const auto &c : cases) {
    kernel_info info;
    ASSERT_EQ(check(c.header, file_size, &info), LUMO_ERR_NONE)
        << c.name << ": " << lumo_errmsg;
    EXPECT_EQ(info.setup_sects, 27u) << c.name;
    // setup_size leaves out the boot sector, which is why it is 27 and not 28 sectors.
    EXPECT_EQ(info.setup_size, 27u * 512) << c.name;
    EXPECT_EQ(info.cmdline_max, c.expect.cmdline_max) << c.name;
    EXPECT_EQ(info.align, c.expect.align) << c.name;
    EXPECT_EQ(info.min_align, c.expect.min_align) << c.name;
    EXPECT_EQ(info.relocatable, c.expect.relocatable) << c.name;
    EXPECT_EQ(info.prot_file_size, prot) << c.name;
    EXPECT_EQ(info.kernel_size, c.expect.kernel_size) << c.name;
    EXPECT_EQ(info.kernel_space, c.expect.kernel_space) << c.name;
    EXPECT_EQ(info.pref_address, c.expect.pref_address) << c.name;
    EXPECT_EQ(info.header_end, 0x268u) << c.name;
  }
}

TEST(LinuxHeader, ZeroSetupSectorsMeanFour) {
  kernel_info info;
  // Four setup sectors and the boot sector take 2560 bytes, and the remaining 100 are the
  // protected-mode part.
  ASSERT_EQ(check(Header(0x20C).at8(0x1F1, 0), 5 * 512 + 100, &info), LUMO_ERR_NONE);
  EXPECT_EQ(info.setup_sects, 4u);
  EXPECT_EQ(info.prot_file_size, 100u);
}

TEST(LinuxHeader, RamdiskLimitIsAtMostTheLoadersOwn) {
  kernel_info info;
  // The synthetic header allows 0x7FFFFFFF, so the loader's own limit is the smaller one. The
  // second header asks for less and gets its own value.
  ASSERT_EQ(check(Header(0x20C), 1 << 20, &info), LUMO_ERR_NONE);
  EXPECT_EQ(info.initrd_addr_max, 0x37FFFFFFu);
  ASSERT_EQ(check(Header(0x20C).at32(0x22C, 0x1FFFFFFF), 1 << 20, &info), LUMO_ERR_NONE);
  EXPECT_EQ(info.initrd_addr_max, 0x1FFFFFFFu);
}

// Returns up to n bytes from the start of the file and stores its full length in file_size. If the
// file cannot be opened the result is empty and file_size is left untouched, so the caller has to
// initialize it.
std::vector<uint8_t> first_bytes(const std::string &path, size_t n, uint64_t *file_size) {
  std::vector<uint8_t> bytes(n);
  FILE *f = std::fopen(path.c_str(), "rb");
  // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded and
  // the early return follows by hand.
  EXPECT_NE(f, nullptr) << path;
  if (!f)
    return {};
  // Shrinks the vector to what was really read, which lets the caller notice a short file by its
  // size.
  bytes.resize(std::fread(bytes.data(), 1, n, f));
  std::fseek(f, 0, SEEK_END);
  *file_size = uint64_t(std::ftell(f));
  std::fclose(f);
  return bytes;
}

TEST(LinuxHeader, DebianKernelsPassAndAskForTheirPlace) {
  LUMO_NEED_DEBIAN_KERNELS();
  const struct {
    std::string path;
    // The exponent of two: 21 stands for 2 MiB and 24 for 16 MiB. The preferred address of 16 MiB
    // is a multiple of both.
    unsigned align;
  } kernels[] = {
      {lumo_debian_kernels().amd64, 21},
      {lumo_debian_kernels().i686, 24},
  };
  for (const auto &k : kernels) {
    uint64_t file_size = 0;
    std::vector<uint8_t> head = first_bytes(k.path, 32 * 1024, &file_size);
    ASSERT_EQ(head.size(), 32u * 1024);
    kernel_info info;
    lumo_errno = LUMO_ERR_NONE;
    ASSERT_EQ(lumo::bzimage::check_header(head.data(), file_size, k.path.c_str(), &info),
              LUMO_ERR_NONE)
        << k.path << ": " << lumo_errmsg;
    EXPECT_GE(info.version, 0x20F) << k.path;
    EXPECT_TRUE(info.relocatable) << k.path;
    EXPECT_EQ(info.align, k.align) << k.path;
    EXPECT_LE(info.min_align, info.align) << k.path;
    EXPECT_EQ(info.pref_address, 0x1000000u) << k.path;
    EXPECT_EQ(info.cmdline_max, 2048u) << k.path;
    // The boot sector, the setup sectors and the protected-mode part together account for every
    // byte of the file.
    EXPECT_EQ(info.setup_size + 512 + uint64_t(info.prot_file_size), file_size) << k.path;
    EXPECT_GE(info.kernel_size, info.prot_file_size) << k.path;
    EXPECT_EQ(info.kernel_space % 4096, 0u) << k.path;
    // Their headers reach past the bytes read first (kernel_info_offset).
    EXPECT_GT(info.header_end, lumo::bzimage::header_read_size) << k.path;
    // The header still names 1 MiB as its entry although the kernel prefers 16 MiB. fill_params
    // moves the entry along with the kernel.
    EXPECT_EQ(info.code32_start, 0x100000u) << k.path;
  }
}

} // namespace
