// The FAT driver on images made by mkfs.fat and filled by mtools, read
// through the file layer and compared with the files they were made from.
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
#include <map>
#include <string>
#include <vector>

#include "support/fat_fixtures.h"
#include "support/fs_listing.h"
#include "support/image_disk.h"
#include "support/temp_dir.h"
#include "tests/support/heap_usage.h"

namespace {

namespace fs = std::filesystem;

// Reads FAT12, FAT16 and FAT32 volumes of several cluster sizes through the same calls and expects
// the same files from each. The names below are handed to the base fixture and serve as disk names
// in paths such as "(fat16)/readme.txt". Listings are compared as names, flags and times, contents
// as bytes against the host files. Since a listing can show a name in another case than the host
// does, listed_name converts host names before they are compared.
const char *const images[] = {"fat12", "fat12-4k", "fat16",    "fat16-2k",
                              "fat32", "fat32-4k", "fat32-32k"};

// The name a listing shows for a name mtools stored: one that fits 8.3 in
// a single case per part gets no long name and lists in lower case.
std::string listed_name(const std::string &name) {
  // Splits at the first dot, so a name with two dots leaves one in ext and is returned unchanged.
  // Base and extension are judged separately: README.TXT becomes readme.txt, and so would
  // README.txt, but MiXeD.TxT mixes cases within a part and stays as it is.
  auto dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  auto one_case = [](const std::string &s) {
    // Digits count as neither case, so a part made of digits alone passes both tests.
    bool upper = std::none_of(s.begin(), s.end(), ::islower);
    bool lower = std::none_of(s.begin(), s.end(), ::isupper);
    return upper || lower;
  };
  // Only letters and digits count as plain. A space, as in "Sub Dir", means that the name keeps
  // its spelling.
  auto plain = [](const std::string &s) {
    return std::all_of(s.begin(), s.end(),
                       [](unsigned char c) { return std::isalnum(c); });
  };
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != ext.npos ||
      !plain(base) || !plain(ext) || !one_case(base) || !one_case(ext))
    return name;
  std::string lowered = name;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
  return lowered;
}

class FatImages : public FatImagesTest {
protected:
  FatImages() : FatImagesTest({std::begin(images), std::end(images)}) {}
};

TEST_F(FatImages, EveryImageHoldsTheSourceTree) {
  const fs::path tree = lumo_fat_fixture("tree");
  for (const char *image : images) {
    SCOPED_TRACE(image);
    // The iterator yields what lies below the tree but not the tree itself, so the root directory
    // is left to the next test.
    for (const auto &item : fs::recursive_directory_iterator(tree)) {
      std::string rel = "/" + fs::relative(item.path(), tree).string();
      SCOPED_TRACE(rel);
      if (item.is_directory()) {
        std::vector<Listed> listed;
        ASSERT_EQ(lumo_test_list_dir(image, rel, &listed), LUMO_ERR_NONE) << lumo_errmsg;
        // Subdirectories store "." and ".." as entries, which the host iterator does not report.
        std::vector<std::string> names, expected = {".", ".."};
        for (const Listed &l : listed)
          names.push_back(l.name);
        for (const auto &child : fs::directory_iterator(item.path()))
          expected.push_back(listed_name(child.path().filename().string()));
        // The host returns entries in no fixed order, so both sides are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
      } else {
        std::string got;
        ASSERT_TRUE(lumo_test_read_whole("(" + std::string(image) + ")" + rel, &got))
            << lumo_errmsg;
        EXPECT_TRUE(got == slurp(item.path().string()));
      }
    }
  }
}

// The root has no "." or "..", and the entries must come in the order in which they are stored, so
// nothing is sorted here.
TEST_F(FatImages, RootListsInDirectoryOrderWithFlagsAndTimes) {
  const uint32_t file = LUMO_DIRHOOK_CASE_INSENSITIVE | LUMO_DIRHOOK_MTIME_SET;
  const uint32_t dir = file | LUMO_DIRHOOK_DIR;
  const int64_t made = 981173106; // 2001-02-03 04:05:06 UTC
  // The accented name is split into several literals because a hex escape takes in every hex digit
  // that follows: "\xaf" directly before "c" would be read as one longer escape.
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"MiXeD.TxT", file},
      {"Mixed Case Name.txt", file},
      {"noext", file},
      {"readme.txt", file},
      {"Sub Dir", dir},
      {"upper.txt", file},
      {"a very long file name that needs several long name pieces.bin", file},
      {"caf\xc3\xa9 \xc3\xbcn\xc3\xaf"
       "c\xc3\xb8"
       "d\xc3\xa9.txt",
       file},
      {"deep", dir},
      {"empty.dat", file},
      {"lower.txt", file},
      {"multi.bin", file},
  };
  for (const char *image : {"fat12", "fat32"}) {
    SCOPED_TRACE(image);
    std::vector<Listed> listed;
    ASSERT_EQ(lumo_test_list_dir(image, "/", &listed), LUMO_ERR_NONE) << lumo_errmsg;
    // This image holds one more file, stored last. It is checked and removed so that the rest can
    // be compared with the common list.
    if (std::string(image) == "fat32") {
      ASSERT_FALSE(listed.empty());
      EXPECT_EQ(listed.back().name, "big.bin");
      listed.pop_back();
    }
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
      EXPECT_EQ(listed[i].name, expected[i].first);
      EXPECT_EQ(listed[i].flags, expected[i].second) << listed[i].name;
      if (!(listed[i].flags & LUMO_DIRHOOK_DIR)) {
        // 1709251198 is 2024-02-29 23:59:58 UTC, a leap day and an even second, which FAT's
        // two-second resolution can store. Times of directories are not compared.
        EXPECT_EQ(listed[i].mtime, listed[i].name == "readme.txt" ? 1709251198 : made)
            << listed[i].name;
      }
    }
  }
}

TEST_F(FatImages, LabelsAndSerials) {
  // The serial number is shown as two groups of four upper-case hex digits.
  const struct {
    const char *image, *label, *uuid;
  } cases[] = {
      {"fat12", "FLOPPY", "0A0B-0C0D"},    {"fat12-4k", "FAT12", "1212-1212"},
      {"fat16", "SIXTEEN", "1616-1616"},   {"fat16-2k", "FAT16", "2048-ABCD"},
      {"fat32", "LUMO ESP", "1A2B-3C4D"},  {"fat32-4k", "FAT32", "4096-CDEF"},
      {"fat32-32k", "FAT32", "3232-3232"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.image);
    lumo_device_t device = lumo_device_open(c.image);
    ASSERT_NE(device, nullptr);
    lumo_fs_t fs = lumo_fs_probe(device);
    ASSERT_NE(fs, nullptr);
    EXPECT_STREQ(fs->name, "fat");
    // The driver offers no volume write time, so callers have to check this pointer before using
    // it.
    EXPECT_EQ(fs->mtime, nullptr);
    char *label = nullptr, *uuid = nullptr;
    EXPECT_EQ(fs->label(device, &label), LUMO_ERR_NONE);
    EXPECT_EQ(fs->uuid(device, &uuid), LUMO_ERR_NONE);
    EXPECT_STREQ(label, c.label);
    EXPECT_STREQ(uuid, c.uuid);
    lumo_free(label);
    lumo_free(uuid);
    lumo_device_close(device);
  }
}

// Lookup ignores case, and ".." in the root stays in the root. A trailing slash after a file is
// accepted, but a further component is not, even if it is ".". A file stored with a long name
// cannot be reached by its short alias.
TEST_F(FatImages, PathsAndTheirFailures) {
  const struct {
    const char *name;
    const char *content; // nullptr: the open fails with message
    const char *message;
  } cases[] = {
      {"(fat16)/README.TXT", "read me\n", nullptr},
      {"(fat16)/readme.txt", "read me\n", nullptr},
      {"(fat16)/SUB DIR/FILE NUMBER 3.TXT", "entry 3\n", nullptr},
      {"(fat16)/deep/d1/../d1/./d2/d3/d4/d5/d6/d7/d8/leaf.txt", "deep leaf\n", nullptr},
      {"(fat16)/../readme.txt", "read me\n", nullptr},
      {"(fat16)/readme.txt/", "read me\n", nullptr},
      {"(fat16)/empty.dat", "", nullptr},
      {"(fat16)/readme.txt/x", nullptr, "not a directory"},
      {"(fat16)/readme.txt/.", nullptr, "not a directory"},
      {"(fat16)/deep", nullptr, "not a regular file"},
      {"(fat16)/", nullptr, "not a regular file"},
      {"(fat16)/deep/nope.txt", nullptr, "file `/deep/nope.txt' not found"},
      {"(fat32)/MIXEDC~1.TXT", nullptr, "file `/MIXEDC~1.TXT' not found"},
  };
  for (const auto &c : cases)
    lumo_test_expect_read(c.name, c.content, c.message);
  std::vector<Listed> listed;
  EXPECT_EQ(lumo_test_list_dir("fat16", "/readme.txt", &listed), LUMO_ERR_BAD_FILE_TYPE);
  EXPECT_STREQ(lumo_errmsg, "not a directory");
  // The hook must not have been called for something that is not a directory.
  EXPECT_TRUE(listed.empty());
}

// The order of the reads matters. A FAT chain can be followed only forwards, so going from 69000
// back to 0 means starting again at the first cluster. {511, 2} straddles a sector boundary, and
// {3, 66000} crosses the 32 KiB cluster boundaries at 32768 and 65536. The last two ranges test
// reads at the end.
TEST_F(FatImages, SeeksBackAndForthAcrossClusters) {
  const std::string expected = slurp(lumo_fat_fixture("tree/Sub Dir/pattern.bin"));
  for (const char *image : {"fat12", "fat16-2k", "fat32-32k"}) {
    SCOPED_TRACE(image);
    lumo_test_expect_reads("(" + std::string(image) + ")/Sub Dir/pattern.bin", expected,
                           {{69000, 1000},
                            {0, 700},
                            {511, 2},
                            {40000, 9000},
                            {3, 66000},
                            {512, 1},
                            {69999, 10},
                            {70000, 10}});
  }
}

TEST_F(FatImages, ReadHookSeesExactlyTheFileData) {
  const std::string expected = slurp(lumo_fat_fixture("tree/multi.bin"));
  for (const char *image : {"fat12", "fat16", "fat32-4k"}) {
    SCOPED_TRACE(image);
    // The hooked bytes must match the source exactly, so reads of the FAT or of directories must
    // not be reported as file data.
    EXPECT_TRUE(lumo_test_hooked_bytes("(" + std::string(image) + ")/multi.bin",
                                       lumo_fat_fixture(std::string(image) + ".img")) ==
                expected);
  }
}

TEST_F(FatImages, EveryOperationLeavesTheHeapAsItWas) {
  // Emptied before both measurements, so that cached sectors do not count as lost memory.
  lumo_disk_cache_invalidate_all();
  size_t before = lumo_test_heap_free_bytes();
  std::vector<Listed> listed;
  EXPECT_EQ(lumo_test_list_dir("fat16", "/Sub Dir", &listed), LUMO_ERR_NONE);
  // This lookup and the failed read below cover the paths that have to clean up after an error.
  EXPECT_EQ(lumo_test_list_dir("fat16", "/nope", &listed), LUMO_ERR_FILE_NOT_FOUND);
  std::string got;
  EXPECT_TRUE(
      lumo_test_read_whole("(fat32)/deep/d1/d2/d3/d4/d5/d6/d7/d8/leaf.txt", &got));
  EXPECT_FALSE(lumo_test_read_whole("(fat32)/deep/d1/x", &got));
  lumo_disk_cache_invalidate_all();
  EXPECT_EQ(lumo_test_heap_free_bytes(), before);
}

TEST_F(FatImages, OperationsHoldThePluginWhileTheyRun) {
  // Replaces the fixture's registration with one that has a local module handle, whose reference
  // count can be read.
  lumo_mod_fini_fat();
  lumo_dl self = {};
  lumo_mod_init_fat(&self);
  lumo_file_t file = lumo_file_open("(fat12)/readme.txt", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(self.ref_count, 1);
  char buf[4];
  EXPECT_EQ(lumo_file_read(file, buf, sizeof buf), 4);
  EXPECT_EQ(self.ref_count, 1);
  lumo_file_close(file);
  EXPECT_EQ(self.ref_count, 0);
  EXPECT_EQ(lumo_file_open("(fat12)/nope", LUMO_FILE_TYPE_TEST), nullptr);
  // A failed open must give back the reference it took, or the module would stay in use without an
  // open file.
  EXPECT_EQ(self.ref_count, 0);
}

// Several hundred MiB on 4 KiB clusters, compared with the source where it
// holds data.
TEST_F(FatImages, ReadsALargeFileWhole) {
  const std::string source = lumo_fat_fixture("large/big.bin");
  std::ifstream in(source, std::ios::binary);
  ASSERT_TRUE(in);
  lumo_file_t file = lumo_file_open("(fat32)/big.bin", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  ASSERT_EQ(file->size, fs::file_size(source));
  // Comparing in pieces of 1 MiB avoids holding two copies of the whole file in memory.
  const lumo_size_t chunk = 1 << 20;
  std::vector<char> got(chunk), want(chunk);
  uint64_t total = 0;
  lumo_ssize_t n;
  while ((n = lumo_file_read(file, got.data(), chunk)) > 0) {
    // Takes exactly as many bytes from the source as the driver returned, so the two stay in step
    // even after a short read.
    in.read(want.data(), n);
    ASSERT_EQ(in.gcount(), n);
    ASSERT_EQ(std::memcmp(got.data(), want.data(), size_t(n)), 0) << "at " << total;
    total += uint64_t(n);
  }
  // Tells the end of the file from a read error, which would also stop the loop.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(total, file->size);
  lumo_file_close(file);
}

} // namespace
