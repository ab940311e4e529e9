// The linux and initrd commands and the boot function, on the fake
// firmware with the real relocator and memory map.  The firmware's memory
// lies at 16 MiB; the real-mode window below 0x9F000 is host memory mapped
// at its own address, so that the boot can be followed up to the jump.
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/loader.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "loader/i386/linux_internal.h"
#include "support/bzimage.h"
#include "support/command_call.h"
#include "support/debian_kernels.h"
#include "support/env_scope.h"
#include "support/file_scope.h"
#include "support/firmware.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"
#include "support/output_capture.h"

// The tests call the module entry points directly instead of loading modules. The argument stands
// for the module itself: the fixture passes null, and the tests that watch the reference count
// pass a lumo_dl of their own.
LUMO_EXTERN_C void lumo_mod_init_boot(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_boot(void);
LUMO_EXTERN_C void lumo_mod_init_linux(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_linux(void);

using lumo::bzimage::current;

namespace {

// The window spans 0x8F000 bytes, which is 143 pages. Both bounds have to stay page-aligned,
// because they are used for mmap and for the page counts of the firmware map.
constexpr uint64_t low_start = 0x10000;
constexpr uint64_t low_end = 0x9F000;
constexpr uint64_t page = 4096;

// The real-mode window as host memory, once per process.
bool map_low_memory() {
  // The initializer of a function-local static runs once and later calls return the stored result.
  // A second mmap of the same range would fail, since MAP_FIXED_NOREPLACE refuses an address that
  // is already mapped.
  static const bool mapped = [] {
    void *want = reinterpret_cast<void *>(uintptr_t(low_start));
    void *got = mmap(want, low_end - low_start, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // This also covers MAP_FAILED, and a kernel that takes the address as a mere hint and maps
    // elsewhere.
    return got == want;
  }();
  return mapped;
}

// memcpy permits offsets that are not aligned. The value comes out in host byte order, which
// equals the header's little-endian order on x86.
uint32_t u32(const uint8_t *p, size_t o) {
  uint32_t v;
  std::memcpy(&v, p + o, 4);
  return v;
}
uint16_t u16(const uint8_t *p, size_t o) {
  uint16_t v;
  std::memcpy(&v, p + o, 2);
  return v;
}

// Each test gets the firmware map below, one empty disk as root, a file system held in memory, and
// both modules initialized. A test that changes config afterwards has to call Boot() for the
// change to count.
class LinuxLoader : public FirmwareTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(map_low_memory()) << "cannot map the real-mode window at 0x10000";
    const uint64_t base = LUMO_HOST_MEMORY_BASE;
    // The ranges are in ascending order and the upper four add up to 64 MiB: 60 of RAM, 2 of boot
    // services data, 1 of ACPI tables and 1 of runtime data. Later tests address entries by index,
    // 0 for the low window and 2 for the main RAM, so the order must stay.
    config.memory_map = {
        {EFI_CONVENTIONAL_MEMORY, low_start, (low_end - low_start) / page, 0xf},
        {EFI_RESERVED_MEMORY_TYPE, low_end, (0x100000 - low_end) / page, 0},
        {EFI_CONVENTIONAL_MEMORY, base, (60ULL << 20) / page, 0xf},
        {EFI_BOOT_SERVICES_DATA, base + (60ULL << 20), (2ULL << 20) / page, 0xf},
        {EFI_ACPI_RECLAIM_MEMORY, base + (62ULL << 20), (1ULL << 20) / page, 0xf},
        {EFI_RUNTIME_SERVICES_DATA, base + (63ULL << 20), (1ULL << 20) / page, 0xf},
    };
    // The base class sets up the firmware from config, so the map has to be complete by now.
    FirmwareTest::SetUp();
    // The mapping outlives the single test. Without clearing it, bytes from an earlier boot could
    // satisfy the checks of a later one.
    std::memset(reinterpret_cast<void *>(uintptr_t(low_start)), 0, low_end - low_start);
    disks.add("md0", std::vector<uint8_t>(8 * 512));
    memfs.register_fs();
    // The paths in the tests name no device, so root has to name the disk they are looked up on.
    lumo_env_set("root", "md0");
    lumo_mod_init_boot(nullptr);
    lumo_mod_init_linux(nullptr);
  }
  // The loaded kernel goes first, while the module that has to unload it is still initialized. The
  // modules then leave in the reverse order of SetUp.
  void TearDown() override {
    lumo_loader_unset();
    lumo_mod_fini_linux();
    lumo_mod_fini_boot();
  }

  // The first word is the command's name and the rest are its arguments. The text of a failure is
  // left in lumo_errmsg.
  lumo_err_t run(std::vector<std::string> words) {
    return lumo_test_run_words(std::move(words));
  }

  void add_kernel(const std::string &path, const BzImage &k) {
    memfs.add(path, k.file());
  }

  // Members are destroyed in reverse order after TearDown, so the file system and the disks go
  // before the file and environment scopes.
  EnvScope env;
  FileScope files;
  MemDiskDriver disks;
  MemFs memfs{"memfs"};
};

TEST_F(LinuxLoader, CommandsAreRegisteredAndRemoved) {
  for (const char *name : {"linux", "initrd"}) {
    lumo_command_t cmd = lumo_command_find(name);
    ASSERT_NE(cmd, nullptr) << name;
    EXPECT_EQ(cmd->prio, LUMO_COMMAND_ACTIVE);
  }
  EXPECT_STREQ(lumo_command_find("linux")->summary, "FILE [ARG ...]");
  EXPECT_STREQ(lumo_command_find("initrd")->summary, "FILE ...");
  EXPECT_STREQ(lumo_command_find("linux")->description, "Load Linux.");
  EXPECT_STREQ(lumo_command_find("initrd")->description, "Load initrd.");
  lumo_mod_fini_linux();
  EXPECT_EQ(lumo_command_find("linux"), nullptr);
  EXPECT_EQ(lumo_command_find("initrd"), nullptr);
  // TearDown finalizes the module once more, so it has to be initialized again here.
  lumo_mod_init_linux(nullptr);
}

TEST_F(LinuxLoader, ArgumentsAndOrderAreChecked) {
  EXPECT_EQ(run({"linux"}), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "filename expected");
  EXPECT_EQ(run({"initrd"}), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "filename expected");
  // The file exists, so the next failure can come only from the missing kernel. The error code is
  // the same as for a missing file name; the message tells the two apart.
  memfs.add("/initrd", "data");
  EXPECT_EQ(run({"initrd", "/initrd"}), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "you need to load the kernel first");
  EXPECT_EQ(run({"linux", "/nothing"}), LUMO_ERR_FILE_NOT_FOUND);
  // One byte less than the 0x268 bytes read first. The content has no valid magic either, so the
  // message shows that the length is checked before the header.
  memfs.add("/short", std::string(0x267, 'x'));
  EXPECT_EQ(run({"linux", "/short"}), LUMO_ERR_BAD_OS);
  EXPECT_STREQ(lumo_errmsg, "premature end of file /short");
  EXPECT_EQ(lumo_loader_is_loaded(), 0);
  // Every file opened on the way to one of the errors above has been closed again.
  EXPECT_EQ(memfs.closes, memfs.opens);
}

TEST_F(LinuxLoader, LoadsAKernelWithItsCommandLine) {
  BzImage k(0x20C);
  // With "END" the part is 0x3004 bytes long, a multiple of neither a sector nor a page. The tail
  // shows that the last partial page is copied too.
  k.prot_mode = std::string(0x3001, 'P') + "END";
  add_kernel("/vmlinuz", k);
  ASSERT_EQ(run({"linux", "/vmlinuz", "root=/dev/sda1", "quiet"}), LUMO_ERR_NONE)
      << lumo_errmsg;
  EXPECT_EQ(lumo_loader_is_loaded(), 1);
  EXPECT_STREQ(current.cmdline, "BOOT_IMAGE=/vmlinuz root=/dev/sda1 quiet");
  // Not relocatable: exactly at 1 MiB.
  EXPECT_EQ(current.prot_mode_target, 0x100000u);
  EXPECT_EQ(
      std::string(reinterpret_cast<char *>(current.prot_mode_mem), k.prot_mode.size()),
      k.prot_mode);
  // loadflags: 0x01 says that the protected-mode code is loaded high, 0x80 that the heap may be
  // used, and 0x20 is the quiet flag, which comes from the argument "quiet".
  EXPECT_EQ(current.params[0x211], 0x01 | 0x20 | 0x80);
  EXPECT_EQ(u32(current.params, 0x214), 0x100000u);
  EXPECT_EQ(current.params[0x210], 0x72);
  EXPECT_EQ(memfs.closes, memfs.opens);
}

TEST_F(LinuxLoader, SetupHeaderIsCopiedToItsFullExtent) {
  // The jump reaches 0x26C: four bytes past what is read first.
  BzImage k(0x20F);
  // The byte at 0x201 is the jump's displacement, counted from 0x202: 0x202 + 0x6A = 0x26C. The
  // field at 0x268 is thus the last one inside the header, and the one at 0x26C lies just outside
  // and must not be copied.
  k.u8(0x201, 0x6A).u32(0x268, 0xC0DEFEED).u32(0x26C, 0x11111111);
  add_kernel("/vmlinuz", k);
  ASSERT_EQ(run({"linux", "/vmlinuz"}), LUMO_ERR_NONE) << lumo_errmsg;
  EXPECT_EQ(u32(current.params, 0x268), 0xC0DEFEEDu);
  EXPECT_EQ(u32(current.params, 0x26C), 0u);
  EXPECT_EQ(u32(current.params, 0x260), 0x100000u); // init_size, copied
  // Shifting the word at 0x1F0 by 8 leaves the byte at 0x1F1, the number of setup sectors. With
  // the boot sector that makes 28 * 512 = 14336 bytes before the protected-mode part, whose first
  // bytes are checked next.
  EXPECT_EQ(u32(current.params, 0x1F0) >> 8 & 0xFF, 27u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(current.prot_mode_mem), 4), "KKKK");
}

TEST_F(LinuxLoader, RelocatableKernelWhosePlaceIsNoRamGoesAbove16MiB) {
  // The preferred 8 MiB are no RAM here.
  BzImage k(0x20C);
  // Preferred address 8 MiB, preferred alignment 2^23, least alignment 2^12.
  k.relocatable(0x800000, 23, 12);
  add_kernel("/vmlinuz", k);
  ASSERT_EQ(run({"linux", "/vmlinuz"}), LUMO_ERR_NONE) << lumo_errmsg;
  uint32_t target = current.prot_mode_target;
  // The kernel_alignment field has to report the alignment really used, which may be weaker than
  // the preferred one. It must be a power of two between the two bounds, and the chosen address a
  // multiple of it.
  uint32_t used = u32(current.params, 0x230);
  EXPECT_GE(target, 16U << 20);
  EXPECT_GE(used, 1U << 12);
  EXPECT_LE(used, 1U << 23);
  EXPECT_EQ(used & (used - 1), 0u);
  EXPECT_EQ(target % used, 0u);
  EXPECT_EQ(u32(current.params, 0x214), target);

  // Exactly at its preferred address when that is free RAM.
  k.relocatable(LUMO_HOST_MEMORY_BASE + (32U << 20), 21, 12);
  // Adding the same path again replaces the file's content, and loading it replaces the kernel
  // from the first half of the test.
  add_kernel("/vmlinuz", k);
  ASSERT_EQ(run({"linux", "/vmlinuz"}), LUMO_ERR_NONE) << lumo_errmsg;
  EXPECT_EQ(current.prot_mode_target, LUMO_HOST_MEMORY_BASE + (32U << 20));
  EXPECT_EQ(u32(current.params, 0x230), 1U << 21);
}

TEST_F(LinuxLoader, SecondKernelReplacesTheFirst) {
  // The plug-in holds one reference on itself while a kernel is loaded.
  lumo_dl self = {};
  // SetUp passed null as the module. It is initialized again with self so that its references can
  // be counted.
  lumo_mod_fini_linux();
  lumo_mod_init_linux(&self);
  add_kernel("/one", BzImage(0x20C));
  // The T bytes make the second kernel's protected-mode part distinguishable from the first one's.
  add_kernel("/two", BzImage(0x20C, std::string(0x800, 'T')));
  ASSERT_EQ(run({"linux", "/one", "first"}), LUMO_ERR_NONE) << lumo_errmsg;
  EXPECT_EQ(self.ref_count, 1);
  // The first kernel's unload frees its own line, not the new one (the
  // leak checker and the address checker see the rest).
  ASSERT_EQ(run({"linux", "/two", "second"}), LUMO_ERR_NONE) << lumo_errmsg;
  EXPECT_STREQ(current.cmdline, "BOOT_IMAGE=/two second");
  // Neither kernel is relocatable, so both need the memory at 1 MiB. The first placement has to be
  // released before the second one can be made.
  EXPECT_EQ(current.prot_mode_target, 0x100000u);
  EXPECT_EQ(current.prot_mode_mem[0], 'T');
  EXPECT_EQ(lumo_loader_is_loaded(), 1);
  // The first kernel's reference was given back and the second one's taken, so the count does not
  // grow with each load.
  EXPECT_EQ(self.ref_count, 1);
  lumo_loader_unset();
  EXPECT_EQ(self.ref_count, 0);
  EXPECT_EQ(current.cmdline, nullptr);
}

TEST_F(LinuxLoader, FailedKernelAfterTheOldOnesPlacementsWereGivenUp) {
  lumo_dl self = {};
  lumo_mod_fini_linux();
  lumo_mod_init_linux(&self);
  add_kernel("/good", BzImage(0x20C));
  MemFsFile &lying = memfs.add("/lying", BzImage(0x20C).file());
  lying.size_given = true;
  // The stated size promises 0x2000 bytes after the 28 setup sectors, more than the file delivers.
  // The header check trusts the size and passes, so only the later read of the protected-mode part
  // notices.
  lying.size = 28 * 512 + 0x2000;

  ASSERT_EQ(run({"linux", "/good"}), LUMO_ERR_NONE);
  // A bad header leaves the loaded kernel alone.
  memfs.add("/bad", std::string(4096, 0));
  EXPECT_EQ(run({"linux", "/bad"}), LUMO_ERR_BAD_OS);
  EXPECT_STREQ(lumo_errmsg, "invalid magic number");
  EXPECT_EQ(lumo_loader_is_loaded(), 1);
  EXPECT_EQ(self.ref_count, 1);
  // A short protected-mode part comes after the old placements are gone.
  EXPECT_EQ(run({"linux", "/lying"}), LUMO_ERR_BAD_OS);
  EXPECT_STREQ(lumo_errmsg, "premature end of file /lying");
  // Nothing is left to fall back on: the old kernel is unloaded, its reference returned, and boot
  // reports that there is no kernel.
  EXPECT_EQ(lumo_loader_is_loaded(), 0);
  EXPECT_EQ(self.ref_count, 0);
  EXPECT_EQ(lumo_loader_boot(), LUMO_ERR_NO_KERNEL);
  EXPECT_EQ(memfs.closes, memfs.opens);
}

TEST_F(LinuxLoader, RamdiskGoesHighBelowItsLimits) {
  add_kernel("/vmlinuz", BzImage(0x20C));
  memfs.add("/initrd", std::string(5000, 'R'));
  // 8G does not fit the 32-bit limit and counts as no limit, so the loader's own 0x37FFFFFF
  // remains. 48M lies below the end of the RAM and is what bounds the ramdisk in the second case.
  const struct {
    const char *mem;
    uint32_t highest;
  } cases[] = {
      {"mem=8G", 0x37FFFFFF},
      {"mem=48M", 48U << 20},
  };
  for (const auto &c : cases) {
    // The limit comes from the kernel's command line, so the kernel is loaded again for each case,
    // and the ramdisk after it.
    ASSERT_EQ(run({"linux", "/vmlinuz", c.mem}), LUMO_ERR_NONE) << lumo_errmsg;
    ASSERT_EQ(run({"initrd", "/initrd"}), LUMO_ERR_NONE) << lumo_errmsg;
    uint32_t target = u32(current.params, 0x218);
    EXPECT_EQ(target, current.initrd_target);
    // The size field holds the exact byte count, although the 5000 bytes occupy two pages, the
    // 8192 used below.
    EXPECT_EQ(u32(current.params, 0x21C), 5000u);
    // root_dev: major 1, minor 0, the first ramdisk.
    EXPECT_EQ(u16(current.params, 0x1FC), 0x0100);
    EXPECT_EQ(target % 4096, 0u);
    // The kernel starts at 1 MiB and claims another 1 MiB, so the ramdisk may not begin below 2
    // MiB.
    EXPECT_GE(target, 0x100000u + 0x100000u);
    // As high as the window allows: the ramdisk and 64 KiB stay below the
    // limit, and the firmware's RAM ends at 76 MiB.
    uint64_t top = std::min<uint64_t>(c.highest, LUMO_HOST_MEMORY_BASE + (60U << 20));
    EXPECT_LE(uint64_t(target) + 8192 + 0x10000, c.highest) << c.mem;
    // The slack is four pages. For mem=48M the highest possible target is 0x3000000 - 0x10000 -
    // 0x2000 = 0x2FEE000, and anything from 0x2FEA000 up is accepted.
    EXPECT_GE(uint64_t(target) + 8192 + 0x10000 + 2 * 8192, top) << c.mem;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(current.initrd_mem), 5000),
              std::string(5000, 'R'));
  }

  // A limit of 1 MiB ends below the kernel itself, so no window is left. The refused ramdisk must
  // not leave an address in the parameters.
  ASSERT_EQ(run({"linux", "/vmlinuz", "mem=1M"}), LUMO_ERR_NONE);
  EXPECT_EQ(run({"initrd", "/initrd"}), LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "the initrd is too big");
  EXPECT_EQ(u32(current.params, 0x218), 0u);
  EXPECT_EQ(memfs.closes, memfs.opens);
}

TEST_F(LinuxLoader, BootPreparesTheRealModeAreaAndLeavesTheFirmware) {
  BzImage k(0x20F);
  add_kernel("/vmlinuz", k);
  memfs.add("/initrd", "0123456789");
  ASSERT_EQ(run({"linux", "/vmlinuz", "console=ttyS0", "a b"}), LUMO_ERR_NONE)
      << lumo_errmsg;
  ASSERT_EQ(run({"initrd", "/initrd"}), LUMO_ERR_NONE) << lumo_errmsg;

  lumo::bzimage::handoff h;
  // This does the work of booting short of the jump and hands back the register state and the
  // real-mode area, so that both can be examined.
  ASSERT_EQ(lumo::bzimage::prepare_boot(&h), LUMO_ERR_NONE) << lumo_errmsg;
  EXPECT_TRUE(lumo_host_boot_services_exited());

  // The area is the last fitting place below 0x90000 and holds the block,
  // the command line and the firmware's map.
  EXPECT_GE(h.target, low_start);
  EXPECT_LE(uint64_t(h.target) + h.real_size, 0x90000u);
  const uint8_t *a = h.area;
  // The 32-bit boot protocol wants the address of the parameter block in esi and zero in ebx, ebp
  // and edi. The stack starts at the same address as the area and grows down, away from it.
  EXPECT_EQ(h.state.esi, h.target);
  EXPECT_EQ(h.state.esp, h.target);
  EXPECT_EQ(h.state.eip, 0x100000u);
  EXPECT_EQ(h.state.ebx | h.state.ebp | h.state.edi, 0u);
  // The setup header as loaded, with the command line's address filled in.
  EXPECT_EQ(std::memcmp(a + 0x1F1, current.params + 0x1F1, 0x228 - 0x1F1), 0);
  // The two comparisons leave out the four bytes at 0x228, the command line pointer, which is
  // known only once the area has been placed.
  EXPECT_EQ(std::memcmp(a + 0x22C, current.params + 0x22C, 0x268 - 0x22C), 0);
  EXPECT_EQ(u32(a, 0x228), h.target + h.cmdline_offset);
  EXPECT_STREQ(reinterpret_cast<const char *>(a + h.cmdline_offset),
               "BOOT_IMAGE=/vmlinuz console=ttyS0 \"a b\"");
  EXPECT_EQ(h.cmdline_offset % 4096, 0u);
  EXPECT_EQ(u32(a, 0x218), current.initrd_target);
  EXPECT_EQ(u32(a, 0x21C), 10u);
  EXPECT_EQ(a[0x00F], 0); // no framebuffer

  // "EL32" with the final firmware map right after the real-mode part.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(a + 0x1C0), 4), "EL32");
  EXPECT_EQ(u32(a, 0x1C4), uint32_t(uintptr_t(lumo_efi_system_table)));
  EXPECT_EQ(u32(a, 0x1C8), 48u);
  EXPECT_EQ(u32(a, 0x1D0), h.target + h.real_size);
  uint32_t map_size = u32(a, 0x1D4);
  // The map is a whole number of 48-byte descriptors. SetUp declares six ranges, and allocations
  // can split them into more, so six is only a lower bound.
  EXPECT_EQ(map_size % 48, 0u);
  EXPECT_GE(map_size / 48, 6u);
  const auto *first = reinterpret_cast<const efi_memory_descriptor *>(a + h.real_size);
  EXPECT_EQ(first->physical_start, low_start);

  // e820 from the merged map: sorted, the window first, the firmware's
  // RAM usable.
  unsigned entries = a[0x1E8];
  ASSERT_GE(entries, 3u);
  uint64_t last_end = 0;
  bool big_ram = false;
  for (unsigned i = 0; i < entries; i++) {
    const uint8_t *e = a + 0x2D0 + 20 * i;
    uint64_t addr = u32(e, 0) | uint64_t(u32(e, 4)) << 32;
    uint64_t size = u32(e, 8) | uint64_t(u32(e, 12)) << 32;
    // Starting no lower than the previous end means both sorted and free of overlap.
    EXPECT_GE(addr, last_end) << i;
    last_end = addr + size;
    // One single entry of type 1 has to cover all 60 MiB. The memory holding the kernel and the
    // ramdisk must therefore be reported as usable and joined with its neighbours.
    big_ram |= u32(e, 16) == 1 && addr <= LUMO_HOST_MEMORY_BASE &&
               addr + size >= LUMO_HOST_MEMORY_BASE + (60ULL << 20);
  }
  EXPECT_TRUE(big_ram);
  EXPECT_EQ(u32(a, 0x2D0), low_start);
}

TEST_F(LinuxLoader, DebianKernelsLoadAtTheirPreferredAddress) {
  LUMO_NEED_DEBIAN_KERNELS();
  // Room for the x86_64 kernel's 64 MiB of init_size above 16 MiB.
  config.memory_size = 192U << 20;
  // Entry 2 is the main RAM. Grown to 188 MiB it would overlap the three ranges behind it, so they
  // are cut off.
  config.memory_map[2].pages = (188ULL << 20) / page;
  config.memory_map.resize(3);
  Boot();
  for (const std::string &path :
       {lumo_debian_kernels().amd64, lumo_debian_kernels().i686}) {
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    // This guards against a file that could not be read, and ensures that the fixed header offsets
    // used below lie inside it.
    ASSERT_GT(file.size(), 1U << 20) << path;
    memfs.add("/vmlinuz", file);
    ASSERT_EQ(run({"linux", "/vmlinuz", "console=ttyS0"}), LUMO_ERR_NONE)
        << path << ": " << lumo_errmsg;
    EXPECT_STREQ(current.cmdline, "BOOT_IMAGE=/vmlinuz console=ttyS0");
    EXPECT_EQ(current.prot_mode_target, 0x1000000u) << path;
    EXPECT_EQ(u32(current.params, 0x214), 0x1000000u) << path;
    // At its preferred address the kernel keeps the alignment its own header asks for.
    EXPECT_EQ(u32(current.params, 0x230),
              u32(reinterpret_cast<const uint8_t *>(file.data()), 0x230))
        << path;
    // The whole header, kernel_info_offset at 0x268 included.
    EXPECT_EQ(std::memcmp(current.params + 0x268, file.data() + 0x268, 4), 0) << path;
    // The setup sectors and the boot sector come before the protected-mode part.
    size_t setup = (size_t(uint8_t(file[0x1F1])) + 1) * 512;
    EXPECT_EQ(
        std::memcmp(current.prot_mode_mem, file.data() + setup, file.size() - setup), 0)
        << path;
    lumo::bzimage::handoff h;
    ASSERT_EQ(lumo::bzimage::prepare_boot(&h), LUMO_ERR_NONE)
        << path << ": " << lumo_errmsg;
    EXPECT_EQ(h.state.eip, 0x1000000u);
    // prepare_boot has left the boot services, so the firmware must be started again before the
    // next kernel can be loaded.
    Boot();
  }
}

TEST_F(LinuxLoader, NoLowMemoryMeansNoBoot) {
  // Entry 0 is the low window, the only RAM below 1 MiB.
  config.memory_map.erase(config.memory_map.begin());
  Boot();
  add_kernel("/vmlinuz", BzImage(0x20F));
  // Loading still succeeds, because the real-mode area is allocated only at boot.
  ASSERT_EQ(run({"linux", "/vmlinuz"}), LUMO_ERR_NONE) << lumo_errmsg;
  EXPECT_EQ(run({"boot"}), LUMO_ERR_OUT_OF_MEMORY);
  EXPECT_STREQ(lumo_errmsg, "cannot allocate real mode pages");
  // The allocation fails before the boot services are left, so the command can return with an
  // error and the kernel stays loaded.
  EXPECT_FALSE(lumo_host_boot_services_exited());
  EXPECT_EQ(lumo_loader_is_loaded(), 1);
}

} // namespace
