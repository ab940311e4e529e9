// The disk plug-in: writes in native sectors, partial sectors patched, the
// written blocks dropped from the cache.
#include <gtest/gtest.h>
#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/err.h>

#include <cstring>
#include <vector>

#include "support/env_scope.h"
#include "support/mem_disk.h"

// The tests call the plug-in's entry points themselves instead of going through the module loader,
// which is why init is given a null module.
LUMO_EXTERN_C void lumo_mod_init_disk(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_disk(void);

namespace {

using Call = MemDisk::Call;

std::vector<uint8_t> filled(size_t size, uint8_t value) {
  return std::vector<uint8_t>(size, value);
}

class DiskWriteTest : public ::testing::Test {
protected:
  void SetUp() override { lumo_mod_init_disk(nullptr); }
  void TearDown() override { lumo_mod_fini_disk(); }

  EnvScope env;
  MemDiskDriver driver;
};

TEST_F(DiskWriteTest, PluginFillsTheWeakHookWhileLoaded) {
  EXPECT_EQ(lumo_disk_write_weak, lumo_disk_write);
  lumo_mod_fini_disk();
  EXPECT_EQ(lumo_disk_write_weak, nullptr);
  // Loads the plug-in again, so that the fini in TearDown has an init to match.
  lumo_mod_init_disk(nullptr);
}

TEST_F(DiskWriteTest, PartialNativeSectorIsReadPatchedAndWrittenBack) {
  // The last argument is the log2 of the native sector size: 12 gives 64 sectors of 4096 bytes
  // here, 9 in the other tests gives 512.
  MemDisk &d = driver.add("hd0", filled(64 * 4096, 0xaa), 12);
  lumo_disk *disk = lumo_disk_open("hd0");
  ASSERT_NE(disk, nullptr);
  auto data = filled(512, 0x55);
  // Offsets are in 512-byte sectors whatever the disk uses. Sector 3 starts at byte 1536, inside
  // native sector 0, so that one sector is read, bytes 1536 to 2047 are replaced, and it is
  // written back as {0, 1}.
  EXPECT_EQ(lumo_disk_write(disk, 3, 0, 512, data.data()), LUMO_ERR_NONE);
  EXPECT_EQ(d.writes, (std::vector<Call>{{0, 1}}));
  for (size_t i = 0; i < 4096; i++)
    ASSERT_EQ(d.bytes[i], i >= 1536 && i < 2048 ? 0x55 : 0xaa) << i;
  lumo_disk_close(disk);
}

TEST_F(DiskWriteTest, UnalignedWriteSplitsIntoHeadWholeAndTail) {
  MemDisk &d = driver.add("hd0", filled(1 << 20, 0), 9);
  lumo_disk *disk = lumo_disk_open("hd0");
  ASSERT_NE(disk, nullptr);
  std::vector<uint8_t> data(1000);
  // Counting values make a part copied from the wrong place in the buffer show up, which a
  // constant fill would hide.
  for (size_t i = 0; i < data.size(); i++)
    data[i] = uint8_t(i + 1);
  // The write covers bytes 612 to 1611: 412 bytes at the end of sector 1, all 512 of sector 2 and
  // 76 at the start of sector 3. The bytes on either side, 611 and 1612, must stay 0.
  EXPECT_EQ(lumo_disk_write(disk, 1, 100, 1000, data.data()), LUMO_ERR_NONE);
  EXPECT_EQ(d.writes, (std::vector<Call>{{1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(0, std::memcmp(d.bytes.data() + 612, data.data(), data.size()));
  EXPECT_EQ(d.bytes[611], 0);
  EXPECT_EQ(d.bytes[1612], 0);
  lumo_disk_close(disk);
}

TEST_F(DiskWriteTest, WholeSectorsGoOutInRunsOfMaxRun) {
  MemDisk &d = driver.add("hd0", filled(1 << 20, 0), 9);
  // With max_run at 1 a run holds 64 sectors. The 40 KiB below are 80 sectors, so they go out as
  // 64 and then 16.
  d.max_run = 1;
  lumo_disk *disk = lumo_disk_open("hd0");
  ASSERT_NE(disk, nullptr);
  auto data = filled(40 * 1024, 7);
  EXPECT_EQ(lumo_disk_write(disk, 0, 0, data.size(), data.data()), LUMO_ERR_NONE);
  EXPECT_EQ(d.writes, (std::vector<Call>{{0, 64}, {64, 16}}));
  // The write starts and ends on sector borders, so nothing has to be read for patching.
  EXPECT_TRUE(d.reads.empty());
  lumo_disk_close(disk);
}

TEST_F(DiskWriteTest, WrittenBlocksAreReadAgainFromTheDisk) {
  MemDisk &d = driver.add("hd0", filled(1 << 20, 1), 9);
  lumo_disk *disk = lumo_disk_open("hd0");
  ASSERT_NE(disk, nullptr);
  uint8_t byte = 0;
  // These two reads bring the blocks holding sectors 200 and 0 into the cache, so the later reads
  // would return old bytes if the writes left them there.
  ASSERT_EQ(lumo_disk_read(disk, 200, 0, 1, &byte), LUMO_ERR_NONE);
  ASSERT_EQ(lumo_disk_read(disk, 0, 0, 1, &byte), LUMO_ERR_NONE);
  auto whole = filled(512, 2);
  auto part = filled(10, 3);
  EXPECT_EQ(lumo_disk_write(disk, 200, 0, 512, whole.data()), LUMO_ERR_NONE);
  EXPECT_EQ(lumo_disk_write(disk, 0, 5, 10, part.data()), LUMO_ERR_NONE);

  // Forgets the reads made so far, including the one needed to patch the partial sector, so that
  // only the rereads are counted.
  d.reads.clear();
  ASSERT_EQ(lumo_disk_read(disk, 200, 0, 1, &byte), LUMO_ERR_NONE);
  EXPECT_EQ(byte, 2);
  ASSERT_EQ(lumo_disk_read(disk, 0, 5, 1, &byte), LUMO_ERR_NONE);
  EXPECT_EQ(byte, 3);
  // Reads fill the cache 64 sectors at a time: sector 200 lies in the block from 192 to 255.
  EXPECT_EQ(d.reads, (std::vector<Call>{{192, 64}, {0, 64}}));
  lumo_disk_close(disk);
}

TEST_F(DiskWriteTest, OutOfRangeGivesMinusOne) {
  driver.add("hd0", filled(100 * 512, 0), 9);
  lumo_disk *disk = lumo_disk_open("hd0");
  ASSERT_NE(disk, nullptr);
  auto data = filled(1024, 0);
  // Sector 99 is the last one, and 1024 bytes would also need sector 100. The return value is -1,
  // while the actual code is left in lumo_errno.
  EXPECT_EQ(lumo_disk_write(disk, 99, 0, 1024, data.data()), -1);
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "attempt to read or write outside of disk `hd0'");
  lumo_disk_close(disk);
}

TEST_F(DiskWriteTest, DriverFailureEndsTheWrite) {
  MemDisk &d = driver.add("hd0", filled(1 << 20, 0), 9);
  lumo_disk *disk = lumo_disk_open("hd0");
  ASSERT_NE(disk, nullptr);
  // Only reads fail. The write begins at byte 10, so its first sector has to be read for patching,
  // and the failure comes before anything is written.
  d.fail_read = [](const Call &) { return true; };
  auto data = filled(2000, 9);
  EXPECT_EQ(lumo_disk_write(disk, 0, 10, data.size(), data.data()), LUMO_ERR_READ_ERROR);
  EXPECT_TRUE(d.writes.empty()) << "a sector that could not be read is not written";
  lumo_disk_close(disk);
}

} // namespace
