// The relocator over a heap of its own inside the fake firmware's memory:
// placement of chunks, what the search takes from the heap and the
// firmware and gives back, and the generated copy code run on the host.
#include "support/firmware.h"

#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/relocator.h>
#include <lumo/term.h>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t MiB = 1U << 20;
constexpr uint32_t memory_base = LUMO_HOST_MEMORY_BASE;
constexpr uint32_t memory_size = 64 * MiB;
constexpr uint32_t memory_end = memory_base + memory_size;
constexpr uint32_t heap_start = memory_base;
constexpr uint32_t heap_size = 4 * MiB;

// The size is given in bytes and divided down to pages, so a part of a page would be dropped.
lumo_host_memory_range range(uint32_t type, uint64_t start, uint64_t size) {
  return {type, start, size / EFI_PAGE_SIZE, 0xf};
}

// The heap as regions and free blocks, to compare before and after.
struct heap_shape {
  std::vector<std::array<uintptr_t, 3>> regions;
  std::vector<std::pair<uintptr_t, uint32_t>> free_blocks;
  bool operator==(const heap_shape &) const = default;
};

// Free blocks are sorted because the ring may start at any of them; regions keep their list order,
// so two shapes also differ when the same regions are linked differently.
heap_shape shape() {
  heap_shape s;
  for (lumo_mm_region *r = lumo_mm_base; r; r = r->next) {
    s.regions.push_back({(uintptr_t)r, r->pre_size, r->size});
    // An allocated magic in the first block marks a region with no free block, so there is no ring
    // to follow.
    if (r->first->magic == LUMO_MM_ALLOC_MAGIC)
      continue;
    lumo_mm_header *q = r->first;
    // The ring is circular and ends where it began, so the first block has to be recorded before
    // the comparison.
    do {
      s.free_blocks.push_back({(uintptr_t)q, q->size});
      q = q->next;
    } while (q != r->first);
  }
  std::sort(s.free_blocks.begin(), s.free_blocks.end());
  return s;
}

// Both ranges exclude their end, so blocks that merely touch do not overlap. Free block sizes
// count cells of LUMO_MM_ALIGN bytes, not bytes.
bool heap_overlaps(uintptr_t start, uint32_t size) {
  for (const auto &[block, cells] : shape().free_blocks)
    if (block < start + size && start < block + cells * LUMO_MM_ALIGN)
      return true;
  return false;
}

// Runs generated code that ends by jumping to a ret.
void run(void *code) {
  // The call pushes the return address that the final ret uses. The clobbers tell the compiler
  // which registers the code may change, and "memory" makes it reload data that was moved behind
  // its back.
  asm volatile("call *%0" : : "r"(code) : "eax", "ecx", "esi", "edi", "memory", "cc");
}

// The i / 251 term breaks the 256-byte period of i * 7: with seed 1, index 0 gives 41 and index
// 256 gives 42. Data moved by a multiple of 256 bytes is thus noticed too.
uint8_t pattern(unsigned seed, size_t i) { return uint8_t(seed * 41 + i * 7 + i / 251); }

// Writes to where the chunk's buffer is now; holds() later looks at the target address, so the two
// agree only after the data has been moved or when both addresses are the same.
void fill(lumo_relocator_chunk_t chunk, unsigned seed, size_t size) {
  auto *p = static_cast<uint8_t *>(get_virtual_current_address(chunk));
  for (size_t i = 0; i < size; i++)
    p[i] = pattern(seed, i);
}

bool holds(uint32_t address, unsigned seed, size_t size) {
  auto *p = reinterpret_cast<const uint8_t *>(uintptr_t(address));
  for (size_t i = 0; i < size; i++)
    if (p[i] != pattern(seed, i))
      return false;
  return true;
}

// A heap of 4 MiB at the start of the firmware's memory, which is all
// conventional otherwise.  Firmware memory is executable, so generated
// code runs where the relocator puts it.
class Relocator : public FirmwareTest {
protected:
  // The heap root and release hook are globals, so they are saved before restart() replaces the
  // heap, and TearDown() puts them back for the tests that follow.
  void SetUp() override {
    config.memory_map = {range(EFI_CONVENTIONAL_MEMORY, memory_base, memory_size)};
    saved_heap_ = lumo_mm_base;
    saved_release_ = lumo_mm_release_hook;
    lumo_mm_release_hook = nullptr;
    restart();
  }

  void TearDown() override {
    lumo_mm_base = saved_heap_;
    lumo_mm_release_hook = saved_release_;
    lumo_errno = LUMO_ERR_NONE;
  }

  // The heap's pages are first claimed from the firmware and only then given to the heap, so that
  // the firmware does not count the same memory as free. May be called again within a test to
  // start from an empty heap.
  void restart() {
    lumo_mm_base = nullptr;
    Boot();
    ASSERT_NE(lumo_efi_allocate_fixed(heap_start, heap_size / EFI_PAGE_SIZE), nullptr);
    lumo_mm_add_region(heap_start, heap_size);
  }

  // The new map must offer the heap's range as free memory, because restart() claims it at a fixed
  // address.
  void restart(std::vector<lumo_host_memory_range> map) {
    config.memory_map = std::move(map);
    restart();
  }

  // Pages the relocator must leave alone.
  void occupy(uint32_t start, uint32_t size) {
    ASSERT_NE(lumo_efi_allocate_fixed(start, size / EFI_PAGE_SIZE), nullptr);
  }

  // Plants a one-byte x86 ret as the destination of the relocation code's last jump, which brings
  // control back to run(). The page must be occupied beforehand, or the relocator could use it.
  uint8_t *place_ret(uint32_t address) {
    auto *p = reinterpret_cast<uint8_t *>(uintptr_t(address));
    *p = 0xc3;
    return p;
  }

private:
  lumo_mm_region *saved_heap_ = nullptr;
  void (*saved_release_)(void) = nullptr;
};

TEST_F(Relocator, FreeTargetGetsItsBufferOnItself) {
  lumo_relocator *rel = lumo_relocator_new();
  ASSERT_NE(rel, nullptr);
  lumo_relocator_chunk_t ch;
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(rel, &ch, 0x02000000, 0x10000),
            LUMO_ERR_NONE);
  EXPECT_EQ(uintptr_t(get_virtual_current_address(ch)), 0x02000000U);
  EXPECT_EQ(get_physical_target_address(ch), 0x02000000U);

  void *code;
  lumo_size_t size;
  ASSERT_EQ(lumo_relocator_prepare_relocs(rel, 0x12345678, &code, &size), LUMO_ERR_NONE);
  EXPECT_EQ(size, 7U);
  const uint8_t jumper[] = {0xb8, 0x78, 0x56, 0x34, 0x12, 0xff, 0xe0};
  EXPECT_EQ(std::memcmp(code, jumper, sizeof(jumper)), 0);
  lumo_relocator_unload(rel);
}

TEST_F(Relocator, TargetsMustNotOverlapOrPass4GiB) {
  struct row {
    uint32_t target, size;
    lumo_err_t err;
    const char *message;
  };
  const row table[] = {
      {0x0200f000, 0x2000, LUMO_ERR_INTERNAL, "overlap detected"},
      {0x01ff0000, 0x10001, LUMO_ERR_INTERNAL, "overlap detected"},
      {0xfffff000, 0x1000, LUMO_ERR_INTERNAL, "address is out of range"},
      {0x01ff0000, 0x10000, LUMO_ERR_NONE, nullptr},
  };
  lumo_relocator *rel = lumo_relocator_new();
  lumo_relocator_chunk_t ch;
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(rel, &ch, 0x02000000, 0x10000),
            LUMO_ERR_NONE);
  for (const row &r : table) {
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(lumo_relocator_alloc_chunk_addr(rel, &ch, r.target, r.size), r.err);
    if (r.message) {
      EXPECT_STREQ(lumo_errmsg, r.message);
    }
  }
  lumo_relocator_unload(rel);
}

// Copiers on their own, each followed by a ret, against memmove.
TEST(RelocatorCode, CopiersMoveOverlappingBytes) {
  struct row {
    bool forward;
    uint32_t dest, src, size;
  };
  const row table[] = {
      {true, 0, 5000, 0},   {true, 0, 5000, 1},    {true, 0, 5000, 3},
      {true, 0, 5000, 4},   {true, 0, 5000, 4099}, {true, 0, 1, 4099},
      {true, 10, 13, 4096}, {false, 5000, 0, 1},   {false, 5000, 0, 6},
      {false, 1, 0, 4099},  {false, 3, 0, 4096},   {false, 2, 0, 11},
  };
  void *page = mmap(nullptr, 4 * 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  auto *code = static_cast<uint8_t *>(page);
  uint8_t *data = code + 4096;
  std::vector<uint8_t> expected(3 * 4096);
  lumo_cpu_relocator_init();
  for (const row &r : table) {
    for (size_t i = 0; i < expected.size(); i++)
      data[i] = expected[i] = pattern(r.size, i);
    std::memmove(expected.data() + r.dest, expected.data() + r.src, r.size);
    uint32_t dest = uint32_t(uintptr_t(data + r.dest));
    uint32_t src = uint32_t(uintptr_t(data + r.src));
    if (r.forward) {
      lumo_cpu_relocator_forward(code, dest, src, r.size);
      code[lumo_relocator_forward_size] = 0xc3;
    } else {
      lumo_cpu_relocator_backward(code, dest, src, r.size);
      code[lumo_relocator_backward_size] = 0xc3;
    }
    run(code);
    EXPECT_EQ(std::memcmp(data, expected.data(), expected.size()), 0)
        << (r.forward ? "forward " : "backward ") << r.dest << " " << r.src << " "
        << r.size;
  }
  munmap(page, 4 * 4096);
}

// Three chunks: F's buffer lies above its target and overlaps it; E's
// buffer lies below its target; N's target covers the upper part of E's
// buffer while N's buffer lies below E's.  Copying by ascending current
// address would copy N first and destroy E's contents.
TEST_F(Relocator, RelocationCodeNeverOverwritesAnUncopiedBuffer) {
  occupy(0x02000000, 0x100000);
  occupy(0x03000000, memory_end - 0x03000000);
  uint8_t *ret = place_ret(0x02000000);

  lumo_relocator *rel = lumo_relocator_new();
  lumo_relocator_chunk_t f, e, n;
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(rel, &f, 0x020f8000, 0x10001), LUMO_ERR_NONE);
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(rel, &e, 0x04000000, 0x100003),
            LUMO_ERR_NONE);
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(rel, &n, 0x02f80000, 0x100000),
            LUMO_ERR_NONE);
  uintptr_t fsrc = uintptr_t(get_virtual_current_address(f));
  uintptr_t esrc = uintptr_t(get_virtual_current_address(e));
  uintptr_t nsrc = uintptr_t(get_virtual_current_address(n));
  EXPECT_EQ(fsrc, 0x02100000U);
  EXPECT_LT(esrc, 0x04000000U);
  // N ends where E begins, in the free part of E's first page.
  EXPECT_EQ(nsrc + 0x100000, esrc);
  ASSERT_GT(esrc + 0x100003, 0x02f80000U);
  fill(f, 1, 0x10001);
  fill(e, 2, 0x100003);
  fill(n, 3, 0x100000);

  void *code;
  lumo_size_t size;
  ASSERT_EQ(lumo_relocator_prepare_relocs(rel, uint32_t(uintptr_t(ret)), &code, &size),
            LUMO_ERR_NONE);
  EXPECT_EQ(size, 7U + 22 + 32 + 32);
  run(code);
  EXPECT_TRUE(holds(0x020f8000, 1, 0x10001));
  EXPECT_TRUE(holds(0x04000000, 2, 0x100003));
  EXPECT_TRUE(holds(0x02f80000, 3, 0x100000));
  lumo_relocator_unload(rel);
}

TEST_F(Relocator, LowTargetsGetBuffersInThePostArea) {
  restart({range(EFI_CONVENTIONAL_MEMORY, 0x1000, 0x9e000),
           range(EFI_CONVENTIONAL_MEMORY, memory_base, memory_size)});
  lumo_relocator *rel = lumo_relocator_new();
  lumo_relocator_chunk_t regular, low, regular2, low2;
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(rel, &regular, 0x02000000, 0x1000),
            LUMO_ERR_NONE);
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(rel, &low, 0x10000, 0x8000), LUMO_ERR_NONE);
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(rel, &regular2, 0x03000000, 0x1000),
            LUMO_ERR_NONE);
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(rel, &low2, 0x20000, 0x4000), LUMO_ERR_NONE);
  EXPECT_EQ(uintptr_t(get_virtual_current_address(regular)), 0x02000000U);
  EXPECT_EQ(uintptr_t(get_virtual_current_address(regular2)), 0x03000000U);
  EXPECT_EQ(uintptr_t(get_virtual_current_address(low)), memory_end - 0x8000);
  EXPECT_EQ(uintptr_t(get_virtual_current_address(low2)), memory_end - 0xc000);
  lumo_relocator_unload(rel);
}

TEST_F(Relocator, AlignedChunkStaysWhereMemoryIsFree) {
  struct row {
    int preference;
    uint32_t expected;
  };
  // The upper limit bounds the end of the chunk, not its start: the highest place is 0x03000000 -
  // 0x10000 = 0x02ff0000. Without a preference the result here equals the low one.
  const row table[] = {
      {LUMO_RELOCATOR_PREFERENCE_LOW, 0x02000000},
      {LUMO_RELOCATOR_PREFERENCE_NONE, 0x02000000},
      {LUMO_RELOCATOR_PREFERENCE_HIGH, 0x02ff0000},
  };
  for (const row &r : table) {
    lumo_relocator *rel = lumo_relocator_new();
    lumo_relocator_chunk_t ch;
    ASSERT_EQ(lumo_relocator_alloc_chunk_align(rel, &ch, 0x02000000, 0x03000000, 0x10000,
                                               0x10000, r.preference, 0),
              LUMO_ERR_NONE);
    EXPECT_EQ(get_physical_target_address(ch), r.expected) << r.preference;
    EXPECT_EQ(uintptr_t(get_virtual_current_address(ch)), r.expected);
    // Unloading within the loop gives the memory back, so the next row searches the same free
    // range.
    lumo_relocator_unload(rel);
  }
}

// No free memory in the range: the target comes from the usable entries of
// the firmware map and moves past chunks in its way, but never out of its
// entry or the range.
TEST_F(Relocator, AlignedTargetFromTheMapStaysInRam) {
  struct row {
    int preference;
    uint32_t in_the_way, in_the_way_size; // 0: no other chunk
    uint32_t expected;
  };
  const row table[] = {
      {LUMO_RELOCATOR_PREFERENCE_HIGH, 0, 0, 0x03120000},
      {LUMO_RELOCATOR_PREFERENCE_HIGH, 0x03120000, 0x20000, 0x03100000},
      {LUMO_RELOCATOR_PREFERENCE_HIGH, 0x03100000, 0x40000, 0x03020000},
      {LUMO_RELOCATOR_PREFERENCE_LOW, 0, 0, 0x03000000},
      {LUMO_RELOCATOR_PREFERENCE_LOW, 0x03000000, 0x30000, 0x03100000},
      {LUMO_RELOCATOR_PREFERENCE_NONE, 0, 0, 0x03000000},
  };
  for (const row &r : table) {
    restart({range(EFI_CONVENTIONAL_MEMORY, memory_base, 0x03000000 - memory_base),
             range(EFI_LOADER_DATA, 0x03000000, 0x40000),
             range(EFI_LOADER_DATA, 0x03100000, 0x40000),
             range(EFI_CONVENTIONAL_MEMORY, 0x03200000, memory_end - 0x03200000)});
    lumo_relocator *rel = lumo_relocator_new();
    lumo_relocator_chunk_t ch;
    if (r.in_the_way) {
      ASSERT_EQ(
          lumo_relocator_alloc_chunk_addr(rel, &ch, r.in_the_way, r.in_the_way_size),
          LUMO_ERR_NONE);
    }
    ASSERT_EQ(lumo_relocator_alloc_chunk_align(rel, &ch, 0x03000000, 0x03180000, 0x20000,
                                               0x10000, r.preference, 0),
              LUMO_ERR_NONE);
    EXPECT_EQ(get_physical_target_address(ch), r.expected)
        << r.preference << " " << std::hex << r.in_the_way;
    lumo_relocator_unload(rel);
  }
}

TEST_F(Relocator, RangeSmallerThanTheChunkFindsNothing) {
  // Taken before the relocator exists, so the later comparison also covers whatever creating it
  // and the failed search used.
  heap_shape before = shape();
  uint64_t pages = lumo_host_allocated_pages();
  lumo_relocator *rel = lumo_relocator_new();
  lumo_relocator_chunk_t ch;
  // In unsigned arithmetic 0x100 - 0x1000 wraps to a huge value, so a limit computed that way
  // without a check would make the range look vast.
  EXPECT_EQ(lumo_relocator_alloc_chunk_align(rel, &ch, 0, 0x100, 0x1000, 0x10000,
                                             LUMO_RELOCATOR_PREFERENCE_LOW, 0),
            LUMO_ERR_BAD_OS);
  EXPECT_STREQ(lumo_errmsg, "couldn't find suitable memory target");
  lumo_relocator_unload(rel);
  EXPECT_EQ(shape(), before);
  EXPECT_EQ(lumo_host_allocated_pages(), pages);
}

// Firmware that refuses any fixed allocation touching one page.
struct RefusingFirmware {
  // The state is static because a boot service is a plain function pointer and carries no object
  // with it.
  static inline uint64_t refused_page;
  static inline decltype(efi_boot_services::allocate_pages) real;

  static efi_status_t EFIAPI allocate(uint32_t type, uint32_t memory_type,
                                      efi_uintn_t pages, efi_physical_address_t *memory) {
    // Tests whether the refused page lies in the requested range, end excluded. The page count is
    // widened first so that the byte size cannot wrap in 32 bits. Requests that name no fixed
    // address pass through.
    if (type == EFI_ALLOCATE_ADDRESS && *memory <= refused_page &&
        refused_page < *memory + uint64_t(pages) * EFI_PAGE_SIZE)
      return EFI_NOT_FOUND;
    return real(type, memory_type, pages, memory);
  }
};

TEST_F(Relocator, RefusedPagesAreSkipped) {
  struct row {
    int preference;
    uint32_t refused, expected;
  };
  // The first choice in each direction is refused, so the result moves by one page: up from
  // 0x02000000, or down from 0x02fff000.
  const row table[] = {
      {LUMO_RELOCATOR_PREFERENCE_LOW, 0x02000000, 0x02001000},
      {LUMO_RELOCATOR_PREFERENCE_HIGH, 0x02fff000, 0x02ffe000},
  };
  efi_boot_services *bs = lumo_efi_system_table->boot_services;
  // Must be saved before the replacement is installed; otherwise allocate() would forward to
  // itself.
  RefusingFirmware::real = bs->allocate_pages;
  for (const row &r : table) {
    RefusingFirmware::refused_page = r.refused;
    bs->allocate_pages = RefusingFirmware::allocate;
    lumo_relocator *rel = lumo_relocator_new();
    lumo_relocator_chunk_t ch;
    // A non-fatal check, so that a failure still reaches the line that restores the real service.
    EXPECT_EQ(lumo_relocator_alloc_chunk_align(rel, &ch, 0x02000000, 0x03000000, 0x1000,
                                               0x1000, r.preference, 0),
              LUMO_ERR_NONE);
    EXPECT_EQ(get_physical_target_address(ch), r.expected);
    bs->allocate_pages = RefusingFirmware::real;
    lumo_relocator_unload(rel);
  }
}

// Firmware that counts page requests of at least a given size and every
// page it is given back.
struct CountingFirmware {
  static inline efi_uintn_t large;
  static inline unsigned large_requests, frees;
  static inline decltype(efi_boot_services::allocate_pages) real_allocate;
  static inline decltype(efi_boot_services::free_pages) real_free;

  static efi_status_t EFIAPI allocate(uint32_t type, uint32_t memory_type,
                                      efi_uintn_t pages, efi_physical_address_t *memory) {
    if (pages >= large)
      large_requests++;
    return real_allocate(type, memory_type, pages, memory);
  }
  static efi_status_t EFIAPI release(efi_physical_address_t memory, efi_uintn_t pages) {
    frees++;
    return real_free(memory, pages);
  }
};

// A kernel's preferred address is tried before anything is reserved: in
// firmware memory the attempt fails having reserved nothing, and where the
// memory is free the buffer is the target itself, so nothing moves at boot.
TEST_F(Relocator, PreferredAddressIsTriedBeforeAnyReservation) {
  constexpr uint32_t firmware_data = 0x02000000, kernel_size = 0x800000;
  restart({range(EFI_CONVENTIONAL_MEMORY, memory_base, firmware_data - memory_base),
           range(EFI_BOOT_SERVICES_DATA, firmware_data, 0x01000000),
           range(EFI_CONVENTIONAL_MEMORY, firmware_data + 0x01000000,
                 memory_end - firmware_data - 0x01000000)});
  efi_boot_services *bs = lumo_efi_system_table->boot_services;
  CountingFirmware::real_allocate = bs->allocate_pages;
  CountingFirmware::real_free = bs->free_pages;
  CountingFirmware::large = kernel_size / EFI_PAGE_SIZE;
  CountingFirmware::large_requests = CountingFirmware::frees = 0;
  bs->allocate_pages = CountingFirmware::allocate;
  bs->free_pages = CountingFirmware::release;

  lumo_relocator *rel = lumo_relocator_new();
  lumo_relocator_chunk_t ch;
  EXPECT_EQ(lumo_relocator_alloc_chunk_align(rel, &ch, firmware_data, firmware_data,
                                             kernel_size, 1,
                                             LUMO_RELOCATOR_PREFERENCE_LOW, 1),
            LUMO_ERR_BAD_OS);
  EXPECT_EQ(CountingFirmware::large_requests, 0U);
  EXPECT_EQ(CountingFirmware::frees, 0U);

  lumo_errno = LUMO_ERR_NONE;
  constexpr uint32_t free_target = 0x03400000;
  ASSERT_EQ(lumo_relocator_alloc_chunk_align(rel, &ch, free_target, free_target,
                                             kernel_size, 1,
                                             LUMO_RELOCATOR_PREFERENCE_LOW, 1),
            LUMO_ERR_NONE);
  EXPECT_EQ(get_physical_target_address(ch), free_target);
  EXPECT_EQ(uintptr_t(get_virtual_current_address(ch)), free_target);
  EXPECT_EQ(CountingFirmware::large_requests, 1U);
  EXPECT_EQ(CountingFirmware::frees, 0U);
  bs->allocate_pages = CountingFirmware::real_allocate;
  bs->free_pages = CountingFirmware::real_free;
  lumo_relocator_unload(rel);
}

// A relocator unloaded for its successor keeps its pages: the next one's
// buffers take them without the firmware, beside pages the firmware still
// gives, and the next plain unload gives everything back.
TEST_F(Relocator, PagesKeptForTheNextRelocatorAreTakenAgainAndGivenBack) {
  const uint64_t pages_before = lumo_host_allocated_pages();
  const size_t ranges_before = lumo_host_memory_ranges().size();
  efi_boot_services *bs = lumo_efi_system_table->boot_services;
  CountingFirmware::real_allocate = bs->allocate_pages;
  CountingFirmware::real_free = bs->free_pages;
  CountingFirmware::large = 1;
  CountingFirmware::large_requests = CountingFirmware::frees = 0;
  bs->allocate_pages = CountingFirmware::allocate;
  bs->free_pages = CountingFirmware::release;

  constexpr uint32_t kernel = memory_base + 0x01000000, kernel_size = 0x00800000;
  constexpr uint32_t ramdisk = memory_base + 0x02000000, ramdisk_size = 0x00100000;
  lumo_relocator *first = lumo_relocator_new();
  lumo_relocator_chunk_t ch;
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(first, &ch, kernel, kernel_size),
            LUMO_ERR_NONE);
  fill(ch, 1, kernel_size);
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(first, &ch, ramdisk, ramdisk_size),
            LUMO_ERR_NONE);
  EXPECT_EQ(CountingFirmware::large_requests, 2U);
  lumo_relocator_unload_for_reuse(first);
  EXPECT_EQ(CountingFirmware::frees, 0U);

  // The same kernel place, found by a search, gets its old pages as they were.
  lumo_relocator *second = lumo_relocator_new();
  ASSERT_EQ(lumo_relocator_alloc_chunk_align(second, &ch, kernel, kernel, kernel_size, 1,
                                             LUMO_RELOCATOR_PREFERENCE_LOW, 1),
            LUMO_ERR_NONE);
  EXPECT_EQ(uintptr_t(get_virtual_current_address(ch)), kernel);
  EXPECT_TRUE(holds(kernel, 1, kernel_size));
  // Half of the old ramdisk's pages and a stretch above them.
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(second, &ch, ramdisk + ramdisk_size / 2,
                                            ramdisk_size),
            LUMO_ERR_NONE);
  EXPECT_EQ(uintptr_t(get_virtual_current_address(ch)), ramdisk + ramdisk_size / 2);
  EXPECT_EQ(CountingFirmware::large_requests, 3U);
  EXPECT_EQ(CountingFirmware::frees, 0U);
  // The lower half is still kept: free to the search, not to the firmware.
  EXPECT_EQ(lumo_efi_allocate_fixed(ramdisk, 1), nullptr);
  ASSERT_EQ(lumo_relocator_alloc_chunk_align(second, &ch, ramdisk, ramdisk + 0x1000,
                                             0x1000, 0x1000,
                                             LUMO_RELOCATOR_PREFERENCE_LOW, 1),
            LUMO_ERR_NONE);
  EXPECT_EQ(uintptr_t(get_virtual_current_address(ch)), ramdisk);

  lumo_relocator_unload(second);
  bs->allocate_pages = CountingFirmware::real_allocate;
  bs->free_pages = CountingFirmware::real_free;
  EXPECT_EQ(lumo_host_allocated_pages(), pages_before);
  EXPECT_EQ(lumo_host_memory_ranges().size(), ranges_before);
}

// Buffers from every source: the start of a heap region, the middle of a
// free block, firmware pages with a partial page, and that page's rest.
TEST_F(Relocator, UnloadGivesEverythingBack) {
  // The two small blocks stay allocated while the large one between these calls is freed. Its
  // pointer is kept purely as an address for a target inside free heap memory.
  void *above = lumo_malloc(0x1000);
  void *hole = lumo_malloc(0x40000);
  void *below = lumo_malloc(0x1000);
  lumo_free(hole);
  heap_shape before = shape();
  std::vector<lumo_host_memory_range> map = lumo_host_memory_ranges();

  lumo_relocator *rel = lumo_relocator_new();
  struct row {
    uint32_t target, size;
  };
  // The third row ends at 0x02002000 and leaves the first 0x800 bytes of its first page unused;
  // the fourth takes 0x400 of them, so it depends on coming after the third.
  const row table[] = {
      {heap_start, 0x100},
      {uint32_t(uintptr_t(hole)) + 0x100, 0x100},
      {0x02000800, 0x1800},
      {0x02000000, 0x400},
  };
  for (const row &r : table) {
    lumo_relocator_chunk_t ch;
    ASSERT_EQ(lumo_relocator_alloc_chunk_addr(rel, &ch, r.target, r.size), LUMO_ERR_NONE);
    EXPECT_EQ(uintptr_t(get_virtual_current_address(ch)), r.target);
    EXPECT_FALSE(heap_overlaps(r.target, r.size));
  }
  // The heap has to be consistent and able to allocate while pieces of it are out as buffers, not
  // just after the unload.
  lumo_mm_check_real(__FILE__, __LINE__);
  void *more = lumo_malloc(0x10000);
  EXPECT_NE(more, nullptr);
  lumo_free(more);

  lumo_relocator_unload(rel);
  EXPECT_EQ(shape(), before);
  // The number of map entries shows that freed pages were merged again, and the page count shows
  // that just the heap's own 4 MiB remain allocated.
  EXPECT_EQ(lumo_host_memory_ranges().size(), map.size());
  EXPECT_EQ(lumo_host_allocated_pages(), heap_size / EFI_PAGE_SIZE);
  lumo_free(above);
  lumo_free(below);
}

TEST_F(Relocator, RegionStartsComeBackInAnyOrder) {
  heap_shape before = shape();
  lumo_relocator *first = lumo_relocator_new();
  lumo_relocator *second = lumo_relocator_new();
  lumo_relocator_chunk_t ch;
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(first, &ch, heap_start, 0x100),
            LUMO_ERR_NONE);
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(second, &ch, heap_start + 0x100, 0x1234),
            LUMO_ERR_NONE);
  EXPECT_EQ(uintptr_t(get_virtual_current_address(ch)), heap_start + 0x100);
  EXPECT_GE(uintptr_t(lumo_mm_base) - lumo_mm_base->pre_size, heap_start + 0x1334);
  lumo_relocator_unload(first);
  lumo_relocator_unload(second);
  EXPECT_EQ(shape(), before);
}

// A region whose only free block goes into a buffer has an empty ring: the
// heap keeps working and the region is whole again after the unload.
TEST_F(Relocator, BufferMayTakeARegionsLastFreeBlock) {
  const uint32_t small_start = 0x01800000, small_size = 0x10000;
  occupy(small_start, small_size);
  lumo_mm_add_region(small_start, small_size);
  lumo_mm_region *small = lumo_mm_base, *big = small->next;
  ASSERT_EQ(uintptr_t(small), small_start);
  heap_shape whole = shape();

  // While the small region leads the list it gets the allocations: the
  // second takes all that the first leaves.
  void *top = lumo_malloc(0x8000);
  // One cell is left out of the request for the block's own header, so that the allocation uses up
  // the free block exactly.
  void *bottom = lumo_malloc((small->first->size - 1) * LUMO_MM_ALIGN);
  ASSERT_EQ(small->first->magic, LUMO_MM_ALLOC_MAGIC);
  // Puts the big region first, so that the relocator's own allocations do not consume the block
  // freed next, which is the small region's only free one.
  lumo_mm_base = big;
  big->next = small;
  small->next = nullptr;
  lumo_free(top);

  lumo_relocator *rel = lumo_relocator_new();
  lumo_relocator_chunk_t ch;
  // The block starts one cell before the pointer that malloc returned. The size 0x8010 is the
  // 0x8000 allocated bytes plus this header, so nothing of the block stays free.
  uint32_t block = uint32_t(uintptr_t(top)) - LUMO_MM_ALIGN;
  ASSERT_EQ(lumo_relocator_alloc_chunk_addr(rel, &ch, block, 0x8010), LUMO_ERR_NONE);
  EXPECT_EQ(uintptr_t(get_virtual_current_address(ch)), block);
  EXPECT_EQ(small->first->magic, LUMO_MM_ALLOC_MAGIC);
  lumo_mm_check_real(__FILE__, __LINE__);
  void *p = lumo_malloc(64);
  EXPECT_NE(p, nullptr);
  lumo_free(p);
  // Freed while the buffer is still out, so the region gets a free block again from an empty ring
  // before the unload returns the rest.
  lumo_free(bottom);
  lumo_relocator_unload(rel);

  // Restores the original list order, since shape() compares regions in the order they are linked.
  lumo_mm_base = small;
  small->next = big;
  big->next = nullptr;
  EXPECT_EQ(shape(), whole);
}

// The default map begins at memory_base and offers nothing lower, so the search fails and the
// zeroed register state is not used to start anything.
TEST_F(Relocator, Boot32WithoutLowMemoryFails) {
  lumo_relocator *rel = lumo_relocator_new();
  lumo_relocator32_state state = {};
  EXPECT_EQ(lumo_relocator32_boot(rel, state, 0), LUMO_ERR_BAD_OS);
  EXPECT_STREQ(lumo_errmsg, "couldn't find suitable memory target");
  lumo_relocator_unload(rel);
}

// The death test matches its pattern against the child's stderr, so the message has to be sent
// there.
void xputs_stderr(const char *s) { std::fputs(s, stderr); }

TEST_F(Relocator, BrokenFreeMagicIsFatal) {
  EXPECT_EXIT(
      {
        lumo_xputs = xputs_stderr;
        lumo_mm_base->first->magic = 0x1234;
        lumo_mm_check_real("here", 7);
      },
      ::testing::ExitedWithCode(LUMO_HOST_EXIT_OUTSIDE_RUN),
      "here:7 free magic broken at");
}

} // namespace
