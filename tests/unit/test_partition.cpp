// Partition maps on images made by sgdisk, sfdisk, fdisk and xorriso:
// walking order, numbers, names, resolving partition paths, and reads
// through a partition.
#include <gtest/gtest.h>
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/partition.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/disk_fixtures.h"
#include "support/env_scope.h"
#include "support/mem_disk.h"
#include "support/output_capture.h"
#include "support/partition_walk.h"
#include "support/partmaps.h"

namespace {

using Names = std::vector<std::string>;

// The whole setting lives in the members, built afresh for each test in the order env, driver,
// maps and destroyed in reverse, so the maps go before the disks.
class PartitionTest : public ::testing::Test {
protected:
  // The fixture image as disk hd0.
  MemDisk &image(const std::string &file, int log_sector_size = 9) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and so fits only void
    // functions; a missing fixture fails the test without stopping it here. The sector size is a
    // power of two: 9 gives 512 bytes, 12 gives 4096.
    std::string path = lumo_disk_fixture(file);
    EXPECT_FALSE(path.empty()) << "making the fixture images failed";
    return driver.add_file("hd0", path, log_sector_size);
  }

  std::vector<FoundPartition> walk(const char *name = "hd0") {
    lumo_disk *disk = lumo_disk_open(name);
    EXPECT_NE(disk, nullptr) << lumo_errmsg;
    if (!disk)
      return {};
    auto found = walk_partitions(disk);
    lumo_disk_close(disk);
    return found;
  }

  // The absolute start and the length of a resolved device name.
  bool resolve(const std::string &name, uint64_t *start, uint64_t *len) {
    // An earlier name may have failed to resolve and left its error set, so it is cleared before
    // the next one is opened.
    lumo_errno = LUMO_ERR_NONE;
    lumo_disk *disk = lumo_disk_open(name.c_str());
    if (!disk)
      return false;
    *start = lumo_partition_get_start(disk->partition);
    *len = lumo_disk_native_sectors(disk);
    // Start and length are taken before this point because the partition is reached through the
    // open disk.
    lumo_disk_close(disk);
    return true;
  }

  struct Resolution {
    const char *name;
    uint64_t start, len; // len 0: the name does not resolve
  };

  void expect_resolutions(std::initializer_list<Resolution> cases) {
    for (const Resolution &c : cases) {
      uint64_t start = 0, len = 0;
      bool ok = resolve(c.name, &start, &len);
      // A length of 0 marks a name that must fail, and each such failure must give the same
      // message, whether the map, the number or the nesting is wrong.
      if (c.len == 0) {
        EXPECT_FALSE(ok) << c.name;
        EXPECT_STREQ(lumo_errmsg, "no such partition") << c.name;
        continue;
      }
      EXPECT_TRUE(ok) << c.name << ": " << lumo_errmsg;
      EXPECT_EQ(start, c.start) << c.name;
      EXPECT_EQ(len, c.len) << c.name;
    }
  }

  EnvScope env;
  MemDiskDriver driver;
  PartMaps maps;
};

TEST_F(PartitionTest, MapsAreAskedNewestFirst) {
  ASSERT_NE(lumo_partition_map_list, nullptr);
  EXPECT_STREQ(lumo_partition_map_list->name, "gpt");
  ASSERT_NE(lumo_partition_map_list->next, nullptr);
  EXPECT_STREQ(lumo_partition_map_list->next->name, "msdos");
  EXPECT_EQ(lumo_partition_map_list->next->next, nullptr);
  EXPECT_EQ(lumo_partition_map_list->iterate, lumo_gpt_partition_map_iterate);
  EXPECT_EQ(lumo_partition_map_list->next->iterate, lumo_partition_msdos_iterate);
}

TEST_F(PartitionTest, GptWalkFollowsEntriesAndNestsRightAfterTheParent) {
  image("gpt.img");
  auto found = walk();
  // Numbers come from the slot and not from a running count: entry 3 is empty, so gpt4 follows the
  // partitions nested in gpt2.
  EXPECT_EQ(names_of(found),
            (Names{"gpt1", "gpt2", "gpt2,msdos1", "gpt2,msdos2", "gpt4"}));
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0].start, 2048u);
  EXPECT_EQ(found[0].len, 2048u);
  EXPECT_EQ(found[1].start, 4096u);
  EXPECT_EQ(found[1].len, 4096u);
  // Starts are absolute even for nested partitions: 64 sectors into a parent that begins at 4096.
  EXPECT_EQ(found[2].start, 4096u + 64);
  EXPECT_EQ(found[2].len, 512u);
  EXPECT_EQ(found[3].start, 4096u + 1024);
  EXPECT_EQ(found[4].start, 8192u);
  // GPT entries: the table sector and the byte offset within it.
  EXPECT_EQ(found[1].offset, 2u);
  // Entries are 128 bytes, so four fit in sector 2: entry 1 lies at byte 128 and entry 3 at byte
  // 384.
  EXPECT_EQ(found[1].index, 128);
  EXPECT_EQ(found[4].index, 384);
  // MBR entries: the table sector and the slot.
  EXPECT_EQ(found[3].offset, 0u);
  // The offset is 0 and not 4096 because a nested table's sector counts from the start of its
  // parent; index 1 is the second slot.
  EXPECT_EQ(found[3].index, 1);
}

TEST_F(PartitionTest, GptPathsResolve) {
  image("gpt.img");
  // A bare number, decimal or hex, does without the map's name, and a letter after the digits is
  // ignored. The failing names are the empty slot 3, number 0 (names count from 1), a map name
  // without a number or in the wrong case, an msdos name on the outer GPT disk, an empty part, and
  // a GPT name inside gpt2, whose table is an MBR.
  expect_resolutions({
      {"hd0,gpt1", 2048, 2048},
      {"hd0,2", 4096, 4096},
      {"hd0,0x2", 4096, 4096},
      {"hd0,gpt1x", 2048, 2048},
      {"hd0,gpt2,msdos1", 4096 + 64, 512},
      {"hd0,gpt2,2", 4096 + 1024, 512},
      {"hd0,gpt4", 8192, 2048},
      {"hd0,gpt3", 0, 0},
      {"hd0,gpt0", 0, 0},
      {"hd0,gpt", 0, 0},
      {"hd0,GPT1", 0, 0},
      {"hd0,msdos1", 0, 0},
      {"hd0,", 0, 0},
      {"hd0,gpt2,gpt1", 0, 0},
  });
}

TEST_F(PartitionTest, ResolvedPartitionsChainToTheirParents) {
  image("gpt.img");
  lumo_disk *disk = lumo_disk_open("hd0,gpt2,msdos1");
  ASSERT_NE(disk, nullptr);
  const lumo_partition *inner = disk->partition;
  ASSERT_NE(inner, nullptr);
  EXPECT_STREQ(inner->partmap->name, "msdos");
  EXPECT_EQ(inner->msdostype, 0x83);
  ASSERT_NE(inner->parent, nullptr);
  EXPECT_STREQ(inner->parent->partmap->name, "gpt");
  // The stored number counts from 0, so the partition named gpt2 has number 1.
  EXPECT_EQ(inner->parent->number, 1);
  EXPECT_EQ(inner->parent->parent, nullptr);
  char *name = lumo_partition_get_name(inner);
  EXPECT_STREQ(name, "gpt2,msdos1");
  // The name is a heap string that the caller frees, also when it is the empty name given for a
  // null partition.
  lumo_free(name);
  lumo_disk_close(disk);

  name = lumo_partition_get_name(nullptr);
  EXPECT_STREQ(name, "");
  lumo_free(name);
}

TEST_F(PartitionTest, ReadsThroughAPartitionAreRelativeAndBounded) {
  MemDisk &d = image("gpt.img");
  lumo_disk *disk = lumo_disk_open("hd0,gpt2,msdos2");
  ASSERT_NE(disk, nullptr);
  std::vector<uint8_t> buf(1024);
  ASSERT_EQ(lumo_disk_read(disk, 0, 0, 1024, buf.data()), LUMO_ERR_NONE);
  EXPECT_EQ(0, std::memcmp(buf.data(), d.bytes.data() + (4096 + 1024) * 512, 1024));
  // The partition is 512 sectors long. Two sectors from 511 would run into sector 512 and are
  // refused, while sector 511 alone, the last one, can be read.
  EXPECT_EQ(lumo_disk_read(disk, 511, 0, 1024, buf.data()), LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "attempt to read or write outside of partition");
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_disk_read(disk, 511, 0, 512, buf.data()), LUMO_ERR_NONE);
  lumo_disk_close(disk);
}

TEST_F(PartitionTest, MbrLogicalPartitionsAreNumberedFromFive) {
  image("mbr.img");
  auto found = walk();
  // The extended partition itself is not reported, and the first logical partition is 5 even
  // though only one primary is listed.
  EXPECT_EQ(names_of(found), (Names{"msdos1", "msdos5", "msdos6"}));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[1].start, 6144u);
  EXPECT_EQ(found[1].len, 2048u);
  // The offset is the sector of the extended table holding the entry: 4096 here, with the
  // partition 2048 sectors further on at 6144.
  EXPECT_EQ(found[1].offset, 4096u);
  EXPECT_EQ(found[1].index, 0);
  EXPECT_EQ(found[2].start, 10240u);
  EXPECT_EQ(found[2].offset, 8192u);
  expect_resolutions({
      {"hd0,msdos1", 2048, 2048},
      {"hd0,msdos5", 6144, 2048},
      {"hd0,6", 10240, 1024},
      {"hd0,msdos2", 0, 0},
      {"hd0,msdos3", 0, 0},
      {"hd0,msdos9", 0, 0},
      {"hd0,gpt1", 0, 0},
  });
}

TEST_F(PartitionTest, HybridIsoKeepsItsWholeImagePartition) {
  image("hybrid.iso");
  auto found = walk();
  EXPECT_EQ(names_of(found), (Names{"msdos1", "msdos2"}));
  ASSERT_EQ(found.size(), 2u);
  // The first partition starts at 0 and so contains the table that describes it; the walk still
  // lists it once, with nothing nested inside.
  EXPECT_EQ(found[0].start, 0u);
  EXPECT_EQ(found[1].len, 2048u);
  // The expected start is taken from the walk, so this checks that walking and resolving agree.
  expect_resolutions({{"hd0,2", found[1].start, 2048}});
}

TEST_F(PartitionTest, GptOnFourKilobyteSectors) {
  image("gpt4k.img", 12);
  auto found = walk();
  EXPECT_EQ(names_of(found), (Names{"gpt1", "gpt2"}));
  ASSERT_EQ(found.size(), 2u);
  // Starts and lengths are in 512-byte sectors whatever the disk's own sector size: native sector
  // 256 becomes 256 * 8 = 2048.
  EXPECT_EQ(found[0].start, 256u * 8);
  EXPECT_EQ(found[0].len, 256u * 8);
  EXPECT_EQ(found[1].start, 512u * 8);
  EXPECT_EQ(found[1].len, 512u * 8);
  EXPECT_EQ(found[1].offset, 2u * 8) << "the entry array in 512-byte units";
  expect_resolutions({{"hd0,gpt2", 4096, 4096}});
}

TEST_F(PartitionTest, WalkStopsWhenTheHookAsks) {
  image("gpt.img");
  lumo_disk *disk = lumo_disk_open("hd0");
  ASSERT_NE(disk, nullptr);
  int calls = 0;
  // The hook is a plain function pointer, so the lambda captures nothing and counts through data.
  // Its nonzero return ends the walk and becomes the result of lumo_partition_iterate.
  auto stop_at_nested = [](lumo_disk_t, const lumo_partition *part, void *data) {
    ++*static_cast<int *>(data);
    return part->parent ? 1 : 0;
  };
  EXPECT_EQ(lumo_partition_iterate(disk, stop_at_nested, &calls), 1);
  EXPECT_EQ(calls, 3) << "gpt1, gpt2, gpt2,msdos1";
  EXPECT_EQ(disk->partition, nullptr) << "the restriction is restored";
  lumo_disk_close(disk);
}

TEST_F(PartitionTest, DebugLinesOfTheMaps) {
  image("gpt.img");
  lumo_env_set("debug", "gpt");
  OutputCapture out;
  walk();
  const std::string &text = out.text();
  EXPECT_NE(text.find("partmap/guidslice.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find("Read a valid GPT header\n"), std::string::npos);
  // The debug line counts entries from 0, so entry 3 is the partition named gpt4.
  EXPECT_NE(text.find("GPT entry 3: start=8192, length=2048\n"), std::string::npos)
      << text;
}

} // namespace
