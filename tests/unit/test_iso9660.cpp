// The ISO 9660 driver on images made by xorriso, read through the file
// layer and compared with the tree they were made from.
#include <gtest/gtest.h>

#include <lumo/device.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/mm.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fs_listing.h"
#include "support/image_disk.h"
#include "support/iso9660_fixtures.h"
#include "support/temp_dir.h"
#include "tests/support/heap_usage.h"

// Drives the ISO 9660 driver end to end: fixture images become disks named rr, joliet, plain and
// big, and the tests open paths such as "(rr)/link" or probe the device directly. What comes back
// is compared with the source files on the host or with fixed tables. The fixture adds the disks,
// then starts the driver, and stops it again after each test. The error state is global, so it is
// cleared at both ends and wherever a failure is provoked between cases.
LUMO_EXTERN_C void lumo_mod_init_iso9660(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_iso9660(void);

namespace {

namespace fs = std::filesystem;

// Gives the first entry of that exact name, or nullptr. The pointer points into the vector, so it
// is good only until the vector is changed or refilled.
const Listed *find(const std::vector<Listed> &listed, const std::string &name) {
  for (const Listed &l : listed)
    if (l.name == name)
      return &l;
  return nullptr;
}

class IsoImages : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so a host that cannot make the images
    // gives one clear message instead of many failed opens.
    ASSERT_FALSE(lumo_iso9660_fixture("").empty()) << "making the ISO images failed";
    for (const char *image : {"rr", "joliet", "plain", "big"})
      disks.add(image, lumo_iso9660_fixture(std::string(image) + ".iso"));
    lumo_mod_init_iso9660(nullptr);
    lumo_errno = LUMO_ERR_NONE;
  }
  void TearDown() override {
    lumo_mod_fini_iso9660();
    lumo_errno = LUMO_ERR_NONE;
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the disks are there for
  // as long as the driver is registered.
  ImageDiskDriver disks;
};

// Every directory lists as the tree's, with Rock Ridge names, and every
// file reads back whole; links are followed as the host follows them.
TEST_F(IsoImages, RockRidgeHoldsTheSourceTree) {
  const fs::path tree = lumo_iso9660_fixture("tree");
  size_t checked = 0;
  // With an error code the file system calls report failure instead of throwing. A dangling or
  // looping link is then neither a directory nor a regular file, and both branches pass it by.
  std::error_code ec;
  // The iterator does not descend into links to directories, so a link back up the tree cannot
  // make the walk endless. The link itself is still listed once, because is_directory follows it.
  for (fs::recursive_directory_iterator it(tree, ec), end; it != end; it.increment(ec)) {
    const fs::directory_entry &item = *it;
    std::string rel = "/" + item.path().lexically_relative(tree).string();
    SCOPED_TRACE(rel);
    // The host follows more links in a row than a lookup here does.
    if (rel == "/c0")
      continue;
    if (fs::is_directory(item.path(), ec)) {
      std::vector<Listed> listed;
      ASSERT_EQ(lumo_test_list_dir("rr", rel, &listed), LUMO_ERR_NONE) << lumo_errmsg;
      // The host's iterator leaves out the two dot entries, which the driver is expected to list.
      std::vector<std::string> names, expected = {".", ".."};
      for (const Listed &l : listed)
        names.push_back(l.name);
      for (const auto &child : fs::directory_iterator(item.path()))
        expected.push_back(child.path().filename().string());
      // Neither side promises an order. Sorting, rather than using sets, keeps a name listed twice
      // visible as a mismatch.
      std::sort(names.begin(), names.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names, expected);
      checked++;
    } else if (fs::is_regular_file(item.path(), ec)) {
      std::string got;
      ASSERT_TRUE(lumo_test_read_whole("(rr)" + rel, &got)) << lumo_errmsg;
      EXPECT_TRUE(got == slurp(item.path().string()));
      checked++;
    }
  }
  // A missing or empty tree ends the loop at once; without this floor the test would pass having
  // compared nothing.
  EXPECT_GT(checked, 20u);
}

// Each image's own name rules, and which names a lookup finds.
TEST_F(IsoImages, NamesFollowEachImagesRules) {
  // Twelve times 17 characters and the extension make 208 characters, which Rock Ridge must give
  // back uncut. The plain image's longest name in the table is 27 characters and ".txt", 31 in
  // all.
  const std::string long_rr = [] {
    std::string s;
    for (int i = 0; i < 12; i++)
      s += "a-very-long-name-";
    return s + ".txt";
  }();
  // Flags are compared for equality, so a missing bit and an extra one both fail. Only the plain
  // image's entries are marked case-insensitive, and its names are expected in lower case.
  const uint32_t plain = LUMO_DIRHOOK_CASE_INSENSITIVE | LUMO_DIRHOOK_MTIME_SET;
  const uint32_t exact = LUMO_DIRHOOK_MTIME_SET;
  const struct {
    const char *image;
    std::string listed;
    uint32_t flags;
  } names[] = {
      {"rr", "README.TXT", exact},
      {"rr", "MiXeD.TxT", exact},
      {"rr", "NOEXT", exact},
      {"rr", "dir.d", exact | LUMO_DIRHOOK_DIR},
      {"rr", long_rr, exact},
      {"rr", "link", exact},
      {"joliet", "MiXeD.TxT", exact},
      {"joliet",
       "caf\xc3\xa9 \xc3\xbcn\xc3\xaf"
       "c\xc3\xb8"
       "d\xc3\xa9.txt",
       exact},
      {"joliet", "dir.d", exact | LUMO_DIRHOOK_DIR},
      {"plain", "readme.txt", plain},
      {"plain", "mixed.txt", plain},
      {"plain", "noext", plain},
      {"plain", "dir_d", plain | LUMO_DIRHOOK_DIR},
      {"plain", "a_very_long_name_a_very_lon.txt", plain},
  };
  for (const auto &n : names) {
    SCOPED_TRACE(std::string(n.image) + " " + n.listed);
    std::vector<Listed> listed;
    ASSERT_EQ(lumo_test_list_dir(n.image, "/", &listed), LUMO_ERR_NONE) << lumo_errmsg;
    const Listed *l = find(listed, n.listed);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->flags, n.flags);
  }

  // The plain image matches in either case, on directories along the path too, but the version
  // suffix ";1" is not part of a name. The other two images match case exactly.
  const struct {
    const char *name;
    bool found;
  } lookups[] = {
      {"(rr)/README.TXT", true},     {"(rr)/readme.txt", false},
      {"(joliet)/README.TXT", true}, {"(joliet)/readme.txt", false},
      {"(plain)/ReadMe.Txt", true},  {"(plain)/README.TXT;1", false},
      {"(plain)/NOEXT", true},       {"(plain)/Dir_D/X.TXT", true},
  };
  for (const auto &l : lookups) {
    SCOPED_TRACE(l.name);
    lumo_errno = LUMO_ERR_NONE;
    std::string got;
    EXPECT_EQ(lumo_test_read_whole(l.name, &got), l.found) << lumo_errmsg;
  }
}

TEST_F(IsoImages, LabelUuidAndVolumeTime) {
  // The same moment is spelled out in the UUID expected below, so the two checks must agree on
  // UTC.
  const int64_t made = 1633955696; // 2021-10-11 12:34:56 UTC
  const struct {
    const char *image, *label;
  } cases[] = {{"rr", "LUMO ISO"}, {"joliet", "Joliet Disc"}, {"plain", "PLAIN_DISC"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.image);
    lumo_device_t device = lumo_device_open(c.image);
    ASSERT_NE(device, nullptr);
    lumo_fs_t fs = lumo_fs_probe(device);
    ASSERT_NE(fs, nullptr) << lumo_errmsg;
    EXPECT_STREQ(fs->name, "iso9660");
    char *label = nullptr, *uuid = nullptr;
    int64_t mtime = 0;
    EXPECT_EQ(fs->label(device, &label), LUMO_ERR_NONE);
    EXPECT_EQ(fs->uuid(device, &uuid), LUMO_ERR_NONE);
    EXPECT_EQ(fs->mtime(device, &mtime), LUMO_ERR_NONE);
    EXPECT_STREQ(label, c.label);
    EXPECT_STREQ(uuid, "2021-10-11-12-34-56-00");
    EXPECT_EQ(mtime, made);
    // The label and UUID strings belong to the caller, who frees them.
    lumo_free(label);
    lumo_free(uuid);
    lumo_device_close(device);
  }
}

TEST_F(IsoImages, EntriesCarryTheirRecordingDates) {
  const int64_t made = 981173106;  // 2001-02-03 04:05:06 UTC
  // Two seconds before the end of a leap day: an error in the day count or the time zone would
  // move it into another day.
  const int64_t leap = 1709251198; // 2024-02-29 23:59:58 UTC
  for (const char *image : {"rr", "joliet", "plain"}) {
    SCOPED_TRACE(image);
    std::vector<Listed> listed;
    ASSERT_EQ(lumo_test_list_dir(image, "/", &listed), LUMO_ERR_NONE) << lumo_errmsg;
    ASSERT_GT(listed.size(), 10u);
    for (const Listed &l : listed) {
      SCOPED_TRACE(l.name);
      ASSERT_TRUE(l.flags & LUMO_DIRHOOK_MTIME_SET);
      // The dot entries need only carry a time; its value is not checked.
      if (l.name != "." && l.name != "..") {
        EXPECT_EQ(l.mtime,
                  l.name == "README.TXT" || l.name == "readme.txt" ? leap : made);
      }
    }
  }
}

TEST_F(IsoImages, PathsLinksAndTheirFailures) {
  // An empty content string differs from nullptr: empty.dat must open and yield no bytes. The
  // links c1 and c0 lie on either side of the nesting limit, and c0 fails with the same message as
  // a true loop.
  const struct {
    const char *name;
    const char *content; // nullptr: the open fails with message
    const char *message;
  } cases[] = {
      {"(rr)/link", "read me\n", nullptr},
      {"(rr)/abslink", "inner\n", nullptr},
      {"(rr)/dirlink/inner.txt", "inner\n", nullptr},
      {"(rr)/dirlink/up", "read me\n", nullptr},
      {"(rr)/longlink", "inner\n", nullptr},
      {"(rr)/c1", "read me\n", nullptr},
      {"(rr)/c0", nullptr, "too deep nesting of symlinks"},
      {"(rr)/loop1", nullptr, "too deep nesting of symlinks"},
      {"(rr)/dangling", nullptr, "file `/dangling' not found"},
      {"(rr)/deep/d1/../d1/./d2/d3/d4/d5/leaf.txt", "deep leaf\n", nullptr},
      {"(rr)/empty.dat", "", nullptr},
      {"(rr)/README.TXT/x", nullptr, "not a directory"},
      {"(rr)/dirlink", nullptr, "not a regular file"},
      {"(rr)/", nullptr, "not a regular file"},
      {"(plain)/sub/nope", nullptr, "file `/sub/nope' not found"},
  };
  for (const auto &c : cases)
    lumo_test_expect_read(c.name, c.content, c.message);
  // The link that could not be opened as a file above must still work as a directory.
  std::vector<Listed> listed;
  EXPECT_EQ(lumo_test_list_dir("rr", "/dirlink", &listed), LUMO_ERR_NONE);
  EXPECT_NE(find(listed, "inner.txt"), nullptr);
  EXPECT_EQ(lumo_test_list_dir("rr", "/README.TXT", &listed), LUMO_ERR_BAD_FILE_TYPE);
  EXPECT_STREQ(lumo_errmsg, "not a directory");
}

TEST_F(IsoImages, RangesAndSeeks) {
  const std::string expected = slurp(lumo_iso9660_fixture("tree/pattern.bin"));
  for (const char *image : {"rr", "joliet", "plain"}) {
    SCOPED_TRACE(image);
    // Pairs are offset and length. With 2048-byte sectors, {2047, 2} takes one byte from each side
    // of the first boundary and {2048, 1} starts right on it. The offsets jump back and forth, so
    // no read can rely on where the last one ended.
    lumo_test_expect_reads("(" + std::string(image) + ")/pattern.bin", expected,
                           {{99000, 1000},
                            {0, 700},
                            {2047, 2},
                            {40000, 9000},
                            {3, 96000},
                            {2048, 1},
                            {99999, 10},
                            {100000, 10}});
  }
}

TEST_F(IsoImages, ReadHookSeesExactlyTheFileData) {
  // Equality with the whole file means that directory sectors read during the lookup, or padding
  // after the last byte, must not reach the hook.
  EXPECT_TRUE(
      lumo_test_hooked_bytes("(rr)/pattern.bin", lumo_iso9660_fixture("rr.iso")) ==
      slurp(lumo_iso9660_fixture("tree/pattern.bin")));
}

// A file of more than 4 GiB is stored as several extents: one entry, the
// total size, and reads that cross the boundary between extents.
TEST_F(IsoImages, MultiExtentFileReadsAcrossExtents) {
  std::vector<Listed> listed;
  ASSERT_EQ(lumo_test_list_dir("big", "/", &listed), LUMO_ERR_NONE) << lumo_errmsg;
  // An entry for each extent would list the name more than once.
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                          [](const Listed &l) { return l.name == "huge.bin"; }),
            1);
  lumo_file_t file = lumo_file_open("(big)/huge.bin", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  const uint64_t size = 4ULL * 1024 * 1024 * 1024 + 3 * 1024 * 1024;
  // This is 4 GiB less 2048, the largest multiple of the sector size that fits a 32-bit extent
  // length. The second extent then holds the remaining 3 MiB and 2048 bytes.
  const uint64_t boundary = 0xFFFFF800;
  ASSERT_EQ(file->size, size);
  std::ifstream source(lumo_iso9660_fixture("large/huge.bin"), std::ios::binary);
  // A 16-byte read from boundary - 8 is split 8 and 8 between the extents, and one from boundary -
  // 3 is split 3 and 13.
  std::vector<uint64_t> at = {0, boundary - 8, boundary - 3, size - 8, size - 20000};
  // Adds a read across each 256 MiB mark. The last mark is 4 GiB itself, where an offset cut to 32
  // bits would wrap to the start of the file.
  for (uint64_t m = 256ULL << 20; m < size; m += 256ULL << 20)
    at.push_back(m - 4);
  for (uint64_t a : at) {
    SCOPED_TRACE(a);
    char got[16] = {}, want[16] = {};
    // Clips the read at the end of the file: at size - 8 only 8 bytes are asked for.
    lumo_size_t len = lumo_size_t(std::min<uint64_t>(sizeof got, size - a));
    ASSERT_NE(lumo_file_seek(file, a), uint64_t(-1));
    ASSERT_EQ(lumo_file_read(file, got, len), lumo_ssize_t(len)) << lumo_errmsg;
    source.seekg(std::streamoff(a));
    source.read(want, len);
    EXPECT_EQ(std::memcmp(got, want, len), 0);
  }
  lumo_file_close(file);
}

TEST_F(IsoImages, EveryOperationLeavesTheHeapAsItWas) {
  // The cache is emptied before both measurements, so that sectors it keeps do not count as memory
  // lost by an operation.
  lumo_disk_cache_invalidate_all();
  size_t before = lumo_test_heap_free_bytes();
  std::vector<Listed> listed;
  EXPECT_EQ(lumo_test_list_dir("rr", "/dirlink", &listed), LUMO_ERR_NONE);
  // Failing lookups are included because their early exits must free what they had allocated as
  // well.
  EXPECT_EQ(lumo_test_list_dir("rr", "/nope", &listed), LUMO_ERR_FILE_NOT_FOUND);
  std::string got;
  EXPECT_TRUE(lumo_test_read_whole("(rr)/longlink", &got));
  EXPECT_FALSE(lumo_test_read_whole("(rr)/loop1", &got));
  lumo_file_t big = lumo_file_open("(big)/huge.bin", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(big, nullptr);
  char buf[16];
  lumo_file_seek(big, 0xFFFFF800 - 8);
  EXPECT_EQ(lumo_file_read(big, buf, sizeof buf), lumo_ssize_t(sizeof buf));
  lumo_file_close(big);
  lumo_disk_cache_invalidate_all();
  EXPECT_EQ(lumo_test_heap_free_bytes(), before);
}

TEST_F(IsoImages, OperationsHoldThePluginWhileTheyRun) {
  // The fixture registered the driver without a module handle; registering it again with one makes
  // its reference count observable.
  lumo_mod_fini_iso9660();
  lumo_dl self = {};
  lumo_mod_init_iso9660(&self);
  lumo_file_t file = lumo_file_open("(rr)/README.TXT", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr);
  // An open file holds one reference until it is closed, and a read leaves the count unchanged.
  // The failed open at the end must give back whatever it took.
  EXPECT_EQ(self.ref_count, 1);
  char buf[4];
  EXPECT_EQ(lumo_file_read(file, buf, sizeof buf), 4);
  EXPECT_EQ(self.ref_count, 1);
  lumo_file_close(file);
  EXPECT_EQ(self.ref_count, 0);
  EXPECT_EQ(lumo_file_open("(rr)/nope", LUMO_FILE_TYPE_TEST), nullptr);
  EXPECT_EQ(self.ref_count, 0);
}

} // namespace
