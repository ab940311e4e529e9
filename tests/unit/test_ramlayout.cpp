// The memory map plug-in over the fake firmware: type translation, the
// merged walk, registration and the commands that hide memory.
#include "support/env_scope.h"
#include "support/firmware.h"
#include "support/output_capture.h"

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/ramlayout.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

// The plug-in's entry points are called directly with no module behind them, so the tests need no
// module loading to get the commands.
LUMO_EXTERN_C void lumo_mod_init_ramlayout(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_ramlayout(void);

namespace {

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

// One call of a walk's hook, kept as a value so that a whole walk can be compared with an expected
// list.
struct entry {
  uint64_t addr;
  uint64_t size;
  int type;
  bool operator==(const entry &o) const {
    return addr == o.addr && size == o.size && type == o.type;
  }
};

// Lets a failed comparison print addresses and sizes in hex. The stream is set back to decimal for
// the type and for whatever is printed next.
std::ostream &operator<<(std::ostream &os, const entry &e) {
  return os << std::hex << "{0x" << e.addr << ", 0x" << e.size << ", " << std::dec
            << e.type << "}";
}

// data must point to a vector of entry. Returning 0 keeps the walk going; any other value would
// end it early, as stop_at_first does.
int collect(uint64_t addr, uint64_t size, lumo_memory_type_t type, void *data) {
  static_cast<std::vector<entry> *>(data)->push_back({addr, size, type});
  return 0;
}

// Returns the entries as the firmware lists them, translated but not joined. A nonzero avoid
// reports boot-services memory as code or reserved instead of available.
std::vector<entry> firmware_walk(int avoid) {
  std::vector<entry> out;
  EXPECT_EQ(lumo_efi_ramlayout_iterate(collect, &out, avoid), LUMO_ERR_NONE);
  return out;
}

// Returns the map after overlaps are resolved and touching entries of one type are joined, so
// expected lists must be in that form.
std::vector<entry> merged_walk() {
  std::vector<entry> out;
  EXPECT_EQ(lumo_ramlayout_iterate(collect, &out), LUMO_ERR_NONE);
  return out;
}

// size should be a multiple of the page size, since the division drops any remainder.
lumo_host_memory_range range(uint32_t type, uint64_t start, uint64_t size) {
  return {type, start, size / EFI_PAGE_SIZE, 0xf};
}

class Ramlayout : public FirmwareTest {
protected:
  // The error state is global, so an error that a test provokes on purpose must not reach the next
  // test.
  void TearDown() override { lumo_errno = LUMO_ERR_NONE; }

  // The map is stored in the configuration before the boot that uses it. Table tests call this
  // once for each row, which also discards pages that the previous row had hidden or registered.
  void boot_with(std::vector<lumo_host_memory_range> map) {
    config.memory_map = std::move(map);
    Boot();
  }
};

TEST_F(Ramlayout, FirmwareTypesTranslate) {
  struct row {
    uint32_t firmware;
    int plain;
    int avoiding_boot_services;
  };
  // The two columns differ only for boot-services code and data, which are available in the plain
  // walk and become code and reserved in the avoiding one. The last row stands for a type number
  // the translation does not know.
  const row table[] = {
      {EFI_RESERVED_MEMORY_TYPE, LUMO_MEMORY_RESERVED, LUMO_MEMORY_RESERVED},
      {EFI_LOADER_CODE, LUMO_MEMORY_AVAILABLE, LUMO_MEMORY_AVAILABLE},
      {EFI_LOADER_DATA, LUMO_MEMORY_AVAILABLE, LUMO_MEMORY_AVAILABLE},
      {EFI_BOOT_SERVICES_CODE, LUMO_MEMORY_AVAILABLE, LUMO_MEMORY_CODE},
      {EFI_BOOT_SERVICES_DATA, LUMO_MEMORY_AVAILABLE, LUMO_MEMORY_RESERVED},
      {EFI_RUNTIME_SERVICES_CODE, LUMO_MEMORY_CODE, LUMO_MEMORY_CODE},
      {EFI_RUNTIME_SERVICES_DATA, LUMO_MEMORY_RESERVED, LUMO_MEMORY_RESERVED},
      {EFI_CONVENTIONAL_MEMORY, LUMO_MEMORY_AVAILABLE, LUMO_MEMORY_AVAILABLE},
      {EFI_UNUSABLE_MEMORY, LUMO_MEMORY_BADRAM, LUMO_MEMORY_BADRAM},
      {EFI_ACPI_RECLAIM_MEMORY, LUMO_MEMORY_ACPI, LUMO_MEMORY_ACPI},
      {EFI_ACPI_MEMORY_NVS, LUMO_MEMORY_NVS, LUMO_MEMORY_NVS},
      {EFI_MEMORY_MAPPED_IO, LUMO_MEMORY_RESERVED, LUMO_MEMORY_RESERVED},
      {EFI_MEMORY_MAPPED_IO_PORT_SPACE, LUMO_MEMORY_RESERVED, LUMO_MEMORY_RESERVED},
      {EFI_PAL_CODE, LUMO_MEMORY_RESERVED, LUMO_MEMORY_RESERVED},
      {EFI_PERSISTENT_MEMORY, LUMO_MEMORY_PERSISTENT, LUMO_MEMORY_PERSISTENT},
      {EFI_MAX_MEMORY_TYPE, LUMO_MEMORY_RESERVED, LUMO_MEMORY_RESERVED},
  };
  std::vector<lumo_host_memory_range> map;
  std::vector<entry> plain, avoiding;
  // Ranges of 0x3000 bytes placed 0x10000 apart never touch, so each row keeps an entry of its
  // own.
  uint64_t at = 0x100000;
  for (const row &r : table) {
    map.push_back(range(r.firmware, at, 0x3000));
    plain.push_back({at, 0x3000, r.plain});
    avoiding.push_back({at, 0x3000, r.avoiding_boot_services});
    at += 0x10000;
  }
  boot_with(map);

  OutputCapture out;
  EXPECT_EQ(firmware_walk(0), plain);
  EXPECT_EQ(firmware_walk(1), avoiding);
  // One message comes from each of the two walks, both for the EFI_MAX_MEMORY_TYPE row.
  EXPECT_EQ(out.text(), "Unknown memory type 15, considering reserved\n"
                        "Unknown memory type 15, considering reserved\n");
}

// A firmware whose GetMemoryMap answers with the given bytes.
struct HostileMap {
  // The replacement is a plain function pointer in the boot services table and carries no object,
  // so its answers have to be static and are set before each walk.
  static inline std::vector<uint8_t> bytes;
  static inline efi_uintn_t descriptor_size;
  static inline efi_uintn_t extra_size; // claimed beyond the bytes

  static efi_status_t EFIAPI get(efi_uintn_t *size, efi_memory_descriptor *map,
                                 efi_uintn_t *key, efi_uintn_t *desc, uint32_t *version) {
    *desc = descriptor_size;
    if (version)
      *version = 1;
    if (key)
      *key = 1;
    efi_uintn_t needed = efi_uintn_t(bytes.size());
    // A null buffer is treated like one that is too small: the caller learns the needed size and
    // is expected to call again.
    if (*size < needed || !map) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    // Only the real bytes are copied. extra_size raises nothing but the reported size, so a reader
    // that believed it would run past the data.
    std::memcpy(map, bytes.data(), needed);
    *size = needed + extra_size;
    return EFI_SUCCESS;
  }
};

TEST_F(Ramlayout, MapSizesAreCheckedBeforeUse) {
  efi_memory_descriptor d = {};
  d.type = EFI_CONVENTIONAL_MEMORY;
  d.physical_start = 0x200000;
  d.num_pages = 4;
  // A stride of 48 leaves zero padding behind the descriptor. Firmware may use descriptors larger
  // than the structure, so a walk has to step by the reported size and not by sizeof.
  std::vector<uint8_t> one(48, 0);
  std::memcpy(one.data(), &d, sizeof(d));
  efi_memory_descriptor huge = d;
  // 2^60 pages of 4096 bytes are 2^72 bytes, more than a 64-bit size can hold.
  huge.num_pages = 1ULL << 60;

  struct row {
    const char *what;
    std::vector<uint8_t> bytes;
    efi_uintn_t descriptor_size;
    efi_uintn_t extra_size;
    std::vector<entry> expected;
  };
  std::vector<uint8_t> two = one;
  two.resize(2 * 48);
  std::memcpy(two.data() + 48, &huge, sizeof(huge));
  // firmware_walk also expects LUMO_ERR_NONE, so a map that is refused shows up as an empty walk
  // and not as an error. Four pages give the 0x4000 bytes of the good entry. In the last row the
  // oversized entry is dropped and the one before it is kept.
  const row table[] = {
      {"stride of 48", one, 48, 0, {{0x200000, 0x4000, LUMO_MEMORY_AVAILABLE}}},
      {"descriptor smaller than the record", one, 24, 0, {}},
      {"more bytes claimed than the buffer holds", one, 48, 16, {}},
      {"trailing partial descriptor ignored",
       std::vector<uint8_t>(one.begin(), one.begin() + 40),
       48,
       0,
       {}},
      {"range beyond 64 bits skipped",
       two,
       48,
       0,
       {{0x200000, 0x4000, LUMO_MEMORY_AVAILABLE}}},
  };
  auto saved = lumo_efi_system_table->boot_services->get_memory_map;
  for (const row &r : table) {
    HostileMap::bytes = r.bytes;
    HostileMap::descriptor_size = r.descriptor_size;
    HostileMap::extra_size = r.extra_size;
    // Replaced just for the one walk and restored right after it, so nothing else asks the altered
    // firmware for its map.
    lumo_efi_system_table->boot_services->get_memory_map = HostileMap::get;
    EXPECT_EQ(firmware_walk(0), r.expected) << r.what;
    lumo_efi_system_table->boot_services->get_memory_map = saved;
  }
}

TEST_F(Ramlayout, MergedWalkResolvesOverlapsAndJoinsNeighbours) {
  struct row {
    const char *what;
    std::vector<lumo_host_memory_range> map;
    std::vector<entry> expected;
  };
  // Types are translated before neighbours are compared, so conventional, loader and boot-services
  // memory join into one entry. In an overlap the earlier entry keeps the shared part: reserved
  // memory up to 0x103000 leaves the usable range 0x101000-0x105000 only its last 0x2000 bytes. In
  // the fifth row the first reserved entry and the usable one both end at 0x104000, so no usable
  // piece may split the reserved result.
  const row table[] = {
      {"touching usable entries join",
       {range(EFI_CONVENTIONAL_MEMORY, 0x100000, 0x4000),
        range(EFI_LOADER_DATA, 0x104000, 0x2000),
        range(EFI_BOOT_SERVICES_CODE, 0x106000, 0x1000)},
       {{0x100000, 0x7000, LUMO_MEMORY_AVAILABLE}}},
      {"gaps stay out",
       {range(EFI_CONVENTIONAL_MEMORY, 0x100000, 0x1000),
        range(EFI_CONVENTIONAL_MEMORY, 0x103000, 0x1000)},
       {{0x100000, 0x1000, LUMO_MEMORY_AVAILABLE},
        {0x103000, 0x1000, LUMO_MEMORY_AVAILABLE}}},
      {"the entry opened first wins an overlap",
       {range(EFI_RESERVED_MEMORY_TYPE, 0x100000, 0x3000),
        range(EFI_CONVENTIONAL_MEMORY, 0x101000, 0x4000)},
       {{0x100000, 0x3000, LUMO_MEMORY_RESERVED},
        {0x103000, 0x2000, LUMO_MEMORY_AVAILABLE}}},
      {"an entry inside an open one disappears",
       {range(EFI_CONVENTIONAL_MEMORY, 0x100000, 0x10000),
        range(EFI_ACPI_RECLAIM_MEMORY, 0x104000, 0x1000)},
       {{0x100000, 0x10000, LUMO_MEMORY_AVAILABLE}}},
      {"a type open for no length between two of one type",
       {range(EFI_RESERVED_MEMORY_TYPE, 0x100000, 0x4000),
        range(EFI_RESERVED_MEMORY_TYPE, 0x101000, 0x5000),
        range(EFI_CONVENTIONAL_MEMORY, 0x102000, 0x2000)},
       {{0x100000, 0x6000, LUMO_MEMORY_RESERVED}}},
      {"different types side by side",
       {range(EFI_CONVENTIONAL_MEMORY, 0x100000, 0x1000),
        range(EFI_UNUSABLE_MEMORY, 0x101000, 0x1000),
        range(EFI_ACPI_MEMORY_NVS, 0x102000, 0x1000)},
       {{0x100000, 0x1000, LUMO_MEMORY_AVAILABLE},
        {0x101000, 0x1000, LUMO_MEMORY_BADRAM},
        {0x102000, 0x1000, LUMO_MEMORY_NVS}}},
  };
  for (const row &r : table) {
    boot_with(r.map);
    EXPECT_EQ(merged_walk(), r.expected) << r.what;
  }
}

int stop_at_first(uint64_t, uint64_t, lumo_memory_type_t, void *data) {
  ++*static_cast<int *>(data);
  return 1;
}

TEST_F(Ramlayout, HookStopsTheMergedWalk) {
  // The ranges differ in type and do not touch, so a walk that ignored the hook's result would
  // call it twice.
  boot_with({range(EFI_CONVENTIONAL_MEMORY, 0x100000, 0x1000),
             range(EFI_RESERVED_MEMORY_TYPE, 0x200000, 0x1000)});
  int calls = 0;
  // A stop requested by the hook is not an error.
  EXPECT_EQ(lumo_ramlayout_iterate(stop_at_first, &calls), LUMO_ERR_NONE);
  EXPECT_EQ(calls, 1);
}

TEST_F(Ramlayout, ClassicSizes) {
  struct row {
    const char *what;
    std::vector<lumo_host_memory_range> map;
    uint64_t lower, upper, post64;
  };
  // Lower memory counts only if it is usable from address 0, and is cut at 1 MiB. Upper memory is
  // counted from 1 MiB and post64 from 64 MiB, each only if that boundary itself is usable. In the
  // first row memory ends at 256 MiB, which leaves 192 MiB above 64 MiB. In the last row the
  // ranges start at 0x1000 and 2 MiB, so all three are 0.
  const row table[] = {
      {"usual PC layout",
       {range(EFI_CONVENTIONAL_MEMORY, 0, 0xa0000),
        range(EFI_RESERVED_MEMORY_TYPE, 0xa0000, 0x60000),
        range(EFI_CONVENTIONAL_MEMORY, 0x100000, 255 * MiB)},
       0xa0000,
       255 * MiB,
       192 * MiB},
      {"lower memory is at most 1 MiB",
       {range(EFI_CONVENTIONAL_MEMORY, 0, 8 * MiB)},
       1 * MiB,
       7 * MiB,
       0},
      {"nothing usable at 0 or across the boundaries",
       {range(EFI_CONVENTIONAL_MEMORY, 0x1000, 0x9f000),
        range(EFI_CONVENTIONAL_MEMORY, 2 * MiB, 8 * MiB)},
       0,
       0,
       0},
  };
  for (const row &r : table) {
    boot_with(r.map);
    EXPECT_EQ(lumo_ramlayout_get_lower(), r.lower) << r.what;
    EXPECT_EQ(lumo_ramlayout_get_upper(), r.upper) << r.what;
    EXPECT_EQ(lumo_ramlayout_get_post64(), r.post64) << r.what;
  }
}

TEST_F(Ramlayout, RegistrationRetypesFirmwarePages) {
  struct row {
    lumo_memory_type_t type;
    uint32_t firmware; // EFI_MAX_MEMORY_TYPE: the firmware refuses
  };
  // Types without a firmware counterpart in this table share EFI_UNUSABLE_MEMORY, so reading the
  // map back cannot tell them apart. Available memory cannot be registered at all.
  const row table[] = {
      {LUMO_MEMORY_ACPI, EFI_ACPI_RECLAIM_MEMORY},
      {LUMO_MEMORY_NVS, EFI_ACPI_MEMORY_NVS},
      {LUMO_MEMORY_CODE, EFI_RUNTIME_SERVICES_CODE},
      {LUMO_MEMORY_RESERVED, EFI_UNUSABLE_MEMORY},
      {LUMO_MEMORY_BADRAM, EFI_UNUSABLE_MEMORY},
      {LUMO_MEMORY_PERSISTENT, EFI_UNUSABLE_MEMORY},
      {LUMO_MEMORY_HOLE, EFI_UNUSABLE_MEMORY},
      {LUMO_MEMORY_AVAILABLE, EFI_MAX_MEMORY_TYPE},
  };
  boot_with({range(EFI_CONVENTIONAL_MEMORY, 0x100000, 16 * MiB)});
  // Handles must keep growing although each one is released before the next is requested, so a
  // number is not used again within this loop.
  int last = 0;
  for (const row &r : table) {
    // Unaligned ends widen to whole pages.
    int handle = lumo_ramlayout_register(0x200010, 0x1ff0, r.type);
    std::vector<entry> walk = firmware_walk(0);
    // A refusal gives handle 0 and must leave the map in one piece.
    if (r.firmware == EFI_MAX_MEMORY_TYPE) {
      EXPECT_EQ(handle, 0);
      EXPECT_EQ(walk.size(), 1U);
      continue;
    }
    EXPECT_GT(handle, last);
    last = handle;
    bool seen = false;
    // Looks at the raw firmware ranges, because the requested firmware type is no longer visible
    // after translation.
    for (const lumo_host_memory_range &m : lumo_host_memory_ranges())
      if (m.start == 0x200000) {
        seen = true;
        EXPECT_EQ(m.type, r.firmware) << r.type;
        // 0x200010 plus 0x1ff0 ends at 0x202000, and the start is rounded down to 0x200000, which
        // makes two pages.
        EXPECT_EQ(m.pages, 2U);
      }
    EXPECT_TRUE(seen) << r.type;
    EXPECT_EQ(lumo_ramlayout_unregister(handle), LUMO_ERR_NONE);
    // The released pages have joined the memory around them again, leaving the single range of the
    // boot map.
    EXPECT_EQ(lumo_host_memory_ranges().size(), 1U);
  }
}

TEST_F(Ramlayout, UnknownHandle) {
  EXPECT_EQ(lumo_ramlayout_free_and_unregister(-7), LUMO_ERR_INTERNAL);
  EXPECT_STREQ(lumo_errmsg, "handle -7 not found");
}

TEST_F(Ramlayout, PagesAnywhereAreNeverAtAddressZero) {
  // Makes address 0 the first choice for an allocation, the case that has to be avoided because a
  // null pointer means failure.
  config.lowest_first = true;
  boot_with({range(EFI_CONVENTIONAL_MEMORY, 0, 0x4000),
             range(EFI_CONVENTIONAL_MEMORY, 0x100000, 0x10000)});
  int handle = 0;
  // 0x1001 bytes need two pages. The low range has four, so the two at address 0 can be passed
  // over and the next two used.
  void *pages =
      lumo_ramlayout_malign_and_register(4096, 0x1001, &handle, LUMO_MEMORY_NVS, 0);
  EXPECT_NE(handle, 0);
  EXPECT_NE(pages, nullptr);
  EXPECT_EQ(merged_walk(),
            (std::vector<entry>{{0, 0x2000, LUMO_MEMORY_AVAILABLE},
                                {0x2000, 0x2000, LUMO_MEMORY_NVS},
                                {0x100000, 0x10000, LUMO_MEMORY_AVAILABLE}}));
  EXPECT_EQ(lumo_ramlayout_free_and_unregister(handle), LUMO_ERR_NONE);
  // Also covers pages that were taken at address 0 on the way: they must have been given back too.
  EXPECT_EQ(lumo_host_allocated_pages(), 0U);
}

// Adds the plug-in's commands to the fixture. They are registered after the firmware is set up and
// removed before the base class cleans up.
class RamlayoutCommands : public Ramlayout {
protected:
  void SetUp() override {
    Ramlayout::SetUp();
    lumo_mod_init_ramlayout(nullptr);
  }
  void TearDown() override {
    lumo_mod_fini_ramlayout();
    Ramlayout::TearDown();
  }

  // Calls the command's function directly, without the parser. args is taken by value so that argv
  // can point into writable strings that live until the function returns.
  lumo_err_t run(const char *name, std::vector<std::string> args) {
    lumo_command_t cmd = lumo_command_find(name);
    EXPECT_NE(cmd, nullptr) << name;
    if (!cmd)
      return LUMO_ERR_UNKNOWN_COMMAND;
    std::vector<char *> argv;
    // Iterates by reference, since pointers into loop copies would dangle.
    for (std::string &a : args)
      argv.push_back(a.data());
    return cmd->func(cmd, int(argv.size()), argv.data());
  }

  EnvScope env_;
};

TEST_F(RamlayoutCommands, CutmemHidesTheRange) {
  boot_with({range(EFI_CONVENTIONAL_MEMORY, 0x100000, 3 * GiB)});
  OutputCapture out;
  EXPECT_EQ(run("cutmem", {"1G", "2G"}), LUMO_ERR_NONE);
  // The map ends at 3 GiB plus 1 MiB because it starts at 1 MiB, which is why the last entry is
  // that much longer than 1 GiB.
  EXPECT_EQ(merged_walk(),
            (std::vector<entry>{{0x100000, 1 * GiB - 0x100000, LUMO_MEMORY_AVAILABLE},
                                {1 * GiB, 1 * GiB, LUMO_MEMORY_BADRAM},
                                {2 * GiB, 1 * GiB + 0x100000, LUMO_MEMORY_AVAILABLE}}));
  EXPECT_EQ(out.text(), "");
}

TEST_F(RamlayoutCommands, CutmemNumbers) {
  struct row {
    const char *from, *to;
    uint64_t start, end;
  };
  // A leading 0 means octal, so "010000" is 4096. K and M scale the number, and text after it is
  // ignored. Unaligned ends widen to whole pages: 0x1800-0x2800 hides 0x1000-0x3000.
  const row table[] = {
      {"4K", "8K", 0x1000, 0x2000},
      {"0x100000", "2M", 0x100000, 0x200000},
      {"010000", "0x3000", 0x1000, 0x3000},
      {"1M", "0x200000 and more", 0x100000, 0x200000},
      {"4Kx", "12288", 0x1000, 0x3000},
      {"0x1800", "0x2800", 0x1000, 0x3000},
  };
  for (const row &r : table) {
    boot_with({range(EFI_CONVENTIONAL_MEMORY, 0, 4 * MiB)});
    EXPECT_EQ(run("cutmem", {r.from, r.to}), LUMO_ERR_NONE) << r.from;
    std::vector<entry> expected;
    if (r.start)
      expected.push_back({0, r.start, LUMO_MEMORY_AVAILABLE});
    expected.push_back({r.start, r.end - r.start, LUMO_MEMORY_BADRAM});
    expected.push_back({r.end, 4 * MiB - r.end, LUMO_MEMORY_AVAILABLE});
    EXPECT_EQ(merged_walk(), expected) << r.from << " " << r.to;
  }
}

TEST_F(RamlayoutCommands, CutmemLeavesWhatIsNotRamAndReportsRefusals) {
  // The firmware's own boot-services data cannot be re-allocated here.
  boot_with({range(EFI_CONVENTIONAL_MEMORY, 0x100000, 0x100000),
             range(EFI_RESERVED_MEMORY_TYPE, 0x200000, 0x100000),
             range(EFI_BOOT_SERVICES_DATA, 0x300000, 0x100000),
             range(EFI_CONVENTIONAL_MEMORY, 0x400000, 0x100000)});
  OutputCapture out;
  // A refused piece does not stop the command: it warns, goes on with the memory behind it and
  // returns the error at the end.
  EXPECT_EQ(run("cutmem", {"0x180000", "0x480000"}), LUMO_ERR_IO);
  EXPECT_STREQ(lumo_errmsg, "some memory could not be hidden");
  EXPECT_EQ(out.text(), "warning: cannot hide memory 0x300000-0x400000\n");
  // The reserved range keeps its type and causes no warning. The refused boot-services range still
  // counts as available, and the conventional memory on both sides is hidden up to the requested
  // limits.
  EXPECT_EQ(merged_walk(),
            (std::vector<entry>{{0x100000, 0x80000, LUMO_MEMORY_AVAILABLE},
                                {0x180000, 0x80000, LUMO_MEMORY_BADRAM},
                                {0x200000, 0x100000, LUMO_MEMORY_RESERVED},
                                {0x300000, 0x100000, LUMO_MEMORY_AVAILABLE},
                                {0x400000, 0x80000, LUMO_MEMORY_BADRAM},
                                {0x480000, 0x80000, LUMO_MEMORY_AVAILABLE}}));
}

TEST_F(RamlayoutCommands, ArgumentCounts) {
  EXPECT_EQ(run("cutmem", {"1G"}), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "two arguments expected");
  EXPECT_EQ(run("badram", {}), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "one argument expected");
}

TEST_F(RamlayoutCommands, BadramHidesMatchingBlocks) {
  struct row {
    const char *what;
    std::vector<lumo_host_memory_range> map;
    const char *arg;
    std::vector<entry> expected;
  };
  // Each pair is an address and a mask in hex, with or without 0x; a block is hidden if it agrees
  // with the address in all bits set in the mask. The mask ffffffffffff9000 leaves bits 13 and 14
  // free, so address 1000 stands for 0x1000, 0x3000, 0x5000 and 0x7000, of which the last two lie
  // in that map. The mask ffffffffffff0000 describes a 64 KiB block, which here covers
  // 0x10000-0x20000 across two entries.
  const row table[] = {
      {"one 4 KiB block",
       {range(EFI_CONVENTIONAL_MEMORY, 0, 0x10000)},
       "0x1000,0xfffffffffffff000",
       {{0, 0x1000, LUMO_MEMORY_AVAILABLE},
        {0x1000, 0x1000, LUMO_MEMORY_BADRAM},
        {0x2000, 0xe000, LUMO_MEMORY_AVAILABLE}}},
      {"free mask bits enumerate blocks; entries start anywhere",
       {range(EFI_CONVENTIONAL_MEMORY, 0x5000, 0xb000)},
       "1000,ffffffffffff9000",
       {{0x5000, 0x1000, LUMO_MEMORY_BADRAM},
        {0x6000, 0x1000, LUMO_MEMORY_AVAILABLE},
        {0x7000, 0x1000, LUMO_MEMORY_BADRAM},
        {0x8000, 0x8000, LUMO_MEMORY_AVAILABLE}}},
      {"a block reaching into the next entry is hidden there too",
       {range(EFI_CONVENTIONAL_MEMORY, 0x10000, 0x8000),
        range(EFI_CONVENTIONAL_MEMORY, 0x18000, 0x18000)},
       "0x10000,0xffffffffffff0000",
       {{0x10000, 0x10000, LUMO_MEMORY_BADRAM},
        {0x20000, 0x10000, LUMO_MEMORY_AVAILABLE}}},
      {"several pairs; the list ends at what is not a number",
       {range(EFI_CONVENTIONAL_MEMORY, 0, 0x10000)},
       "0x1000,0xfffffffffffff000,0x3000,0xfffffffffffff000,zz",
       {{0, 0x1000, LUMO_MEMORY_AVAILABLE},
        {0x1000, 0x1000, LUMO_MEMORY_BADRAM},
        {0x2000, 0x1000, LUMO_MEMORY_AVAILABLE},
        {0x3000, 0x1000, LUMO_MEMORY_BADRAM},
        {0x4000, 0xc000, LUMO_MEMORY_AVAILABLE}}},
      {"empty list",
       {range(EFI_CONVENTIONAL_MEMORY, 0, 0x10000)},
       "",
       {{0, 0x10000, LUMO_MEMORY_AVAILABLE}}},
  };
  for (const row &r : table) {
    boot_with(r.map);
    EXPECT_EQ(run("badram", {r.arg}), LUMO_ERR_NONE) << r.what;
    // The list may end in something that is not a number, and that must not leave an error behind.
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE) << r.what;
    EXPECT_EQ(merged_walk(), r.expected) << r.what;
  }
}

TEST_F(RamlayoutCommands, BadramMaskWithoutBlockSizeFails) {
  boot_with({range(EFI_CONVENTIONAL_MEMORY, 0, 0x10000)});
  // 0x3ff has no bit set at or above 4 KiB. The pair is refused as a bad argument, and the map
  // must stay as it was.
  EXPECT_EQ(run("badram", {"0x1000,0x3ff"}), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_EQ(merged_walk(), (std::vector<entry>{{0, 0x10000, LUMO_MEMORY_AVAILABLE}}));
}

TEST_F(RamlayoutCommands, BadramReportsRefusals) {
  // Loader code is reported as available, so the command tries to hide the block, but this
  // firmware does not hand the pages out again.
  boot_with({range(EFI_LOADER_CODE, 0x100000, 0x10000)});
  OutputCapture out;
  EXPECT_EQ(run("badram", {"0x101000,0xfffffffffffff000"}), LUMO_ERR_IO);
  EXPECT_EQ(out.text(), "warning: cannot hide memory 0x101000-0x102000\n");
}

} // namespace
