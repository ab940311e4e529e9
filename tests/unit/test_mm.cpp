/*
 * Drives the heap through its public calls and compares the outcome with its block headers, region
 * list and free rings. The MmTest cases lay regions over a static arena, while the MmInitTest
 * cases let lumo_efi_mm_init take pages from a fake firmware's memory map. check_region walks a
 * region once by block size and once along the ring and demands that both agree; expect_whole then
 * shows that freeing has merged everything again. The region list and the error state are global,
 * so the fixtures bracket them for each test. Calls that must stop the system run in a child
 * process, which leaves the parent's heap intact.
 */
#include <gtest/gtest.h>

#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/term.h>

#include "platform/host/fake_firmware.h"
#include "support/no_heap.h"
#include "support/output_capture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Both structures take 16 bytes here. The arithmetic below rests on that: header_t serves as the
// cell in which block sizes are counted, and r + 1 is the first cell of a region.
typedef struct lumo_mm_header header_t;
typedef struct lumo_mm_region region_t;

constexpr size_t kArenaSize = 1U << 20;
// Page alignment makes offsets into the arena decide the alignment of addresses, so tests can work
// out exact block positions.
alignas(4096) unsigned char arena[kArenaSize];
// Never handed to the heap. Its alignment matters: a pointer into it has to fail the range check
// and not the alignment check before it.
alignas(16) unsigned char outside[64];

header_t *header_of(void *ptr) { return (header_t *)ptr - 1; }

// The size is rounded up to whole cells and one cell is added for the header: 100 bytes take 7 + 1
// = 8 cells, 0 bytes take 1.
lumo_size_t cells_for(lumo_size_t size) { return (size + 15) / 16 + 1; }

// Writes an address the way the heap's fatal messages print it, so that it can be part of the
// expected pattern.
std::string hex(const void *p) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "0x%x", (unsigned)(uintptr_t)p);
  return buf;
}

void xputs_stderr(const char *s) { std::fputs(s, stderr); }

// In the child of a death test: a fresh firmware whose Exit ends the process
// with 0, and console output on stderr.
void prepare_fatal_child() {
  // Static, so the pointer given to the firmware stays valid after this function returns and the
  // statement under test runs.
  static const lumo_host_firmware_config config;
  lumo_host_firmware_reset(&config);
  // A death test matches its pattern against the child's stderr, so console output has to be sent
  // there.
  lumo_xputs = xputs_stderr;
}

// Runs a statement that must stop the system through lumo_fatal.
#define EXPECT_FATAL(statement, pattern)                                                 \
  EXPECT_EXIT(                                                                           \
      {                                                                                  \
        prepare_fatal_child();                                                           \
        statement;                                                                       \
      },                                                                                 \
      ::testing::ExitedWithCode(LUMO_HOST_EXIT_OUTSIDE_RUN), pattern)

// Checks one region: its blocks tile the data area with valid magics, no two
// free blocks touch, the ring holds exactly the free blocks in descending
// order with a single wrap, and first is a block of the region.  Collects
// the allocated blocks into allocated.
void check_region(region_t *r, std::set<header_t *> *allocated) {
  header_t *data = (header_t *)(r + 1);
  header_t *end = data + r->size / 16;
  ASSERT_EQ(r->size % 16, 0U);
  std::set<header_t *> free_blocks, blocks;
  bool prev_free = false;
  header_t *h = data;
  for (; h < end; h += h->size) {
    // A size of zero would keep the walk on the same block for ever.
    ASSERT_GT(h->size, 0U) << "block " << h;
    blocks.insert(h);
    if (h->magic == LUMO_MM_FREE_MAGIC) {
      ASSERT_FALSE(prev_free) << "uncoalesced neighbours at " << h;
      free_blocks.insert(h);
      prev_free = true;
    } else {
      ASSERT_EQ(h->magic, LUMO_MM_ALLOC_MAGIC) << "block " << h;
      allocated->insert(h);
      prev_free = false;
    }
  }
  ASSERT_EQ(h, end);
  // Holds for a full region too: first may then name an allocated block, but it still has to be
  // the start of one.
  ASSERT_TRUE(blocks.count(r->first));

  // With no free block there is no ring to follow. An allocated first is valid in that state
  // alone, so any free block found by the walk is an error.
  if (r->first->magic == LUMO_MM_ALLOC_MAGIC) {
    ASSERT_TRUE(free_blocks.empty());
    return;
  }
  std::set<header_t *> ring;
  int wraps = 0;
  header_t *q = r->first;
  do {
    // Membership is checked before next is read, so a stray link fails here and is never followed.
    ASSERT_TRUE(free_blocks.count(q)) << "ring entry " << q;
    // A revisit other than at first means the links loop without closing the ring; without this
    // check the walk would not end.
    ASSERT_TRUE(ring.insert(q).second) << "ring revisits " << q;
    // Links go to lower addresses except the one from the lowest block back to the highest. A lone
    // block points at itself, and the equality makes that count as its one wrap.
    if (q->next >= q)
      wraps++;
    q = q->next;
  } while (q != r->first);
  ASSERT_EQ(wraps, 1);
  ASSERT_EQ(ring, free_blocks);
}

// The set collects over all regions and is not cleared here, so callers pass an empty one.
void check_heap(std::set<header_t *> *allocated) {
  for (region_t *r = lumo_mm_base; r; r = r->next)
    ASSERT_NO_FATAL_FAILURE(check_region(r, allocated));
}

// Each test builds its own region list over the arena.
class MmTest : public ::testing::Test {
protected:
  void SetUp() override { lumo_errno = LUMO_ERR_NONE; }
  void TearDown() override { lumo_errno = LUMO_ERR_NONE; }

  // A region over arena[offset, offset + size).
  region_t *add(size_t offset, size_t size) {
    // The list is ordered by size and its head is returned. That is the new region when it is the
    // only one; with several it is the smallest.
    lumo_mm_add_region((uintptr_t)(arena + offset), size);
    return lumo_mm_base;
  }

  void expect_out_of_memory(void *ptr) {
    EXPECT_EQ(ptr, nullptr);
    EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_MEMORY);
    EXPECT_STREQ(lumo_errmsg, "out of memory");
    // Clears the error so that the next failure has to set it again to pass.
    lumo_errno = LUMO_ERR_NONE;
  }

  // The region is back to one free block over all of its data.
  void expect_whole(region_t *r) {
    // Holds only if the neighbours have merged and the ring is a single block linked to itself, so
    // it also finds blocks that were never freed.
    header_t *data = (header_t *)(r + 1);
    EXPECT_EQ(r->first, data);
    EXPECT_EQ(data->magic, LUMO_MM_FREE_MAGIC);
    EXPECT_EQ(data->size, r->size / 16);
    EXPECT_EQ(data->next, data);
  }

private:
  // Held for the whole test. The cases count on starting without regions, as the first allocation
  // in FailuresReportOutOfMemory shows.
  NoHeap own_heap_;
};

TEST_F(MmTest, NewRegionIsOneFreeBlockAfterAlignedHeader) {
  // Offset 5 is raised to 16, which skips 11 bytes. Of the 4096 bytes, 4096 - 11 - 16 = 4069 are
  // left, rounded down to 4064, or 254 cells.
  region_t *r = add(5, 4096);
  EXPECT_EQ((uintptr_t)r, (uintptr_t)(arena + 16));
  EXPECT_EQ(r->pre_size, 11U);
  EXPECT_EQ(r->size, (4096U - 11 - 16) & ~15U);
  EXPECT_EQ(r->next, nullptr);
  expect_whole(r);
}

TEST_F(MmTest, RegionsAreOrderedBySizeAndTinyRangesIgnored) {
  lumo_mm_add_region((uintptr_t)(arena + 0x10000), 0x4000);
  lumo_mm_add_region((uintptr_t)(arena + 0x20000), 0x1000);
  lumo_mm_add_region((uintptr_t)(arena + 0x30000), 0x4000);
  lumo_mm_add_region((uintptr_t)(arena + 0x40000), 0x8000);
  // Aligning skips 15 bytes and the header takes 16, so 15 of the 46 bytes remain, less than one
  // cell.
  lumo_mm_add_region((uintptr_t)(arena + 0x50001), 46);
  // The end of this range is exactly 4 GiB and wraps to zero in 32 bits; it has to be ignored as
  // well.
  lumo_mm_add_region(0xfffff000U, 0x1000);

  std::vector<uintptr_t> order;
  for (region_t *r = lumo_mm_base; r; r = r->next)
    order.push_back((uintptr_t)r - (uintptr_t)arena);
  // The two regions of 0x4000 bytes keep the order in which they were added.
  EXPECT_EQ(order, (std::vector<uintptr_t>{0x20000, 0x10000, 0x30000, 0x40000}));
}

TEST_F(MmTest, RangeBelowRegionMergesIntoIt) {
  region_t *old = add(0x1008, 0x1000);
  ASSERT_EQ(old->pre_size, 8U);
  uintptr_t end = (uintptr_t)(old + 1) + old->size;
  void *held = lumo_malloc(64);

  // The new range ends exactly where the old one began, counting the 8 bytes skipped there. The
  // merged header moves down to 0x20 and the end of the data stays the same.
  lumo_mm_add_region((uintptr_t)(arena + 0x13), 0x1008 - 0x13);
  region_t *r = lumo_mm_base;
  EXPECT_EQ((uintptr_t)r, (uintptr_t)(arena + 0x20));
  EXPECT_EQ(r->next, nullptr);
  EXPECT_EQ(r->pre_size, 0xdU);
  EXPECT_EQ((uintptr_t)(r + 1) + r->size, end);
  std::set<header_t *> allocated;
  ASSERT_NO_FATAL_FAILURE(check_heap(&allocated));
  EXPECT_EQ(allocated, std::set<header_t *>{header_of(held)});

  // The header cell of the old region has become ordinary heap memory, so this free has to leave
  // one block across the former border.
  lumo_free(held);
  expect_whole(r);
}

TEST_F(MmTest, RangeBelowFullRegionBecomesItsOnlyFreeBlock) {
  region_t *old = add(0x1000, 0x1000);
  // The request is 16 bytes short of the data size because the block's own header takes the first
  // cell.
  void *all = lumo_malloc(old->size - 16);
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(old->first, header_of(all));

  lumo_mm_add_region((uintptr_t)arena, 0x1000);
  region_t *r = lumo_mm_base;
  ASSERT_EQ((uintptr_t)r, (uintptr_t)arena);
  header_t *block = (header_t *)(r + 1);
  EXPECT_EQ(r->first, block);
  EXPECT_EQ(block->magic, LUMO_MM_FREE_MAGIC);
  // The lower range offers 255 cells after its region header, and the header cell of the old
  // region makes it 256. The allocated block above stays out of the ring.
  EXPECT_EQ(block->size, 0x1000U / 16);
  EXPECT_EQ(block->next, block);
}

TEST_F(MmTest, MallocZeroIsOneCellBlock) {
  region_t *r = add(0, 0x1000);
  void *p = lumo_malloc(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((uintptr_t)p % 16, 0U);
  EXPECT_EQ(header_of(p)->size, 1U);
  EXPECT_EQ(header_of(p)->magic, LUMO_MM_ALLOC_MAGIC);
  lumo_free(p);
  expect_whole(r);
}

TEST_F(MmTest, AlignedBlockLeavesSkippedCellsFreeForReuse) {
  region_t *r = add(0, 0x2000);
  header_t *data = (header_t *)(r + 1);
  void *p = lumo_memalign(4096, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((uintptr_t)p % 4096, 0U);
  EXPECT_EQ(header_of(p)->size, cells_for(100));

  // The region starts at the arena's base, so the aligned memory is at offset 4096 and its header
  // at 4080. From the first cell at 16 that leaves 254 free cells below.
  lumo_size_t skipped = header_of(p) - data;
  ASSERT_GT(skipped, 1U);
  EXPECT_EQ(data->magic, LUMO_MM_FREE_MAGIC);
  EXPECT_EQ(data->size, skipped);

  // Asks for exactly the skipped block. The free rest above the aligned block has 249 cells and is
  // too small, so the hole has to be used.
  void *low = lumo_malloc((skipped - 1) * 16);
  EXPECT_EQ(header_of(low), data);
  std::set<header_t *> allocated;
  ASSERT_NO_FATAL_FAILURE(check_heap(&allocated));

  lumo_free(low);
  lumo_free(p);
  expect_whole(r);
}

TEST_F(MmTest, AlignedBlockAtBottomOfLoneBlockLeavesRingOfRest) {
  // One free block of 11 cells whose usable memory is 4096-aligned.
  region_t *r = add(4096 - 32, 16 + 11 * 16);
  header_t *data = (header_t *)(r + 1);
  void *p = lumo_memalign(4096, 100);
  ASSERT_EQ(p, (void *)(arena + 4096));
  header_t *rest = data + cells_for(100);
  EXPECT_EQ(rest->magic, LUMO_MM_FREE_MAGIC);
  EXPECT_EQ(rest->size, 11 - cells_for(100));
  EXPECT_EQ(rest->next, rest);
  EXPECT_EQ(r->first, rest);
  lumo_free(p);
  expect_whole(r);
}

TEST_F(MmTest, AlignmentCasesKeepTheHeapConsistent) {
  struct Case {
    lumo_size_t align, size;
  };
  // The list takes in an alignment of 0, which counts as 16, an empty request, and sizes past the
  // 2048-cell mark at which the search treats blocks differently.
  const Case cases[] = {{0, 1},    {16, 16},   {32, 17},       {64, 0},      {256, 4000},
                        {4096, 1}, {8192, 33}, {65536, 40000}, {128, 0x9000}};
  add(8, 0x40000);
  std::vector<void *> held;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.align << "/" << c.size);
    void *p = lumo_memalign(c.align, c.size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % (c.align < 16 ? 16 : c.align), 0U);
    EXPECT_EQ(header_of(p)->size, cells_for(c.size));
    // Filling the memory to its full size makes a block that is too short damage the next header,
    // which the check below would notice.
    std::memset(p, 0xa5, c.size);
    held.push_back(p);
    std::set<header_t *> allocated;
    ASSERT_NO_FATAL_FAILURE(check_heap(&allocated));
    EXPECT_EQ(allocated.size(), held.size());
  }
  for (void *p : held)
    lumo_free(p);
  expect_whole(lumo_mm_base);
}

TEST_F(MmTest, AdjacentFreedBlocksMergeIntoLowerHeader) {
  for (bool upper_first : {false, true}) {
    SCOPED_TRACE(upper_first ? "upper first" : "lower first");
    // Drops the region of the first pass so that the same memory can be added again from scratch.
    lumo_mm_base = nullptr;
    add(0, 0x1000);
    void *upper = lumo_malloc(32);
    void *lower = lumo_malloc(48);
    // Allocations come from the top down, so this block lies below the other two and keeps them
    // from merging with the rest of the region.
    void *guard = lumo_malloc(16);
    ASSERT_EQ(header_of(lower) + header_of(lower)->size, header_of(upper));

    lumo_free(upper_first ? upper : lower);
    lumo_free(upper_first ? lower : upper);
    EXPECT_EQ(header_of(lower)->magic, LUMO_MM_FREE_MAGIC);
    EXPECT_EQ(header_of(lower)->size, cells_for(32) + cells_for(48));
    // The absorbed header loses its magic. A second free through the old pointer then finds 0
    // there and is refused, as the fatal case below shows.
    EXPECT_EQ(header_of(upper)->magic, 0U);
    std::set<header_t *> allocated;
    ASSERT_NO_FATAL_FAILURE(check_heap(&allocated));
    EXPECT_EQ(allocated, std::set<header_t *>{header_of(guard)});

    EXPECT_FATAL(lumo_free(upper),
                 "alloc magic is broken at " + hex(header_of(upper)) + ": 0");
  }
}

TEST_F(MmTest, BadPointersStopTheSystem) {
  add(0, 0x1000);
  void *p = lumo_malloc(64);
  void *q = lumo_malloc(64);
  // Keeps q apart from the free rest below. Otherwise q would be merged into it, lose its magic
  // and no longer be reported as a double free.
  lumo_malloc(16);
  lumo_free(q);
  ASSERT_EQ(header_of(q)->magic, LUMO_MM_FREE_MAGIC);

  EXPECT_FATAL(lumo_free((char *)p + 8), "unaligned pointer " + hex((char *)p + 8));
  EXPECT_FATAL(lumo_free(outside + 16), "out of range pointer " + hex(outside + 16));
  // This address is aligned and inside the region, but its header would be the region header
  // itself, so the lowest valid pointer is one cell higher.
  EXPECT_FATAL(lumo_free(lumo_mm_base + 1),
               "out of range pointer " + hex(lumo_mm_base + 1));
  EXPECT_FATAL(lumo_free(q), "double free at " + hex(header_of(q)));
  EXPECT_FATAL(lumo_realloc(q, 1000), "double free at " + hex(header_of(q)));
  EXPECT_FATAL(
      {
        header_of(p)->magic = 0x1234;
        lumo_free(p);
      },
      "alloc magic is broken at " + hex(header_of(p)) + ": 1234");
}

TEST_F(MmTest, BrokenRingStopsTheSystem) {
  region_t *r = add(0, 0x1000);
  void *p = lumo_malloc(64);
  header_t *ring = r->first;
  ASSERT_EQ(ring->magic, LUMO_MM_FREE_MAGIC);

  // The ring has a single block, so next leads back to it. The damage is done in the child, and
  // the following cases start from an intact heap.
  EXPECT_FATAL(
      {
        ring->next->magic = 0x77;
        lumo_malloc(16);
      },
      "free magic is broken at " + hex(ring->next) + ": 0x77");
  EXPECT_FATAL(
      {
        ring->next->magic = 0x77;
        lumo_free(p);
      },
      "free magic is broken at " + hex(ring->next) + ": 0x77");
  EXPECT_FATAL(
      {
        ring->next = nullptr;
        lumo_malloc(16);
      },
      "null in the ring");
}

TEST_F(MmTest, FullRegionPointsAtAllocatedBlockUntilAFree) {
  region_t *r = add(0, 0x1000);
  // The region has 255 cells. The two requests take 127 and 128 of them, headers included, and
  // leave nothing free.
  lumo_size_t cells = r->size / 16;
  void *top = lumo_malloc((cells / 2 - 1) * 16);
  void *bottom = lumo_malloc((cells - cells / 2 - 1) * 16);
  ASSERT_NE(top, nullptr);
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(r->first, header_of(bottom));
  EXPECT_EQ(r->first->magic, LUMO_MM_ALLOC_MAGIC);
  expect_out_of_memory(lumo_malloc(0));

  lumo_free(top);
  // The first free in a full region cannot join a ring, so the block becomes a ring of one and
  // first moves onto it.
  EXPECT_EQ(r->first, header_of(top));
  EXPECT_EQ(header_of(top)->next, header_of(top));
  EXPECT_EQ(header_of(top)->magic, LUMO_MM_FREE_MAGIC);
  lumo_free(bottom);
  expect_whole(r);
}

TEST_F(MmTest, LargeBlocksLeaveTheSearchStartAlone) {
  // Ring: the big bottom block (first), then a 4 KiB hole between guards.
  // Requests too large for the hole are found in the second step, with the
  // hole as predecessor.
  region_t *r = add(0, 0x40000);
  void *guard = lumo_malloc(16);
  void *hole = lumo_malloc(0x1000);
  void *guard2 = lumo_malloc(16);
  lumo_free(hole);
  header_t *bottom = (header_t *)(r + 1);
  ASSERT_EQ(r->first, bottom);
  ASSERT_EQ(bottom->next, header_of(hole));

  // This takes 0x9000 / 16 + 1 = 2305 cells. From 2048 cells on a block leaves first where it is,
  // so that large requests do not disturb the search for small ones.
  void *big = lumo_malloc(0x9000);
  EXPECT_EQ(r->first, bottom);
  // At 513 cells this one counts as small and moves first to the predecessor of the block it was
  // cut from, here the hole.
  void *small = lumo_malloc(0x2000);
  EXPECT_EQ(r->first, header_of(hole));
  for (void *p : {guard, guard2, big, small})
    lumo_free(p);
  expect_whole(r);

  // A large block that takes the whole search start moves it on.
  guard = lumo_malloc(16);
  hole = lumo_malloc(0x1000);
  guard2 = lumo_malloc(16);
  lumo_free(hole);
  ASSERT_EQ(r->first, bottom);
  // first cannot stay on a block that is no longer free, so it passes to the one remaining ring
  // entry.
  void *all = lumo_malloc((bottom->size - 1) * 16);
  EXPECT_EQ(header_of(all), bottom);
  EXPECT_EQ(r->first, header_of(hole));
  std::set<header_t *> allocated;
  ASSERT_NO_FATAL_FAILURE(check_heap(&allocated));
}

TEST_F(MmTest, FailuresReportOutOfMemory) {
  expect_out_of_memory(lumo_malloc(16));
  add(0, 0x1000);
  expect_out_of_memory(lumo_malloc(0x2000));
  expect_out_of_memory(lumo_memalign(0x100, 0xffefff01));
  // Size and alignment add up to exactly 2^32, so a plain 32-bit sum would be zero and look like a
  // request that fits.
  expect_out_of_memory(lumo_memalign(0x20, 0xffffffe0));
  expect_out_of_memory(lumo_malloc(0xfff00000));
  expect_whole(lumo_mm_base);
}

// The hook takes no arguments, so what it should free and how often it ran are kept in globals.
void *hook_held;
int hook_calls;

void release_held(void) {
  hook_calls++;
  lumo_free(hook_held);
  hook_held = nullptr;
}

TEST_F(MmTest, ReleaseHookRunsOnceBeforeGivingUp) {
  region_t *r = add(0, 0x1000);
  // Takes the whole region, so the next request can succeed only after the hook has given this
  // block back.
  hook_held = lumo_malloc(r->size - 16);
  hook_calls = 0;
  lumo_mm_release_hook = release_held;

  void *p = lumo_malloc(0x800);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(hook_calls, 1);
  // The first block took 129 of the 255 cells and 126 are left. The hook runs again with nothing
  // left to release, and the request fails instead of trying for ever.
  expect_out_of_memory(lumo_malloc(0x800));
  EXPECT_EQ(hook_calls, 2);
}

TEST_F(MmTest, ReallocKeepsFitsAndCopiesGrowth) {
  region_t *r = add(0, 0x4000);
  unsigned char *p = (unsigned char *)lumo_realloc(nullptr, 100);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; i++)
    p[i] = (unsigned char)i;

  EXPECT_EQ(lumo_realloc(p, 10), p);
  // 100 bytes got 8 cells, of which 7 hold data, so up to 112 bytes fit without a move. The
  // smaller request before it keeps the block as well.
  EXPECT_EQ(lumo_realloc(p, 112), p);

  unsigned char *q = (unsigned char *)lumo_realloc(p, 1000);
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);
  for (int i = 0; i < 100; i++)
    ASSERT_EQ(q[i], i);

  expect_out_of_memory(lumo_realloc(q, 0x10000));
  // A failed growth must leave the old block allocated and unchanged, as the caller still owns it.
  EXPECT_EQ(header_of(q)->magic, LUMO_MM_ALLOC_MAGIC);
  EXPECT_EQ(q[99], 99);

  // Size zero acts as a free and returns null without this being an error.
  EXPECT_EQ(lumo_realloc(q, 0), nullptr);
  expect_whole(r);
}

TEST_F(MmTest, CallocZeroesAndDetectsOverflow) {
  region_t *r = add(0, 0x1000);
  void *dirty = lumo_malloc(256);
  std::memset(dirty, 0xff, 256);
  lumo_free(dirty);

  unsigned char *z = (unsigned char *)lumo_calloc(16, 16);
  // Getting the same address back proves that the memory was dirty, so the zeroes checked next
  // were written by the call.
  ASSERT_EQ(z, dirty);
  for (int i = 0; i < 256; i++)
    ASSERT_EQ(z[i], 0);
  lumo_free(z);

  // The product is 2^32, which wraps to 0 in 32 bits and would pass for an empty request. The
  // error differs from that of a full heap.
  EXPECT_EQ(lumo_calloc(0x10000, 0x10000), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "overflow is detected");
  expect_whole(r);
}

TEST_F(MmTest, Dma32RaisesAlignmentAndRoundsSize) {
  region_t *r = add(0, 0x4000);
  void *p = lumo_memalign_dma32(16, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((uintptr_t)p % 64, 0U);
  // The alignment is raised to 64 and the size rounded up to a multiple of it: 1 byte becomes 64,
  // and below 300 bytes at 256 become 512.
  EXPECT_EQ(header_of(p)->size, cells_for(64));
  EXPECT_EQ(lumo_dma_get_virt(p), p);
  EXPECT_EQ(lumo_dma_get_phys(p), (uint32_t)(uintptr_t)p);

  void *q = lumo_memalign_dma32(256, 300);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ((uintptr_t)q % 256, 0U);
  EXPECT_EQ(header_of(q)->size, cells_for(512));

  // Rounding either of these sizes up to its alignment gives exactly 2^32, so the overflow has to
  // be caught before the allocation.
  expect_out_of_memory(lumo_memalign_dma32(4096, 0xfffff001));
  expect_out_of_memory(lumo_memalign_dma32(0, 0xffffffc1));

  lumo_dma_free(p);
  lumo_dma_free(q);
  expect_whole(r);
}

// Random allocations, reallocations and frees checked against a model of
// the live blocks and their contents.
TEST_F(MmTest, RandomOperationsKeepHeapConsistent) {
  struct Live {
    lumo_size_t size;
    unsigned char fill;
  };
  add(4, 0x30000);
  lumo_mm_add_region((uintptr_t)(arena + 0x40000), 0x10000);
  std::map<void *, Live> live;
  // The fixed seed repeats the same sequence on each run, so a step number in a failure can be
  // reproduced.
  std::mt19937 rng(12345);
  auto pick = [&](unsigned n) { return (unsigned)(rng() % n); };

  auto size_of_request = [&]() -> lumo_size_t {
    switch (pick(4)) {
    case 0:
      return pick(17);
    case 1:
      return pick(512);
    case 2:
      return pick(8192);
    default:
      // These sizes start at 0x8000, or 2049 cells with the header, so they all take the path for
      // large blocks.
      return 0x8000 + pick(0x8000);
    }
  };
  auto intact = [&](void *p, const Live &l) {
    const unsigned char *c = (const unsigned char *)p;
    for (lumo_size_t i = 0; i < l.size; i++)
      if (c[i] != l.fill)
        return false;
    return true;
  };
  auto track = [&](void *p, lumo_size_t size, lumo_size_t align) {
    ASSERT_EQ((uintptr_t)p % (align < 16 ? 16 : align), 0U);
    // At least, not exactly: a reallocation to a smaller size may keep the larger block.
    ASSERT_GE(header_of(p)->size, cells_for(size));
    unsigned char fill = (unsigned char)pick(256);
    std::memset(p, fill, size);
    live[p] = Live{size, fill};
  };

  unsigned successes = 0;
  for (int step = 0; step < 4000; step++) {
    SCOPED_TRACE(step);
    unsigned op = live.empty() ? 0 : pick(10);
    if (op < 5) {
      lumo_size_t size = size_of_request();
      // One allocation in five asks for an alignment, a power of two from 1 to 8192.
      lumo_size_t align = op == 4 ? 1U << pick(14) : 0;
      std::vector<std::pair<region_t *, header_t *>> firsts;
      for (region_t *r = lumo_mm_base; r; r = r->next)
        firsts.emplace_back(r, r->first);
      void *p = lumo_memalign(align, size);
      if (!p) {
        EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_MEMORY);
        lumo_errno = LUMO_ERR_NONE;
      } else {
        successes++;
        ASSERT_NO_FATAL_FAILURE(track(p, size, align));
      }
      // Only a small block, or one that was the search start, moves the
      // search start of its region.
      for (auto &[r, first] : firsts) {
        // The upper bound is inclusive because an empty block in the region's last cell has its
        // memory start exactly at the end.
        bool inside = p && (uintptr_t)p > (uintptr_t)(r + 1) &&
                      (uintptr_t)p <= (uintptr_t)(r + 1) + r->size;
        if (!inside || (cells_for(size) >= 2048 && header_of(p) != first)) {
          EXPECT_EQ(r->first, first);
        }
      }
    } else if (op < 7) {
      auto it = live.begin();
      std::advance(it, pick(live.size()));
      void *old = it->first;
      Live l = it->second;
      ASSERT_TRUE(intact(old, l));
      lumo_size_t size = size_of_request();
      void *p = lumo_realloc(old, size);
      if (size == 0) {
        ASSERT_EQ(p, nullptr);
        live.erase(old);
      } else if (!p) {
        EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_MEMORY);
        lumo_errno = LUMO_ERR_NONE;
        ASSERT_TRUE(intact(old, l));
      } else {
        // The old contents survive up to the smaller of the two sizes. This has to be checked
        // before track fills the block with a new value.
        ASSERT_TRUE(intact(p, Live{l.size < size ? l.size : size, l.fill}));
        // The old key goes first: when the block stayed in place, erasing after track would drop
        // the new record.
        live.erase(old);
        ASSERT_NO_FATAL_FAILURE(track(p, size, 0));
      }
    } else {
      auto it = live.begin();
      std::advance(it, pick(live.size()));
      ASSERT_TRUE(intact(it->first, it->second));
      lumo_free(it->first);
      live.erase(it);
    }

    std::set<header_t *> allocated, expected;
    ASSERT_NO_FATAL_FAILURE(check_heap(&allocated));
    for (auto &entry : live)
      expected.insert(header_of(entry.first));
    ASSERT_EQ(allocated, expected);
  }
  // Guards against a run in which most requests fail and the checks above prove little.
  EXPECT_GT(successes, 1000U);

  for (auto &entry : live)
    lumo_free(entry.first);
  for (region_t *r = lumo_mm_base; r; r = r->next)
    expect_whole(r);
}

// Many small blocks, one-cell ones among them, freed in random order: the
// ring stays exact after every step whether the block joins a neighbour
// or lands between blocks that are still held.
TEST_F(MmTest, SmallBlocksFreedInAnyOrderKeepTheRingExact) {
  add(0, 0x40000);
  std::mt19937 rng(777);
  std::vector<void *> held;
  for (int i = 0; i < 3000; i++) {
    // A request is at most 63 bytes, or 5 cells. 3000 of them need no more than 15000 of the
    // region's 16383 cells, so none may fail.
    void *p = lumo_malloc(rng() % 4 == 0 ? 0 : rng() % 64);
    ASSERT_NE(p, nullptr);
    held.push_back(p);
  }
  std::shuffle(held.begin(), held.end(), rng);
  while (!held.empty()) {
    // Every other block goes first, so that most land between held ones.
    for (size_t i = 0; i < held.size(); i += 2)
      lumo_free(held[i]);
    // The blocks at odd positions survive a round, which halves the number. A last single block is
    // at position 0 and is freed, so the loop ends.
    std::vector<void *> rest;
    for (size_t i = 1; i < held.size(); i += 2)
      rest.push_back(held[i]);
    held = rest;
    std::set<header_t *> allocated;
    ASSERT_NO_FATAL_FAILURE(check_heap(&allocated));
    ASSERT_EQ(allocated.size(), held.size());
  }
  expect_whole(lumo_mm_base);
}

// Freed memory holds the heap's search structure: a write into it after
// the free stops the system at the next free that passes there.
TEST_F(MmTest, WriteIntoFreedBlockStopsTheSystem) {
  add(0, 0x1000);
  // Small blocks come from the top down.
  void *top = lumo_malloc(64);
  void *middle = lumo_malloc(64);
  void *bottom = lumo_malloc(64);
  lumo_free(middle);
  // The write happens in the child. In the parent the freed block is still intact, which is why
  // the remaining frees after this succeed.
  EXPECT_FATAL(
      {
        std::memset(middle, 0x55, 8);
        lumo_free(top);
      },
      "free block index is broken at " + hex(header_of(middle)));
  lumo_free(top);
  lumo_free(bottom);
  expect_whole(lumo_mm_base);
}

// Feeding the heap from the fake firmware.  Conventional ranges are kept
// apart by gaps so that the firmware does not merge them; the 6-page map
// buffer comes from the top of the highest range that fits it.
constexpr uint64_t kPage = EFI_PAGE_SIZE;
constexpr uint64_t kBase = LUMO_HOST_MEMORY_BASE;

// The defaulted comparison lets whole vectors of ranges be compared and gives the tests their
// expected values in pages.
struct Range {
  uint64_t start, pages;
  bool operator==(const Range &) const = default;
};

lumo_host_memory_range conventional(uint64_t start, uint64_t pages) {
  return {EFI_CONVENTIONAL_MEMORY, start, pages, 0xf};
}

class MmInitTest : public ::testing::Test {
protected:
  void TearDown() override {
    // regions() has copied the ranges before the first page is freed. That matters because the
    // region headers are stored in those same pages.
    for (const Range &r : regions())
      lumo_efi_free_pages(r.start, (lumo_size_t)r.pages);
  }

  void boot(std::vector<lumo_host_memory_range> map) {
    config_.memory_map = std::move(map);
    lumo_host_firmware_reset(&config_);
  }

  // Feeds the heap; returns the console text when that stopped the run.
  static std::string feed() {
    // The capture has to be in place before the run starts, as the text it holds is read once the
    // run has been stopped. An empty result means that the set-up returned normally.
    OutputCapture capture;
    std::unique_ptr<lumo_host_end> end = lumo_host_run([] { lumo_efi_mm_init(); });
    return end ? "stopped: " + OutputCapture::text() : "";
  }

  // The heap's regions as page ranges, by address.
  static std::vector<Range> regions() {
    std::map<uint64_t, uint64_t> found;
    for (region_t *r = lumo_mm_base; r; r = r->next) {
      // A region header may lie behind skipped bytes, so these are subtracted to get the start of
      // the range and added again for its length.
      uint64_t start = (uintptr_t)r - r->pre_size;
      found[start] = (r->pre_size + 16 + r->size) / kPage;
    }
    std::vector<Range> out;
    for (auto &[start, pages] : found)
      out.push_back({start, pages});
    return out;
  }

  // A member, so the map stays alive for the whole test after boot has passed its address to the
  // firmware.
  lumo_host_firmware_config config_;

private:
  NoHeap own_heap_;
};

TEST_F(MmInitTest, QuarterOfPagesFromTopOfLargest) {
  uint64_t low = kBase + 0x100000, high = kBase + 0x800000;
  boot({conventional(low, 1000), conventional(high, 2006)});
  ASSERT_EQ(feed(), "");
  // The map buffer takes 6 of the 2006 pages, so 1000 + 2000 count and a quarter is 750. They come
  // from the top of the larger range, below the buffer.
  EXPECT_EQ(regions(), (std::vector<Range>{{high + (2000 - 750) * kPage, 750}}));
  // The total equals the heap's pages, so the map buffer has been given back.
  EXPECT_EQ(lumo_host_allocated_pages(), 750U);
}

TEST_F(MmInitTest, OnlyConventionalPagesBetween1MiBAndLastPageCount) {
  // Counted: 100 pages of the range crossing 1 MiB, 1000, 1896 of the
  // highest backed range once the map buffer is out, and 3 of the 4 pages
  // below 4 GiB; 2999 pages give a quota of 749.
  uint64_t high = kBase + 0x800000;
  // The second range starts at page 192 and 1 MiB is page 256, so 64 of its 164 pages lie below
  // and 100 count. The reserved range and the one above 4 GiB add nothing.
  boot({conventional(0x10000, 100),
        conventional(0xc0000, 164),
        conventional(kBase + 0x100000, 1000),
        conventional(high, 1902),
        {EFI_RESERVED_MEMORY_TYPE, kBase + 0x1000000, 5000, 0},
        conventional(0xffffc000, 4),
        conventional(0x200000000ULL, 5000)});
  ASSERT_EQ(feed(), "");
  EXPECT_EQ(regions(), (std::vector<Range>{{high + (1896 - 749) * kPage, 749}}));
  EXPECT_EQ(lumo_host_allocated_pages(), 749U);
}

TEST_F(MmInitTest, SmallMemoryGivesAtLeast256PagesLargestFirst) {
  // 650 pages count: 200, 250 and 200 (the highest loses 6 to the map).
  // After all 250, the rest comes from the earlier of the two 200s.
  uint64_t low = kBase + 0x100000, mid = kBase + 0x400000, high = kBase + 0x800000;
  boot({conventional(low, 200), conventional(mid, 250), conventional(high, 206)});
  ASSERT_EQ(feed(), "");
  // A quarter of 650 is 162, so the minimum of 256 applies. The middle range gives all its 250
  // pages and the top of the low one the other 6, from page 194 on.
  EXPECT_EQ(regions(), (std::vector<Range>{{low + 194 * kPage, 6}, {mid, 250}}));
  EXPECT_EQ(lumo_host_allocated_pages(), 256U);
  // The largest request the bigger region can meet: 16 bytes go to the region header and 16 to the
  // block header.
  void *p = lumo_malloc(250 * kPage - 32);
  EXPECT_NE(p, nullptr);
  lumo_free(p);
}

TEST_F(MmInitTest, LargeMapIsReadIntoBiggerBuffer) {
  // 300 reserved pages make the map larger than the first 12 KiB offer.
  std::vector<lumo_host_memory_range> map;
  // Using every second page keeps the entries from touching, so that they stay 300 separate
  // descriptors.
  for (uint64_t i = 0; i < 300; i++)
    map.push_back({EFI_RESERVED_MEMORY_TYPE, kBase + 2 * i * kPage, 1, 0});
  uint64_t start = kBase + 0x1000000;
  map.push_back(conventional(start, 4006));
  boot(map);
  ASSERT_EQ(feed(), "");

  // The second buffer takes 2 * ceil((302 + 32) * 48 / 4096) = 8 pages.
  EXPECT_EQ(regions(), (std::vector<Range>{{start + (3998 - 999) * kPage, 999}}));
  EXPECT_EQ(lumo_host_allocated_pages(), 999U);
}

TEST_F(MmInitTest, ShortagesStopTheSystem) {
  // After the map buffer 200 pages are left, fewer than the minimum of 256.
  boot({conventional(kBase + 0x100000, 206)});
  EXPECT_EQ(feed(), "stopped: too little memory\nAborted.");
  // With no conventional memory at all, even the buffer for the map cannot be had, so the run
  // stops earlier and with another message.
  boot({{EFI_RESERVED_MEMORY_TYPE, kBase, 1000, 0}});
  EXPECT_EQ(feed(), "stopped: cannot allocate memory\nAborted.");
}

} // namespace
