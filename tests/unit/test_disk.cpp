// Opening disks by name, sector sizes, reads through the cache and their
// edge cases, against the memory disk driver.
#include <gtest/gtest.h>
#include <lumo/disk.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/time.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "support/env_scope.h"
#include "support/mem_disk.h"
#include "support/no_heap.h"
#include "support/output_capture.h"

namespace {

using Call = MemDisk::Call;
// One cache block in bytes. The expected driver calls below count it as 64 sectors of 512 bytes,
// so 3 * BLOCK shows up as 192 sectors.
constexpr uint32_t BLOCK = LUMO_DISK_CACHE_SIZE;

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // The i * 7 part alone would give the same bytes in each sector, since 512 * 7 is a multiple of
  // 256. The sector term sets them apart: sector 0 begins with 1 and sector 1 with 4, so data
  // taken from a neighbouring sector fails the comparison.
  for (size_t i = 0; i < size; i++)
    bytes[i] = uint8_t(i * 7 + i / 512 * 3 + 1);
  return bytes;
}

// What the read hook was told about one piece of a read. The sector is in 512-byte units and the
// offset lies within it, so byte 1000 of a disk is reported as sector 1, offset 488.
struct HookCall {
  uint64_t sector;
  unsigned offset, length;
  bool operator==(const HookCall &) const = default;
};

// The hook is a plain function pointer and can't reach the fixture; data carries the address of
// the fixture's hooks vector, set in open().
void record_hook(lumo_disk_addr_t sector, unsigned offset, unsigned length, void *data) {
  static_cast<std::vector<HookCall> *>(data)->push_back({sector, offset, length});
}

class DiskTest : public ::testing::Test {
protected:
  // For disks that should open. EXPECT is used because ASSERT can't return from a function with a
  // result, so callers check for null themselves. Tests of failing opens call lumo_disk_open
  // directly and record no hook calls.
  lumo_disk *open(const char *name) {
    lumo_disk *disk = lumo_disk_open(name);
    EXPECT_NE(disk, nullptr) << lumo_errmsg;
    if (disk) {
      disk->read_hook = record_hook;
      disk->read_hook_data = &hooks;
    }
    return disk;
  }

  // Reads and checks the bytes against the disk's contents.
  void expect_read(lumo_disk *disk, const MemDisk &d, uint64_t sector, uint64_t offset,
                   uint32_t size) {
    std::vector<uint8_t> buf(size);
    // The ASSERT leaves only this helper, not the test that called it. It requires a result of
    // LUMO_ERR_NONE but doesn't look at lumo_errno, which may still hold an older error.
    ASSERT_EQ(lumo_disk_read(disk, sector, offset, size, buf.data()), LUMO_ERR_NONE)
        << lumo_errmsg;
    // Sectors passed to a read are 512 bytes whatever the disk's own sector size, and the offset
    // may exceed a sector. Sector 3 with offset 300 is byte 1836.
    uint64_t at = sector * 512 + offset;
    EXPECT_EQ(0, std::memcmp(buf.data(), d.bytes.data() + at, size)) << "at " << at;
  }

  EnvScope env;
  MemDiskDriver driver;
  std::vector<HookCall> hooks;
};

TEST_F(DiskTest, OpenTakesTheDiskPartAndDefaults) {
  MemDisk &d = driver.add("hd0", pattern(1 << 20));
  d.id = 5;
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  EXPECT_STREQ(disk->name, "hd0");
  EXPECT_EQ(disk->dev, &driver.dev);
  // 1 MiB in sectors of 512 bytes, as the logarithm 9 below says.
  EXPECT_EQ(disk->total_sectors, 2048u);
  EXPECT_EQ(disk->log_sector_size, 9);
  EXPECT_EQ(disk->max_run, unsigned(LUMO_DISK_MAX_RUN));
  EXPECT_EQ(disk->id, 5u);
  EXPECT_EQ(disk->partition, nullptr);
  lumo_disk_close(disk);
  EXPECT_EQ(d.opens, 1);
  EXPECT_EQ(d.closes, 1);
}

TEST_F(DiskTest, EscapedCommaBelongsToTheDiskName) {
  MemDisk &d = driver.add("hd0\\,x", pattern(4096));
  lumo_disk *disk = open("hd0\\,x");
  ASSERT_NE(disk, nullptr);
  // The backslash stays in the name; it is not stripped when the comma is recognised as escaped.
  EXPECT_STREQ(disk->name, "hd0\\,x");
  EXPECT_EQ(disk->partition, nullptr);
  lumo_disk_close(disk);

  // The first unescaped comma starts a partition path; no map knows it.
  EXPECT_EQ(lumo_disk_open("hd0\\,x,1"), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_UNKNOWN_DEVICE);
  EXPECT_STREQ(lumo_errmsg, "no such partition");
  // The disk itself is opened before its partition is looked up, so the failed attempt counts as a
  // second open and has to be matched by a second close.
  EXPECT_EQ(d.opens, 2);
  EXPECT_EQ(d.closes, 2);
}

TEST_F(DiskTest, UnknownNameNamesTheFullName) {
  driver.add("hd0", pattern(4096));
  // The name is split at the comma to search for `cd7', yet the message must quote everything the
  // caller passed.
  EXPECT_EQ(lumo_disk_open("cd7,msdos1"), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_UNKNOWN_DEVICE);
  EXPECT_STREQ(lumo_errmsg, "disk `cd7,msdos1' not found");
}

// Answers as a driver that doesn't know the name. This particular code lets the search go on to
// the next driver; another error would end it.
lumo_err_t refuse_open(const char *, lumo_disk *) {
  return lumo_error(LUMO_ERR_UNKNOWN_DEVICE, "not mine");
}

lumo_disk_dev refusing = {
    .name = "refusing",
    .id = 99,
    .iterate = nullptr,
    .open = refuse_open,
    .close = nullptr,
    .read = nullptr,
    .write = nullptr,
    .next = nullptr,
};

TEST_F(DiskTest, DriversAreAskedNewestFirstUntilOneKnowsTheName) {
  driver.add("hd0", pattern(4096));
  // Registering puts the driver at the head of the list, so it is asked before the memory driver
  // and its refusal has to be passed over.
  lumo_disk_dev_register(&refusing);
  EXPECT_EQ(lumo_disk_dev_list, &refusing);
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->dev, &driver.dev);
  // The refusal raised on the way must not remain pending once another driver has opened the disk.
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  lumo_disk_close(disk);
  lumo_disk_dev_unregister(&refusing);
  // Unregistering a driver that is no longer listed must leave the list as it is. The driver is a
  // global, so if it stayed registered later tests would ask it too.
  lumo_disk_dev_unregister(&refusing);
  EXPECT_EQ(lumo_disk_dev_list, &driver.dev);
}

TEST_F(DiskTest, OtherDriverErrorEndsTheOpen) {
  MemDisk &d = driver.add("hd0", pattern(4096));
  // Anything but an unknown device means that the driver knows the disk and failed. The caller
  // gets that error and its text unchanged, not a `not found' message.
  d.open_error = LUMO_ERR_IO;
  EXPECT_EQ(lumo_disk_open("hd0"), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_IO);
  EXPECT_STREQ(lumo_errmsg, "test disk `hd0' refuses");
}

TEST_F(DiskTest, SectorSizesOutsideTheRangeAreRefused) {
  // Logarithms 8 and 16 lie just outside the accepted range of 9 to 15, that is 512 to 32768
  // bytes. The message gives the size in bytes, so 1 << 8 appears as 256.
  for (auto [log, message] :
       {std::tuple{8, "sector sizes of 256 bytes aren't supported yet"},
        std::tuple{16, "sector sizes of 65536 bytes aren't supported yet"}}) {
    MemDisk &d = driver.add("odd" + std::to_string(log), pattern(1 << 17), log);
    EXPECT_EQ(lumo_disk_open(d.name.c_str()), nullptr);
    EXPECT_EQ(lumo_errno, LUMO_ERR_NOT_IMPLEMENTED_YET);
    EXPECT_STREQ(lumo_errmsg, message);
    EXPECT_EQ(d.closes, 0) << "the driver's close runs only for accepted disks";
  }
  // Both ends of the range are accepted. The refusals above leave lumo_errno set, and these opens
  // have to succeed in spite of it.
  for (int log : {9, 15}) {
    driver.add("ok" + std::to_string(log), pattern(1 << 16), log);
    lumo_disk *disk = open(("ok" + std::to_string(log)).c_str());
    ASSERT_NE(disk, nullptr);
    lumo_disk_close(disk);
  }
}

TEST_F(DiskTest, NativeSectorsCountIn512ByteUnits) {
  driver.add("big", pattern(100 * 4096), 12);
  driver.add("unknown", pattern(4096)).size_unknown = true;
  lumo_disk *big = open("big");
  lumo_disk *unknown = open("unknown");
  ASSERT_TRUE(big && unknown);
  // total_sectors stays in the disk's own sectors, here 100 of 4096 bytes. The conversion
  // multiplies by 1 << (12 - 9), giving 800.
  EXPECT_EQ(big->total_sectors, 100u);
  EXPECT_EQ(lumo_disk_native_sectors(big), 800u);
  // The marker for an unknown size is passed through as it is; scaling it would turn it into an
  // ordinary number.
  EXPECT_EQ(lumo_disk_native_sectors(unknown), LUMO_DISK_SIZE_UNKNOWN);
  lumo_disk_close(big);
  lumo_disk_close(unknown);
}

TEST_F(DiskTest, OneByteFarIntoTheFirstSector) {
  MemDisk &d = driver.add("hd0", pattern(1 << 20));
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  expect_read(disk, d, 0, 1000, 1);
  // A call is the first sector and the count given to the driver. A single byte costs a read of
  // the whole cache block, 64 sectors from 0.
  EXPECT_EQ(d.reads, (std::vector<Call>{{0, 64}}));
  // The hook hears only of the byte asked for, not of the block read around it: 1000 is 512 + 488.
  EXPECT_EQ(hooks, (std::vector<HookCall>{{1, 488, 1}}));
  lumo_disk_close(disk);
}

// Bulk data goes from the driver into the caller's buffer in one read,
// whatever the cache holds, and is not cached itself.
TEST_F(DiskTest, WholeBlocksGoStraightToTheBuffer) {
  MemDisk &d = driver.add("hd0", pattern(1 << 20));
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  // Puts the block at sector 128 into the cache. It lies in the middle of the bulk read below,
  // sectors 64 to 255, which must not be split around it.
  expect_read(disk, d, 128, 100, 512);
  d.reads.clear();
  hooks.clear();

  expect_read(disk, d, 64, 0, 3 * BLOCK);
  EXPECT_EQ(d.reads, (std::vector<Call>{{64, 192}}));
  EXPECT_EQ(hooks, (std::vector<HookCall>{{64, 0, 3 * BLOCK}}));

  d.reads.clear();
  expect_read(disk, d, 64, 0, 3 * BLOCK);
  EXPECT_EQ(d.reads, (std::vector<Call>{{64, 192}})) << "bulk data is not cached";
  lumo_disk_close(disk);
}

// Partial sectors at the ends come from their cache blocks; the whole
// sectors between them, block boundaries or not, in one driver read.
TEST_F(DiskTest, PartialEdgesThroughTheCacheTheRestDirect) {
  MemDisk &d = driver.add("hd0", pattern(1 << 20));
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  // The first 212 bytes finish sector 3. Of the 65324 left, 127 whole sectors cover 4 to 130, and
  // 300 bytes remain for sector 131.
  expect_read(disk, d, 3, 300, 2 * BLOCK);
  // The order is head, middle, tail. The direct read runs on past the block boundary at 128, and
  // the tail then loads the block from 128 for the sake of sector 131 alone.
  EXPECT_EQ(d.reads, (std::vector<Call>{{0, 64}, {4, 127}, {128, 64}}));
  EXPECT_EQ(hooks,
            (std::vector<HookCall>{{3, 300, 212}, {4, 0, 127 * 512}, {131, 0, 300}}));
  d.reads.clear();
  // Both edges are cached now; a read from the same sectors on sees them.
  expect_read(disk, d, 3, 400, 100);
  expect_read(disk, d, 131, 0, 300);
  // Sector 3 is in the block from 0 and sector 131 in the block from 128, so neither read reaches
  // the driver.
  EXPECT_TRUE(d.reads.empty());
  lumo_disk_close(disk);
}

TEST_F(DiskTest, RunsAreLimitedByMaxRun) {
  MemDisk &d = driver.add("hd0", pattern(1 << 20));
  // The limit counts cache blocks, not sectors: 2 blocks are 128 sectors in one driver call.
  d.max_run = 2;
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  expect_read(disk, d, 0, 0, 5 * BLOCK + 100);
  // The five whole blocks go out as 2 + 2 + 1. The last call is no run but the cache block loaded
  // for the final 100 bytes.
  EXPECT_EQ(d.reads, (std::vector<Call>{{0, 128}, {128, 128}, {256, 64}, {320, 64}}));
  lumo_disk_close(disk);
}

TEST_F(DiskTest, ReadsCrossingBlocksAndLargeOffsets) {
  MemDisk &d = driver.add("hd0", pattern(1 << 20));
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  expect_read(disk, d, 63, 300, 1000);
  // Sector 64 is wanted whole but gets no read of its own: it and the start of sector 65 come from
  // the same cache block.
  EXPECT_EQ(d.reads, (std::vector<Call>{{0, 64}, {64, 64}}));
  // 212 bytes finish sector 63, and the other 788 are reported as one piece although they reach
  // into sector 65.
  EXPECT_EQ(hooks, (std::vector<HookCall>{{63, 300, 212}, {64, 0, 788}}));
  // An offset beyond one sector is folded into the sector first.
  expect_read(disk, d, 1, 70000, 5000);
  // The offset is 192 sectors and 17 bytes, so the read begins in sector 202 at byte 17, and it is
  // long enough to need both edges and a direct middle.
  expect_read(disk, d, 10, 3 * BLOCK + 17, 2 * BLOCK);
  lumo_disk_close(disk);
}

TEST_F(DiskTest, TheLastBlockIsReadExactlyAndNotCached) {
  MemDisk &d = driver.add("hd0", pattern(100 * 512));
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  expect_read(disk, d, 99, 0, 512);
  expect_read(disk, d, 99, 0, 512);
  // The block from 64 would run to sector 127, past the end at 100. Only the wanted sector is
  // read, and the repeated call shows that it was not kept.
  EXPECT_EQ(d.reads, (std::vector<Call>{{99, 1}, {99, 1}}));

  char byte;
  EXPECT_EQ(lumo_disk_read(disk, 100, 0, 1, &byte), LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "attempt to read or write outside of disk `hd0'");
  lumo_errno = LUMO_ERR_NONE;
  std::vector<uint8_t> buf(1024);
  // One byte too many refuses the whole read, although its first 512 bytes are on the disk.
  EXPECT_EQ(lumo_disk_read(disk, 99, 0, 513, buf.data()), LUMO_ERR_OUT_OF_RANGE);
  lumo_disk_close(disk);
}

TEST_F(DiskTest, OffsetsNearTheTopOfTheRangeDoNotWrap) {
  driver.add("hd0", pattern(4096));
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  char byte;
  // Each case would come out near sector 0 of this 8-sector disk if a sum wrapped at 64 bits. In
  // the second, an offset of 1024 adds two sectors to 2^64 - 2, which makes 0.
  for (auto [sector, offset] :
       {std::pair{~0ULL, 0ULL}, std::pair{~0ULL - 1, 1024ULL}, std::pair{0ULL, ~0ULL}}) {
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(lumo_disk_read(disk, sector, offset, 1, &byte), LUMO_ERR_OUT_OF_RANGE);
  }
  lumo_disk_close(disk);
}

TEST_F(DiskTest, UnreportedSizeReadsWholeBlocks) {
  // Exactly two cache blocks, so the block read from 64 ends with the last byte of the image.
  MemDisk &d = driver.add("hd0", pattern(128 * 512));
  d.size_unknown = true;
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  expect_read(disk, d, 127, 0, 512);
  EXPECT_EQ(d.reads, (std::vector<Call>{{64, 64}}));
  lumo_disk_close(disk);
}

TEST_F(DiskTest, FailedBlockReadFallsBackToTheWantedSectors) {
  MemDisk &d = driver.add("hd0", pattern(1 << 20));
  // Refuses calls of one full cache block and lets shorter ones through, so the fallback can be
  // seen to succeed.
  d.fail_read = [](const Call &c) { return c.count == 64; };
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  expect_read(disk, d, 70, 10, 600);
  // Bytes 10 to 609 from sector 70 touch sectors 70 and 71, and the second attempt asks for just
  // those two.
  EXPECT_EQ(d.reads, (std::vector<Call>{{64, 64}, {70, 2}}));
  // The error of the first attempt must be gone once the fallback has delivered the data.
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);

  // Whole-block runs have no fallback: the driver's error comes back.
  EXPECT_EQ(lumo_disk_read(disk, 0, 0, BLOCK, std::vector<char>(BLOCK).data()),
            LUMO_ERR_READ_ERROR);
  EXPECT_STREQ(lumo_errmsg, "failure reading sector 0x0 from `hd0'");
  lumo_errno = LUMO_ERR_NONE;

  d.fail_read = [](const Call &) { return true; };
  char byte;
  EXPECT_EQ(lumo_disk_read(disk, 5, 0, 1, &byte), LUMO_ERR_READ_ERROR);
  // When the fallback fails too, the message names the wanted sector, 5, not sector 0 where its
  // cache block starts.
  EXPECT_STREQ(lumo_errmsg, "failure reading sector 0x5 from `hd0'");
  lumo_disk_close(disk);
}

TEST_F(DiskTest, FourKilobyteSectorsAreReadInNativeUnits) {
  MemDisk &d = driver.add("hd0", pattern(100 * 4096), 12);
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  expect_read(disk, d, 3, 0, 512);
  // Sector 799 is in native sector 99, the last one. Its cache block would cover native sectors 96
  // to 103 of 100, so only the one sector is read.
  expect_read(disk, d, 799, 0, 512);
  expect_read(disk, d, 790, 100, 1000);
  // A cache block is 8 sectors of 4096 bytes. The last read begins in native sector 98 and ends 76
  // bytes into 99, hence two sectors.
  EXPECT_EQ(d.reads, (std::vector<Call>{{0, 8}, {99, 1}, {98, 2}}));
  lumo_disk_close(disk);
}

TEST_F(DiskTest, BulkReadsNeedNoHeap) {
  MemDisk &d = driver.add("hd0", pattern(1 << 20));
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  std::vector<uint8_t> buf(2 * BLOCK);
  {
    NoHeap no_heap;
    // Whole blocks go into the caller's buffer and need no cache block, so the read works with
    // lumo's allocator empty.
    EXPECT_EQ(lumo_disk_read(disk, 0, 0, 2 * BLOCK, buf.data()), LUMO_ERR_NONE);
    std::vector<uint8_t> edge(100);
    // A partial sector needs memory for its cache block, and that failure is the result. The
    // std::vector beside it doesn't draw on lumo's allocator.
    EXPECT_EQ(lumo_disk_read(disk, 0, 0, 100, edge.data()), LUMO_ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(0, std::memcmp(buf.data(), d.bytes.data(), buf.size()));
  lumo_errno = LUMO_ERR_NONE;
  d.reads.clear();
  expect_read(disk, d, 0, 0, 512);
  EXPECT_EQ(d.reads.size(), 1u) << "nothing was cached";
  lumo_disk_close(disk);
}

// A hook returns nothing, so lumo_errno is its one way to report a failure.
void raising_hook(lumo_disk_addr_t, unsigned, unsigned, void *) {
  lumo_error(LUMO_ERR_OUT_OF_MEMORY, "hook failed");
}

TEST_F(DiskTest, TheResultIsWhatTheReadItselfRaised) {
  MemDisk &d = driver.add("hd0", pattern(1 << 20));
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  // An error pending from before is neither the result nor cleared.
  lumo_error(LUMO_ERR_BAD_FS, "from before");
  expect_read(disk, d, 3, 0, 512);
  // expect_read has just required a result of LUMO_ERR_NONE, so the result and the pending error
  // differ here.
  EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_FS);
  lumo_errno = LUMO_ERR_NONE;
  // A hook has no result of its own: what it raises is the read's.
  disk->read_hook = raising_hook;
  char byte;
  EXPECT_EQ(lumo_disk_read(disk, 0, 0, 1, &byte), LUMO_ERR_OUT_OF_MEMORY);
  EXPECT_STREQ(lumo_errmsg, "hook failed");
  lumo_errno = LUMO_ERR_NONE;
  lumo_disk_close(disk);
}

// The clock is installed as a plain function pointer, so the time it reports has to be a global
// that the test moves by hand.
uint64_t fake_now;
uint64_t fake_clock() { return fake_now; }

// The destructor removes the clock even when an ASSERT leaves the test early; otherwise later
// tests would run on a clock that stands still.
struct FakeClock {
  FakeClock() { lumo_install_get_time_ms(fake_clock); }
  ~FakeClock() { lumo_install_get_time_ms(nullptr); }
};

TEST_F(DiskTest, CacheIsDroppedByTheFirstOpenAfterAPause) {
  MemDisk &d = driver.add("hd0", pattern(1 << 20));
  FakeClock clock;
  fake_now = 10000;
  lumo_disk *disk = open("hd0");
  ASSERT_NE(disk, nullptr);
  expect_read(disk, d, 0, 0, 512);
  // The pause counts from the close, not from the read. Measured from the read at 10000, the open
  // at 13000 would already be 3 s late.
  fake_now = 11000;
  lumo_disk_close(disk);

  fake_now = 13000;
  disk = open("hd0");
  expect_read(disk, d, 0, 0, 512);
  EXPECT_EQ(d.reads.size(), 1u) << "closing keeps the cache; 2 s have not passed";
  lumo_disk_close(disk);

  // The last close was at 13000, so 2001 ms have passed. Exactly 2000 ms, as in the step before,
  // still keeps the cache.
  fake_now = 15001;
  disk = open("hd0");
  expect_read(disk, d, 0, 0, 512);
  EXPECT_EQ(d.reads.size(), 2u);
  lumo_disk_close(disk);
}

TEST_F(DiskTest, DebugLinesKeepTheError) {
  driver.add("hd0", pattern(4096));
  lumo_env_set("debug", "disk");
  OutputCapture out;
  EXPECT_EQ(lumo_disk_open("nope"), nullptr);
  // Debug lines are printed between raising the error and returning, and they must not overwrite
  // its text.
  EXPECT_STREQ(lumo_errmsg, "disk `nope' not found");
  lumo_errno = LUMO_ERR_NONE;
  lumo_disk *disk = lumo_disk_open("hd0");
  ASSERT_NE(disk, nullptr);
  char byte;
  // The 4096-byte disk has sectors 0 to 7, so 8 is the first one outside.
  EXPECT_EQ(lumo_disk_read(disk, 8, 0, 1, &byte), LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "attempt to read or write outside of disk `hd0'");
  lumo_disk_close(disk);
  // The lines are searched for one by one, so their order is not checked. A failed open is
  // expected to print a closing line as well.
  const std::string &text = out.text();
  for (const char *line :
       {"Opening `nope'...\n", "Opening `nope' failed.\n", "Closing `nope'.\n",
        "Opening `hd0'...\n",
        "Read out of range: sector 0x8 (attempt to read or write outside "
        "of disk `hd0').\n",
        "Closing `hd0'.\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  EXPECT_NE(text.find("kern/disk.cpp:"), std::string::npos);
}

} // namespace
