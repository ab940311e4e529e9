// The sector cache: slot hash, replacement, locks and invalidation.
#include <gtest/gtest.h>
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/mm.h>

#include <vector>

#include "support/no_heap.h"

namespace {

// Exercises the global table of cached disk blocks through its store, fetch, unlock and invalidate
// calls. A store copies a block into the slot chosen by hashing device, disk and block number; a
// fetch finds it only if all three match and then holds a lock until the unlock. The table
// outlives each test, so the fixture empties it before and after. The last tests starve the
// allocator to see how the cache gives way.
class DiskCacheTest : public ::testing::Test {
protected:
  void SetUp() override { lumo_disk_cache_invalidate_all(); }
  void TearDown() override {
    // Invalidating skips locked slots, so a lock left by a test that stopped early would carry its
    // block into the next one. The locks are cleared first.
    for (lumo_disk_cache &slot : lumo_disk_cache_table)
      slot.lock = 0;
    lumo_disk_cache_invalidate_all();
    lumo_errno = LUMO_ERR_NONE;
  }

  std::vector<char> block(char value) {
    return std::vector<char>(LUMO_DISK_CACHE_SIZE, value);
  }
};

struct IndexCase {
  uint32_t dev, disk;
  uint64_t sector;
  unsigned index;
};

TEST_F(DiskCacheTest, SlotIndexWrapsAt32BitsBeforeTheModulo) {
  // The last case is block 2^34, whose low 32 bits are zero. The sector therefore adds nothing,
  // and 514 comes from the device number alone.
  for (const IndexCase &c :
       {IndexCase{3, 0, 0, 521}, IndexCase{3, 1, 64, 368},
        IndexCase{0x7e57, 2, 64000, 748},
        IndexCase{0xffffffff, 0xffffffff, (0x100000005ULL) * 64, 774},
        IndexCase{1, 0, 1ULL << 40, 514}})
    EXPECT_EQ(lumo_disk_cache_get_index(c.dev, c.disk, c.sector), c.index)
        << c.dev << " " << c.disk << " " << c.sector;
}

TEST_F(DiskCacheTest, StoreFetchAndUnlock) {
  auto data = block(7);
  lumo_disk_cache_store(3, 1, 64, data.data());
  // 368 is the index computed for this device, disk and sector in the test above.
  lumo_disk_cache &slot = lumo_disk_cache_table[368];
  EXPECT_EQ(slot.dev_id, 3u);
  EXPECT_EQ(slot.disk_id, 1u);
  EXPECT_EQ(slot.sector, 64u);
  EXPECT_EQ(slot.lock, 0);

  char *hit = lumo_disk_cache_fetch(3, 1, 64);
  ASSERT_NE(hit, nullptr);
  EXPECT_NE(hit, data.data()) << "the slot owns a copy";
  EXPECT_EQ(hit[LUMO_DISK_CACHE_SIZE - 1], 7);
  EXPECT_EQ(slot.lock, 1);
  lumo_disk_cache_unlock(3, 1, 64);
  EXPECT_EQ(slot.lock, 0);

  // One key differs in each call: disk, device, then sector. A miss takes no lock, so no unlock
  // follows.
  EXPECT_EQ(lumo_disk_cache_fetch(3, 2, 64), nullptr);
  EXPECT_EQ(lumo_disk_cache_fetch(4, 1, 64), nullptr);
  EXPECT_EQ(lumo_disk_cache_fetch(3, 1, 128), nullptr);
}

TEST_F(DiskCacheTest, ABlockOfTheSameSlotReplacesTheOld) {
  // 1021 blocks further on, the same slot.
  uint64_t other = 64ULL * (1021 + 1);
  ASSERT_EQ(lumo_disk_cache_get_index(3, 1, 64), lumo_disk_cache_get_index(3, 1, other));
  lumo_disk_cache_store(3, 1, 64, block(1).data());
  lumo_disk_cache_store(3, 1, other, block(2).data());
  EXPECT_EQ(lumo_disk_cache_fetch(3, 1, 64), nullptr);
  char *hit = lumo_disk_cache_fetch(3, 1, other);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit[0], 2);
  lumo_disk_cache_unlock(3, 1, other);
}

TEST_F(DiskCacheTest, InvalidateDropsOnlyTheBlockHoldingTheSector) {
  lumo_disk_cache_store(3, 1, 64, block(1).data());
  lumo_disk_cache_store(3, 1, 128, block(1).data());
  lumo_disk_cache_invalidate(3, 2, 100);
  // Sector 100 lies in the block of sectors 64 to 127, so this drops the block stored at 64. The
  // call before it names another disk and must not.
  lumo_disk_cache_invalidate(3, 1, 100);
  EXPECT_EQ(lumo_disk_cache_fetch(3, 1, 64), nullptr);
  EXPECT_NE(lumo_disk_cache_fetch(3, 1, 128), nullptr);
  lumo_disk_cache_unlock(3, 1, 128);
}

TEST_F(DiskCacheTest, InvalidateAllSparesLockedSlots) {
  lumo_disk_cache_store(3, 1, 64, block(1).data());
  lumo_disk_cache_store(3, 1, 128, block(1).data());
  // The fetch is not unlocked yet, which is what protects this slot from the next call.
  ASSERT_NE(lumo_disk_cache_fetch(3, 1, 128), nullptr);
  lumo_disk_cache_invalidate_all();
  EXPECT_EQ(lumo_disk_cache_fetch(3, 1, 64), nullptr);
  EXPECT_NE(lumo_disk_cache_fetch(3, 1, 128), nullptr);
  lumo_disk_cache_unlock(3, 1, 128);
}

TEST_F(DiskCacheTest, FailedStoreLeavesTheSlotEmpty) {
  {
    NoHeap no_heap;
    lumo_disk_cache_store(3, 1, 64, block(2).data());
  }
  // A store returns nothing, so lumo_errno alone tells that the copy could not be allocated.
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(lumo_disk_cache_fetch(3, 1, 64), nullptr);
  EXPECT_EQ(lumo_disk_cache_table[368].lock, 0);
}

// Room for three blocks at most: after two stores, a request for two blocks can't be met until the
// cache lets go.
alignas(16) unsigned char arena[3 * LUMO_DISK_CACHE_SIZE];

TEST_F(DiskCacheTest, TheAllocatorEmptiesTheCacheBeforeGivingUp) {
  ASSERT_EQ(lumo_mm_release_hook, lumo_disk_cache_invalidate_all)
      << "installed statically by the disk layer";
  auto data = block(1);
  NoHeap no_heap;
  // Set again once NoHeap is in force, so that the allocation below surely finds the hook.
  lumo_mm_release_hook = lumo_disk_cache_invalidate_all;
  lumo_mm_add_region(uintptr_t(arena), sizeof(arena));
  lumo_disk_cache_store(3, 1, 64, data.data());
  lumo_disk_cache_store(3, 1, 128, data.data());
  ASSERT_NE(lumo_disk_cache_table[368].data, nullptr);

  void *big = lumo_malloc(2 * LUMO_DISK_CACHE_SIZE);
  EXPECT_NE(big, nullptr);
  EXPECT_EQ(lumo_disk_cache_fetch(3, 1, 64), nullptr);
  EXPECT_EQ(lumo_disk_cache_fetch(3, 1, 128), nullptr);
  lumo_free(big);
}

} // namespace
