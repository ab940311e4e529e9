// Damaged and hostile partition tables: map errors, extended-chain loops,
// GPT checksums and the backup table, GPT entry sizes and counts,
// partitions beyond their parent or the disk, and nesting depth.
#include <gtest/gtest.h>
#include <lumo/crc32.h>
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/misc.h>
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
using Call = MemDisk::Call;

// Table fields are stored low byte first whatever the host's own order: 0xaa55 becomes the bytes
// 55 aa.
void put_u16(std::vector<uint8_t> &d, size_t at, uint16_t v) {
  d[at] = uint8_t(v);
  d[at + 1] = uint8_t(v >> 8);
}

void put_u32(std::vector<uint8_t> &d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++)
    d[at + i] = uint8_t(v >> (8 * i));
}

// Fills one 16-byte slot of the partition table that begins at byte 446 of the given sector, so it
// serves the first sector and the tables of an extended chain alike. Slot 1 of sector 0 lies at
// 446 + 16 = 462. Each call also writes the signature at byte 510, which makes the sector count as
// a table. The start is stored as given; what it is relative to is up to the caller.
void mbr_entry(std::vector<uint8_t> &d, uint64_t sector, int slot, uint8_t type,
               uint32_t start, uint32_t len, uint8_t flag = 0) {
  size_t at = sector * 512 + 446 + 16 * slot;
  d[at] = flag;
  d[at + 4] = type;
  put_u32(d, at + 8, start);
  put_u32(d, at + 12, len);
  put_u16(d, sector * 512 + 510, 0xaa55);
}

// Each byte is widened to uint32_t before the shift, since a plain uint8_t would be promoted to a
// signed int and the top byte could reach its sign bit.
uint32_t get_u32(const std::vector<uint8_t> &d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
         uint32_t(d[at + 3]) << 24;
}

// A GPT header's checksum made good again after a change, over its
// HeaderSize bytes with the field zeroed.
void reseal_header(std::vector<uint8_t> &d, size_t header) {
  // The checksum is defined with its own field at zero, so the old value has to go first. The
  // length is read from the header itself: after a test sets HeaderSize to 513, the sum covers 513
  // bytes and is right for that size.
  put_u32(d, header + 16, 0);
  put_u32(d, header + 16, lumo::crc32(&d[header], get_u32(d, header + 12)));
}

// Returns 0 each time so that the map is never stopped early and the count covers all it reports.
int count_hook(lumo_disk_t, const lumo_partition *, void *data) {
  ++*static_cast<int *>(data);
  return 0;
}

class PartitionFaultTest : public ::testing::Test {
protected:
  MemDisk &image(const std::string &file) {
    std::string path = lumo_disk_fixture(file);
    EXPECT_FALSE(path.empty()) << "making the fixture images failed";
    return driver.add_file("hd0", path);
  }

  // Runs one map alone on the named device; the error it ends with.
  lumo_err_t run_map(lumo_err_t (*iterate)(lumo_disk_t, lumo_partition_iterate_hook_t,
                                           void *),
                     const char *name = "hd0", int *count = nullptr) {
    lumo_errno = LUMO_ERR_NONE;
    lumo_disk *disk = lumo_disk_open(name);
    EXPECT_NE(disk, nullptr) << lumo_errmsg;
    if (!disk)
      return LUMO_ERR_NONE;
    int calls = 0;
    // The map is called directly, so its own error comes back; a walk over all maps clears such
    // errors, as walk() below checks.
    lumo_err_t err = iterate(disk, count_hook, &calls);
    lumo_disk_close(disk);
    if (count)
      *count = calls;
    // The error was kept from before the close, and the count is passed on also when the map
    // failed, so a test can see how far it got.
    return err;
  }

  Names walk(const char *name = "hd0") {
    lumo_disk *disk = lumo_disk_open(name);
    EXPECT_NE(disk, nullptr) << lumo_errmsg;
    if (!disk)
      return {};
    Names names = names_of(walk_partitions(disk));
    // The error is not reset before the walk, so one left over from an earlier run_map must be
    // gone by now too. It is checked before the close, which is not what is being tested.
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE) << "a walk clears map errors";
    lumo_disk_close(disk);
    return names;
  }

  // Tells only whether the name resolves. The error is cleared on both sides, so neither an
  // earlier failure nor an expected one here reaches another check.
  bool opens(const char *name) {
    lumo_errno = LUMO_ERR_NONE;
    lumo_disk *disk = lumo_disk_open(name);
    if (disk)
      lumo_disk_close(disk);
    lumo_errno = LUMO_ERR_NONE;
    return disk != nullptr;
  }

  EnvScope env;
  MemDiskDriver driver;
  PartMaps maps;
};

// One damaged image: make edits a zeroed disk in place, gpt picks which of the two maps is run,
// and message is the exact error text expected.
struct MapErrorCase {
  const char *what;
  void (*make)(std::vector<uint8_t> &);
  bool gpt;
  const char *message;
};

TEST_F(PartitionFaultTest, MapsNameWhatIsWrongWithTheTable) {
  // Both maps look for the signature first, so a blank disk gives them the same error. A 0xee
  // entry, here even in the last slot, makes the msdos map leave the disk alone, while the GPT map
  // demands one before it looks for a header; with the entry present and sector 1 still zero, the
  // header is what is missing.
  const MapErrorCase cases[] = {
      {"blank", [](std::vector<uint8_t> &) {}, false, "no signature"},
      {"blank", [](std::vector<uint8_t> &) {}, true, "no signature"},
      {"boot flag", [](std::vector<uint8_t> &d) { mbr_entry(d, 0, 1, 0x83, 8, 8, 0x81); },
       false, "bad boot flag"},
      {"protective", [](std::vector<uint8_t> &d) { mbr_entry(d, 0, 3, 0xee, 1, 100); },
       false, "dummy mbr"},
      {"plain mbr", [](std::vector<uint8_t> &d) { mbr_entry(d, 0, 0, 0x83, 8, 8); }, true,
       "no GPT partition map found"},
      {"no header", [](std::vector<uint8_t> &d) { mbr_entry(d, 0, 0, 0xee, 1, 100); },
       true, "no valid GPT header"},
  };
  for (const MapErrorCase &c : cases) {
    std::vector<uint8_t> bytes(128 * 512);
    c.make(bytes);
    // The position in the array names the disk, d0, d1 and so on, so no case is answered from
    // another's table. This needs c to be a reference into cases and not a copy.
    std::string name = std::string("d") + std::to_string(&c - cases);
    driver.add(name, bytes);
    EXPECT_EQ(
        run_map(c.gpt ? lumo_gpt_partition_map_iterate : lumo_partition_msdos_iterate,
                name.c_str()),
        LUMO_ERR_BAD_PART_TABLE)
        << c.what;
    EXPECT_STREQ(lumo_errmsg, c.message) << c.what;
  }
}

TEST_F(PartitionFaultTest, ExtendedChainLoopEndsAfterThePartitionsSeen) {
  image("ebr_loop.img");
  int count = 0;
  EXPECT_EQ(run_map(lumo_partition_msdos_iterate, "hd0", &count),
            LUMO_ERR_BAD_PART_TABLE);
  EXPECT_STREQ(lumo_errmsg, "loop detected");
  // The partitions found before the loop is noticed have already been given to the hook, and the
  // walk keeps them although the map ends in an error.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(walk(), (Names{"msdos1", "msdos5", "msdos6"}));
}

TEST_F(PartitionFaultTest, LongExtendedLoopsAreFoundToo) {
  // A chain of 40 tables whose last links back to the tenth.
  std::vector<uint8_t> bytes(4096 * 512);
  // Links in the chain count from the start of the extended partition, 100: table i lies at 100 +
  // 10 * i, and the last one, at 490, links to 90, which is sector 190 or table 9, the tenth. The
  // data entries count from their own table instead.
  mbr_entry(bytes, 0, 0, 0x05, 100, 4000);
  for (uint32_t i = 0; i < 40; i++) {
    mbr_entry(bytes, 100 + 10 * i, 0, 0x83, 1, 1);
    mbr_entry(bytes, 100 + 10 * i, 1, 0x05, i == 39 ? 90 : 10 * (i + 1), 10);
  }
  MemDisk &d = driver.add("hd0", bytes);
  int count = 0;
  EXPECT_EQ(run_map(lumo_partition_msdos_iterate, "hd0", &count),
            LUMO_ERR_BAD_PART_TABLE);
  EXPECT_STREQ(lumo_errmsg, "loop detected");
  // Every table is reported at least once. The loop itself is 31 tables long and may be gone round
  // again before it is noticed, so the count has only an upper bound, as does the number of reads.
  EXPECT_GE(count, 40);
  EXPECT_LT(count, 200);
  EXPECT_LT(d.reads.size(), 200u);
}

TEST_F(PartitionFaultTest, EmbeddingNeedsTheEmbeddingType) {
  image("mbr.img");
  // Opening hd0,msdos1 makes the map look for a table inside that partition; its type does not
  // allow one, so the map refuses before any nested table counts.
  EXPECT_EQ(run_map(lumo_partition_msdos_iterate, "hd0,msdos1"), LUMO_ERR_BAD_PART_TABLE);
  EXPECT_STREQ(lumo_errmsg, "no embedding supported");
}

TEST_F(PartitionFaultTest, GptEntrySizeMustHoldWholeEntries) {
  MemDisk &d = image("gpt_entry0.img");
  EXPECT_EQ(run_map(lumo_gpt_partition_map_iterate), LUMO_ERR_BAD_PART_TABLE);
  EXPECT_STREQ(lumo_errmsg, "invalid GPT entry size");
  EXPECT_TRUE(walk().empty());
  EXPECT_FALSE(opens("hd0,gpt1"));

  for (uint32_t size : {100u, 132u}) {
    // Byte 84 of the header in sector 1 is the entry size. 100 cannot hold a 128-byte entry, and
    // 132 can but is not a multiple of it.
    put_u32(d.bytes, 512 + 84, size);
    // The bytes are changed behind the disk layer's back, so cached sectors have to be dropped or
    // the map could still see the old header.
    lumo_disk_cache_invalidate_all();
    EXPECT_EQ(run_map(lumo_gpt_partition_map_iterate), LUMO_ERR_BAD_PART_TABLE) << size;
    EXPECT_STREQ(lumo_errmsg, "invalid GPT entry size");
  }
}

TEST_F(PartitionFaultTest, GptEntriesOf256BytesShareASector) {
  image("gpt_entry256.img");
  lumo_disk *disk = lumo_disk_open("hd0");
  ASSERT_NE(disk, nullptr);
  auto found = walk_partitions(disk);
  lumo_disk_close(disk);
  ASSERT_EQ(names_of(found),
            (Names{"gpt1", "gpt2", "gpt2,msdos1", "gpt2,msdos2", "gpt4"}));
  EXPECT_EQ(found[0].offset, 2u);
  EXPECT_EQ(found[0].index, 0);
  EXPECT_EQ(found[1].offset, 2u);
  EXPECT_EQ(found[1].index, 256);
  // Two 256-byte entries fill a sector, so entry 3 begins at byte 768 of the array: sector 2 + 1,
  // byte 256.
  EXPECT_EQ(found[4].offset, 3u);
  EXPECT_EQ(found[4].index, 256);
}

TEST_F(PartitionFaultTest, GptTableIsBounded) {
  MemDisk &d = image("gpt_huge.img");
  EXPECT_EQ(run_map(lumo_gpt_partition_map_iterate), LUMO_ERR_BAD_PART_TABLE);
  EXPECT_STREQ(lumo_errmsg, "GPT partition table too large");
  // The few reads show that the table is refused from its header, before its entries are gone
  // through.
  EXPECT_LT(d.reads.size(), 10u);
  EXPECT_TRUE(walk().empty());

  struct CountCase {
    uint32_t count, size;
    bool accepted;
  };
  // 1024 entries are the most; the table must also lie on the disk (8 MiB).
  for (const CountCase &c : {CountCase{1024, 128, true}, CountCase{1025, 128, false},
                             CountCase{128, 65536, false}, CountCase{64, 65536, true},
                             CountCase{0, 128, true}}) {
    put_u32(d.bytes, 512 + 80, c.count);
    put_u32(d.bytes, 512 + 84, c.size);
    lumo_disk_cache_invalidate_all();
    EXPECT_EQ(run_map(lumo_gpt_partition_map_iterate),
              c.accepted ? LUMO_ERR_NONE : LUMO_ERR_BAD_PART_TABLE)
        << c.count << " x " << c.size;
  }
}

TEST_F(PartitionFaultTest, PartitionsBeyondTheDiskAreSkipped) {
  image("gpt_past_end.img");
  lumo_env_set("debug", "partition");
  OutputCapture out;
  EXPECT_EQ(walk(), (Names{"gpt1", "gpt2", "gpt2,msdos1", "gpt2,msdos2"}));
  EXPECT_NE(out.text().find("partition gpt4 of (hd0) ends after the disk.\n"),
            std::string::npos)
      << out.text();
  // Entry 3 has to be caught although its end, taken as a wrapped sum, looks small; comparing only
  // that sum with the disk's size would let it through. The walk goes on to entry 4 after it.
  EXPECT_NE(out.text().find("partition gpt3 of (hd0) ends after the disk.\n"),
            std::string::npos)
      << "start + length wraps to 0 here";
  EXPECT_FALSE(opens("hd0,gpt3"));
  EXPECT_FALSE(opens("hd0,gpt4"));
  EXPECT_TRUE(opens("hd0,gpt2"));
}

TEST_F(PartitionFaultTest, MbrSlotsBeyondTheDiskAreSkipped) {
  image("mbr_past_end.img");
  // Only the two slots are dropped; the extended chain in the same table is still followed.
  EXPECT_EQ(walk(), (Names{"msdos5", "msdos6"}));
  EXPECT_FALSE(opens("hd0,msdos1"));
  EXPECT_FALSE(opens("hd0,msdos2"));
}

TEST_F(PartitionFaultTest, NestedPartitionsMustStayInsideTheirParent) {
  image("nested_gpt_wrap.img");
  lumo_env_set("debug", "partition");
  OutputCapture out;
  // The inner gpt2 is dropped while its sibling and the outer gpt4 stay. It is measured against
  // its parent and not against the disk, as the message shows.
  EXPECT_EQ(walk(), (Names{"gpt1", "gpt2", "gpt2,gpt1", "gpt4"}));
  EXPECT_NE(out.text().find("sub-partition gpt2 of (hd0,gpt2) ends after parent.\n"),
            std::string::npos)
      << out.text();
  EXPECT_TRUE(opens("hd0,gpt2,gpt1"));
  EXPECT_FALSE(opens("hd0,gpt2,gpt2"));
}

TEST_F(PartitionFaultTest, NestingIsCutAtEightLevels) {
  image("deep.img");
  Names names = walk();
  ASSERT_EQ(names.size(), size_t(LUMO_PARTITION_MAX_DEPTH));
  // Each level holds one partition, so every name is the one before with another msdos1 added.
  std::string expected = "msdos1";
  for (const std::string &name : names) {
    EXPECT_EQ(name, expected);
    expected += ",msdos1";
  }
  std::string eight = "hd0," + names.back();
  EXPECT_TRUE(opens(eight.c_str()));
  // The limit holds for opening by name as well: eight levels resolve, a ninth does not.
  EXPECT_FALSE(opens((eight + ",msdos1").c_str()));
}

TEST_F(PartitionFaultTest, APartitionAtStartZeroIsNotSearchedAgain) {
  std::vector<uint8_t> bytes(256 * 512);
  // The entry covers the disk from sector 0, so the table found inside it would be this same table
  // again. Without the special case the walk would list it at every level down to the depth limit.
  mbr_entry(bytes, 0, 0, 0x81, 0, 256);
  driver.add("hd0", bytes);
  EXPECT_EQ(walk(), (Names{"msdos1"}));
  // Asked by name it is searched: the table inside is the same table.
  EXPECT_TRUE(opens("hd0,msdos1,msdos1"));
}

TEST(Crc32, GivesTheStandardCheckValue) {
  static constexpr uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // Using it in static_assert also proves that the checksum can be computed at compile time.
  // Below, the same nine bytes in pieces of 4 and 5 must give the same value, and no bytes give 0.
  static_assert(lumo::crc32(check, sizeof check) == 0xCBF43926);
  uint32_t running = lumo::crc32_start;
  running = lumo::crc32_update(running, check, 4);
  running = lumo::crc32_update(running, check + 4, 5);
  EXPECT_EQ(lumo::crc32_finish(running), 0xCBF43926u);
  EXPECT_EQ(lumo::crc32(check, 0), 0u);
}

// gpt.img as sgdisk made it (entries 1, 2 and 4 at 2048, 4096 and 8192,
// backup header in the last sector), damaged in memory.  A table that
// fails its checks gives way to the backup (with a debug line); when both
// fail, the primary is read as it is, with one warning however often the
// disk is walked.
TEST_F(PartitionFaultTest, DamagedGptFallsBackToTheBackup) {
  // Which table the walk should end up using; PrimaryAnyway is the primary read in spite of its
  // failed checks.
  enum Read { Primary, Backup, PrimaryAnyway };
  // Byte offsets in 512-byte sectors: the header in sector 1, the array from sector 2, and the
  // start field at byte 32 of the first entry. Being constants, they can be used in the lambdas
  // without a capture, which lets those convert to plain function pointers.
  const size_t header = 512, array = 1024, first_lba = array + 32;
  const struct {
    const char *what;
    void (*damage)(std::vector<uint8_t> &);
    Read read;
  } cases[] = {
      {"sound", [](std::vector<uint8_t> &) {}, Primary},
      {"backup array", [](std::vector<uint8_t> &d) { d[d.size() - 33 * 512 + 56]++; },
       Primary},
      {"primary header", [](std::vector<uint8_t> &d) { put_u32(d, header + 80, 1); },
       Backup},
      {"primary array", [](std::vector<uint8_t> &d) { put_u32(d, first_lba, 2049); },
       Backup},
      {"primary header size beyond its sector",
       [](std::vector<uint8_t> &d) {
         put_u32(d, header + 12, 513);
         // With the checksum made good again, the size is the only thing wrong, so the fallback
         // must come from the size check.
         reseal_header(d, header);
       },
       Backup},
      {"primary header size below 92",
       [](std::vector<uint8_t> &d) {
         put_u32(d, header + 12, 91);
         reseal_header(d, header);
       },
       Backup},
      {"primary not at its own LBA",
       [](std::vector<uint8_t> &d) {
         // Byte 24 holds the header's own sector, which is 1; with 2 there, the header claims to
         // be somewhere else.
         d[header + 24] = 2;
         reseal_header(d, header);
       },
       Backup},
      {"primary header wiped",
       [](std::vector<uint8_t> &d) { std::fill(&d[header], &d[header + 512], 0); },
       Backup},
      {"primary array and backup header",
       [](std::vector<uint8_t> &d) {
         put_u32(d, first_lba, 2049);
         // The last sector is the backup header. Changing one byte without resealing breaks its
         // checksum.
         d[d.size() - 512 + 8]++;
       },
       PrimaryAnyway},
      {"primary array and backup array",
       [](std::vector<uint8_t> &d) {
         put_u32(d, first_lba, 2049);
         // The backup array takes the 32 sectors before the backup header, hence 33 from the end.
         // Byte 56 lies in the first entry's name, so only the checksum can notice the change.
         d[d.size() - 33 * 512 + 56]++;
       },
       PrimaryAnyway},
  };
  const Names all = {"gpt1", "gpt2", "gpt2,msdos1", "gpt2,msdos2", "gpt4"};
  lumo_env_set("debug", "gpt");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A disk of its own each: the warning is given once a disk.
    const std::string name = "hd" + std::to_string(&c - cases);
    MemDisk &d = driver.add_file(name, lumo_disk_fixture("gpt.img"));
    c.damage(d.bytes);
    OutputCapture out;
    lumo_disk *disk = lumo_disk_open(name.c_str());
    ASSERT_NE(disk, nullptr);
    auto found = walk_partitions(disk);
    // The second walk is there for the warning, which must not be repeated.
    walk_partitions(disk);
    lumo_disk_close(disk);
    ASSERT_EQ(names_of(found), all);
    // The damaged start of 2049 shows which table was read: it appears only when the primary is
    // used anyway, while a backup gives 2048.
    EXPECT_EQ(found[0].start, c.read == PrimaryAnyway ? 2049u : 2048u);
    const std::string text = out.text();
    const std::string fallback =
        c.what == std::string("primary header wiped")
            ? "No primary GPT header, reading the backup\n"
            : "Primary GPT header or entries damaged, reading the backup\n";
    // Compares both ways, so the line must also be absent when the primary is used, whether sound
    // or damaged.
    EXPECT_EQ(text.find(fallback) != std::string::npos, c.read == Backup) << text;
    const std::string warning =
        "warning: no GPT header of " + name + " passes its checks; reading the primary\n";
    const size_t at = text.find(warning);
    EXPECT_EQ(at != std::string::npos, c.read == PrimaryAnyway) << text;
    if (at != std::string::npos) {
      EXPECT_EQ(text.find(warning, at + 1), std::string::npos) << "warned once";
    }
  }
}

// The same on 4096-byte sectors (gpt4k.img, made by fdisk): the checks
// cover HeaderSize and the array in native sectors, and the backup is found
// in the last native sector, also when no primary header is left to tell
// the sector size.
TEST_F(PartitionFaultTest, DamagedGptOnFourKilobyteSectors) {
  const struct {
    const char *what;
    // The first entry's start lies at byte 32 of native sector 2, so zeroing 8 bytes at 2 * 4096 +
    // 32 damages just that field. A length of 0 changes nothing.
    size_t at, len; // bytes zeroed
    const char *debug;
  } cases[] = {
      {"sound", 0, 0, nullptr},
      {"primary array", 2 * 4096 + 32, 8,
       "Primary GPT header or entries damaged, reading the backup\n"},
      {"primary header wiped", 4096, 4096, "No primary GPT header, reading the backup\n"},
  };
  lumo_env_set("debug", "gpt");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "hd" + std::to_string(&c - cases);
    MemDisk &d = driver.add_file(name, lumo_disk_fixture("gpt4k.img"), 12);
    std::fill(d.bytes.begin() + long(c.at), d.bytes.begin() + long(c.at + c.len), 0);
    OutputCapture out;
    lumo_disk *disk = lumo_disk_open(name.c_str());
    ASSERT_NE(disk, nullptr);
    auto found = walk_partitions(disk);
    lumo_disk_close(disk);
    ASSERT_EQ(names_of(found), (Names{"gpt1", "gpt2"}));
    // The original start can only come from an undamaged array, so in the damaged cases it proves
    // that the backup was read: native sector 256 is 2048 in 512-byte units.
    EXPECT_EQ(found[0].start, 256u * 8);
    EXPECT_EQ(out.text().find("warning"), std::string::npos) << out.text();
    if (c.debug)
      EXPECT_NE(out.text().find(c.debug), std::string::npos) << out.text();
    else
      EXPECT_EQ(out.text().find("backup"), std::string::npos) << out.text();
  }
}

} // namespace
