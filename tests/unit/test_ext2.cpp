// The ext2 driver on images made by mke2fs -d (and debugfs), read through
// the file layer and compared with the files they were made from.
#include <gtest/gtest.h>

#include <lumo/device.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/mm.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/ext2_fixtures.h"
#include "support/fs_listing.h"
#include "support/image_disk.h"
#include "support/temp_dir.h"
#include "tests/support/heap_usage.h"

// Runs the ext2 driver against named disks and checks what comes back through paths such as
// "(ext4)/README". The fixture adds the images first and then calls the module's init function,
// after which tests reach the driver through a probe, the file layer or the list of registered
// file systems. Directory entries pass through a hook into a map keyed by name; file contents are
// compared with host files or literal strings. Failures are reported in the shared lumo_errno and
// lumo_errmsg, so the fixture and its list helper clear lumo_errno beforehand. Teardown
// unregisters the driver while the disks still exist.
LUMO_EXTERN_C void lumo_mod_init_ext2(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_ext2(void);

namespace {

namespace fs = std::filesystem;

// Every image that holds the whole source tree.
const char *const images[] = {"ext2", "old", "ext3", "ext4", "meta", "ext4-32"};

// len bytes at offset of a host file (sparse parts read as zeros).
std::string piece_of(const std::string &path, uint64_t offset, size_t len) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(std::streamoff(offset));
  // The string starts as zeros and the read's outcome is not checked, so a range past the end of
  // the host file comes back padded with zeros. Callers have to check the file's size themselves.
  std::string out(len, 0);
  in.read(out.data(), std::streamsize(len));
  return out;
}

struct Attrs {
  uint32_t flags;
  int64_t mtime;
};

// data must point at a map of Attrs. Keying by name folds a name reported twice into one entry,
// which the tree test then notices as a wrong count.
int collect(const char *name, const lumo_dirhook_info *info, void *data) {
  (*static_cast<std::map<std::string, Attrs> *>(data))[name] = {info->flags, info->mtime};
  // Zero lets the listing go on to the next entry; the tests that look for several names depend on
  // that.
  return 0;
}

// The disks are a member of the fixture, so they are built before SetUp runs and destroyed after
// TearDown, and the driver is registered only while they exist.
class Ext2Images : public ::testing::Test {
protected:
  void SetUp() override {
    // An empty path means the images could not be made. A fatal failure in SetUp makes gtest skip
    // the test body, so no test runs on missing disks.
    ASSERT_FALSE(lumo_ext2_fixture("").empty()) << "making the ext2 images failed";
    for (const char *image : images)
      disks.add(image, lumo_ext2_fixture(std::string(image) + ".img"));
    for (const char *image : {"inline", "journal"})
      disks.add(image, lumo_ext2_fixture(std::string(image) + ".img"));
    // This image's file name differs from its disk name, so it cannot join the loops, which derive
    // one from the other.
    disks.add("journal-dev", lumo_ext2_fixture("crafted-journal-dev.img"));
    for (const char *image : {"holes-ext2", "holes-ext4"})
      disks.add(image, lumo_ext2_fixture(std::string(image) + ".img"));
    lumo_mod_init_ext2(nullptr);
    lumo_errno = LUMO_ERR_NONE;
  }
  void TearDown() override {
    lumo_mod_fini_ext2();
    lumo_errno = LUMO_ERR_NONE;
  }

  // Finds the driver by probing, so a listing also proves that the volume is recognised. The
  // result is the error of the first step that fails, and the device is closed whether or not the
  // probe or the listing succeeds. The map is not cleared: entries from an earlier call stay in
  // it.
  lumo_err_t list(const std::string &image, const std::string &path,
                  std::map<std::string, Attrs> *out) {
    lumo_errno = LUMO_ERR_NONE;
    lumo_device_t device = lumo_device_open(image.c_str());
    if (!device)
      return lumo_errno;
    lumo_fs_t fs = lumo_fs_probe(device);
    lumo_err_t err = fs ? fs->dir(device, path.c_str(), collect, out) : lumo_errno;
    lumo_device_close(device);
    return err;
  }

  ImageDiskDriver disks;
};

// The directories under dir (itself included), found without following
// links.
void directories(const fs::path &dir, std::vector<fs::path> *out) {
  out->push_back(dir);
  // is_directory() follows links, so links are ruled out first. A link to a parent directory would
  // otherwise make the recursion go round in circles.
  for (const auto &child : fs::directory_iterator(dir))
    if (!child.is_symlink() && child.is_directory())
      directories(child.path(), out);
}

// Walks the host tree once for its directories, then lists each of them on each image and looks up
// every host entry in the result. Comparing the counts as well catches entries that the image has
// and the host lacks.
TEST_F(Ext2Images, EveryImageHoldsTheSourceTree) {
  const fs::path tree = lumo_ext2_fixture("tree");
  std::vector<fs::path> dirs;
  directories(tree, &dirs);
  for (const char *image : images) {
    SCOPED_TRACE(image);
    const std::string dev = "(" + std::string(image) + ")";
    for (const fs::path &dir : dirs) {
      std::string rel = "/" + fs::relative(dir, tree).string();
      // fs::relative gives "." for the tree itself, which would make "/." of the root.
      if (rel == "/.")
        rel = "/";
      SCOPED_TRACE(rel);
      std::map<std::string, Attrs> listed;
      ASSERT_EQ(list(image, rel, &listed), LUMO_ERR_NONE) << lumo_errmsg;
      EXPECT_TRUE(listed.count(".") && listed.count(".."));
      // Starts at two for "." and "..", which the driver lists but the host's directory_iterator
      // leaves out.
      size_t expected = 2;
      for (const auto &child : fs::directory_iterator(dir)) {
        const std::string name = child.path().filename().string();
        SCOPED_TRACE(name);
        expected++;
        auto found = listed.find(name);
        ASSERT_NE(found, listed.end());
        struct stat st = {};
        // lstat describes a link itself, so a link to a directory is expected without the
        // directory flag and with its own modification time.
        ASSERT_EQ(lstat(child.path().c_str(), &st), 0);
        EXPECT_EQ(found->second.flags,
                  LUMO_DIRHOOK_MTIME_SET |
                      (S_ISDIR(st.st_mode) ? uint32_t(LUMO_DIRHOOK_DIR) : 0u));
        EXPECT_EQ(found->second.mtime, int64_t(st.st_mtime));
        // Links are checked by flags and time alone; their targets are followed in the test of
        // paths and links.
        if (S_ISREG(st.st_mode)) {
          std::string got;
          ASSERT_TRUE(
              lumo_test_read_whole(dev + (rel == "/" ? "" : rel) + "/" + name, &got))
              << lumo_errmsg;
          // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole files.
          EXPECT_TRUE(got == slurp(child.path().string()));
        }
      }
      // The root also holds lost+found and what the fixtures added.
      if (rel != "/") {
        EXPECT_EQ(listed.size(), expected);
      }
    }
  }
}

// Files whose blocks are hard to reach: triple indirect blocks, files
// spread over a full volume, a two-level extent tree, holes, and a size
// beyond 4 GiB (whose first extent starts at its first marker, after a
// hole).  Each is compared with its source over the given ranges (0
// length: the whole file).
TEST_F(Ext2Images, ReachesEveryBlockOfLargeAndFragmentedFiles) {
  // The ranges near 4 GiB and 5 GiB need offsets wider than 32 bits. The read at 4 GiB - 5 takes 5
  // bytes below the boundary and 15 above it, so an offset cut to 32 bits would wrap to the start
  // of the file. The last read of huge.bin and the last of sparse.bin stop exactly at the end of
  // their files.
  const uint64_t GiB = 1ULL << 30;
  const struct {
    const char *name, *source;
    uint64_t size, at, len;
  } cases[] = {
      {"(ext2)/frag", "fragsrc", 600000, 0, 0},
      {"(ext4)/frag", "fragsrc", 600000, 0, 0},
      {"(ext4)/striped.bin", "large4/striped.bin", 1200 * 1024, 0, 0},
      {"(ext2)/sparse.bin", "large/sparse.bin", 70000000, 0, 400000},
      {"(ext2)/sparse.bin", "large/sparse.bin", 70000000, 39999000, 9000},
      {"(ext2)/sparse.bin", "large/sparse.bin", 70000000, 69990000, 10000},
      {"(ext4)/huge.bin", "large4/huge.bin", 5 * GiB, 0, 8200},
      {"(ext4)/huge.bin", "large4/huge.bin", 5 * GiB, 4096, 8200},
      {"(ext4)/huge.bin", "large4/huge.bin", 5 * GiB, 4 * GiB - 5, 20},
      {"(ext4)/huge.bin", "large4/huge.bin", 5 * GiB, 5 * GiB - 100, 100},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.at));
    const std::string source = lumo_ext2_fixture(c.source);
    lumo_file_t file = lumo_file_open(c.name, LUMO_FILE_TYPE_TEST);
    ASSERT_NE(file, nullptr) << lumo_errmsg;
    EXPECT_EQ(file->size, c.size);
    // The source must have the expected size too, because piece_of would hide a short source
    // behind zeros.
    ASSERT_EQ(fs::file_size(source), c.size);
    const uint64_t len = c.len ? c.len : c.size;
    std::vector<char> buf(len);
    // Seeking returns the previous offset, which is 0 for a file just opened.
    ASSERT_EQ(lumo_file_seek(file, c.at), 0u);
    ASSERT_EQ(lumo_file_read(file, buf.data(), lumo_size_t(len)), lumo_ssize_t(len))
        << lumo_errmsg;
    EXPECT_TRUE(std::string(buf.data(), len) == piece_of(source, c.at, len));
    lumo_file_close(file);
  }
}

// Holes before the first extent or block, between and after them, a file
// of nothing but a hole, a tree of extents whose first index starts past
// block 0, a missing single indirect block, and (ext4) blocks allocated
// but never written: every byte as in the source, read whole and in pieces
// that start and end inside blocks.
TEST_F(Ext2Images, HolesReadAsZerosWhereverTheyLie) {
  const fs::path holes = lumo_ext2_fixture("holes");
  std::vector<std::string> names;
  for (const auto &f : fs::directory_iterator(holes))
    names.push_back(f.path().filename());
  // Guards against a fixture directory that lost some of its files, with which the loops below
  // would pass while testing less.
  ASSERT_EQ(names.size(), 7u);
  for (const char *image : {"holes-ext2", "holes-ext4"}) {
    for (const std::string &name : names) {
      SCOPED_TRACE(std::string(image) + " " + name);
      const std::string expected = slurp(holes / name);
      const std::string path = "(" + std::string(image) + ")/" + name;
      lumo_file_t file = lumo_file_open(path.c_str(), LUMO_FILE_TYPE_TEST);
      ASSERT_NE(file, nullptr) << lumo_errmsg;
      ASSERT_EQ(file->size, expected.size());
      // Filled with 'x' so that a hole the driver skips without writing zeros shows up in the
      // comparison.
      std::string whole(expected.size(), 'x');
      ASSERT_EQ(lumo_file_read(file, whole.data(), lumo_size_t(whole.size())),
                lumo_ssize_t(whole.size()))
          << lumo_errmsg;
      EXPECT_TRUE(whole == expected);
      // The returned old offset must be the file's size, which proves that the whole read moved
      // the position to the end.
      ASSERT_EQ(lumo_file_seek(file, 0), expected.size());
      std::string pieces;
      // 3001 is odd, so with blocks of 1024 bytes the first piece ends 953 bytes into the third
      // block and the next one starts there.
      char buf[3001];
      lumo_ssize_t got;
      while ((got = lumo_file_read(file, buf, sizeof buf)) > 0)
        pieces.append(buf, size_t(got));
      // The loop stops at the end of the file or on an error; only zero means the end.
      EXPECT_EQ(got, 0) << lumo_errmsg;
      EXPECT_TRUE(pieces == expected);
      lumo_file_close(file);
    }
  }
}

// A link to a directory can be listed and walked through but not opened as a file. Names are
// case-sensitive, so /readme fails where /README works. A missing component gives a "not found"
// message with the whole path, while a regular file in the middle of a path gives "not a
// directory".
TEST_F(Ext2Images, PathsLinksAndTheirFailures) {
  const std::string t59(59, 't'), t60(60, 't');
  const struct {
    const char *path;
    const char *content; // nullptr: the open fails with message
    const char *message;
  } cases[] = {
      {"/README", "read me\n", nullptr},
      {"/rel-link", "read me\n", nullptr},
      {"/abs-link", "inner\n", nullptr},
      {"/dir-link/file.txt", "in sub\n", nullptr},
      {"/dir-link/../README", "read me\n", nullptr},
      {"/link59", "fifty-nine\n", nullptr},
      {"/link60", "sixty\n", nullptr},
      {"/sub/slow-dangling", "long target\n", nullptr},
      {"/sub/./inner/../file.txt", "in sub\n", nullptr},
      {"/empty", "", nullptr},
      {"/loop-a", nullptr, "too deep nesting of symlinks"},
      {"/README/x", nullptr, "not a directory"},
      {"/sub", nullptr, "not a regular file"},
      {"/dir-link", nullptr, "not a regular file"},
      {"/", nullptr, "not a regular file"},
      {"/readme", nullptr, "file `/readme' not found"},
      {"/sub/nope/x", nullptr, "file `/sub/nope/x' not found"},
  };
  for (const char *image : {"ext2", "old", "ext4"}) {
    for (const auto &c : cases)
      lumo_test_expect_read("(" + std::string(image) + ")" + c.path, c.content,
                            c.message);
  }
  std::map<std::string, Attrs> listed;
  EXPECT_EQ(list("ext4", "/dir-link", &listed), LUMO_ERR_NONE) << lumo_errmsg;
  // count() comes first because operator[] would insert a missing name.
  EXPECT_TRUE(listed.count("inner") && (listed["inner"].flags & LUMO_DIRHOOK_DIR));
  EXPECT_EQ(list("ext4", "/README", &listed), LUMO_ERR_BAD_FILE_TYPE);
  EXPECT_STREQ(lumo_errmsg, "not a directory");
}

TEST_F(Ext2Images, LabelsUuidsAndWriteTimes) {
  // The write time may lie up to 59 seconds after this value, which leaves room for a clock that
  // moves on while an image is made.
  const int64_t made = 1700000000; // the fixtures' fixed clock
  const struct {
    const char *image, *label, *uuid;
  } cases[] = {
      {"ext2", "ext2-volume", "00112233-4455-6677-8899-aabbccddeeff"},
      {"ext3", "ext3-dirty", "33333333-3333-3333-3333-333333333333"},
      {"ext4", "ext4-volume", "44444444-5555-6666-7777-888888888888"},
      {"ext4-32", "thirty-two", nullptr},
      {"old", "", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.image);
    lumo_device_t device = lumo_device_open(c.image);
    ASSERT_NE(device, nullptr);
    lumo_fs_t fs = lumo_fs_probe(device);
    ASSERT_NE(fs, nullptr) << lumo_errmsg;
    EXPECT_STREQ(fs->name, "ext2");
    // The driver allocates both strings and the caller releases them with lumo_free.
    char *label = nullptr, *uuid = nullptr;
    int64_t mtime = 0;
    EXPECT_EQ(fs->label(device, &label), LUMO_ERR_NONE);
    EXPECT_EQ(fs->uuid(device, &uuid), LUMO_ERR_NONE);
    EXPECT_EQ(fs->mtime(device, &mtime), LUMO_ERR_NONE);
    // The volume without a label must give an empty string: EXPECT_STREQ tells that apart from a
    // null pointer.
    EXPECT_STREQ(label, c.label);
    // Fatal, because strlen and std::string below cannot take a null pointer.
    ASSERT_NE(uuid, nullptr);
    // Eight groups of four lower-case hex digits.
    EXPECT_EQ(std::strlen(uuid), 36u);
    EXPECT_EQ(std::string(uuid).find_first_not_of("0123456789abcdef-"),
              std::string::npos);
    // A null entry in the table means that only the form of the UUID is checked.
    if (c.uuid) {
      EXPECT_STREQ(uuid, c.uuid);
    }
    EXPECT_GE(mtime, made);
    EXPECT_LT(mtime, made + 60);
    lumo_free(label);
    lumo_free(uuid);
    lumo_device_close(device);
  }
}

// Inline data is refused by its feature; a real journal device already by
// its superblock, which has no inodes.
TEST_F(Ext2Images, RefusesVolumesItCannotRead) {
  const struct {
    const char *image, *message;
  } cases[] = {
      {"inline", "filesystem has unsupported incompatible features"},
      {"journal-dev", "filesystem has unsupported incompatible features"},
      {"journal", "not an ext2 filesystem"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.image);
    lumo_errno = LUMO_ERR_NONE;
    lumo_device_t device = lumo_device_open(c.image);
    ASSERT_NE(device, nullptr);
    // The driver is taken from the head of the list and called directly, because a failed probe
    // replaces its specific error with LUMO_ERR_UNKNOWN_FS, as checked below.
    lumo_fs_t ext2 = lumo_fs_list;
    char *label = nullptr;
    EXPECT_EQ(ext2->label(device, &label), LUMO_ERR_BAD_FS);
    EXPECT_STREQ(lumo_errmsg, c.message);
    // A refused volume must leave no string behind for the caller to free.
    EXPECT_EQ(label, nullptr);
    EXPECT_EQ(lumo_fs_probe(device), nullptr);
    EXPECT_EQ(lumo_errno, LUMO_ERR_UNKNOWN_FS);
    lumo_device_close(device);
  }
}

// The bytes gathered through the hook must equal the source in content, order and length, so a
// metadata block reported as file data, or a fragment left out, would make them differ.
TEST_F(Ext2Images, ReadHookSeesExactlyTheFileData) {
  const std::string expected = slurp(lumo_ext2_fixture("fragsrc"));
  for (const char *image : {"ext2", "ext4"}) {
    SCOPED_TRACE(image);
    EXPECT_TRUE(lumo_test_hooked_bytes("(" + std::string(image) + ")/frag",
                                       lumo_ext2_fixture(std::string(image) + ".img")) ==
                expected);
  }
}

TEST_F(Ext2Images, EveryOperationLeavesTheHeapAsItWasAndHoldsThePlugin) {
  // The fixture registered the driver without a module handle. It is registered again with a local
  // one, whose ref_count can be watched.
  lumo_mod_fini_ext2();
  lumo_dl self = {};
  lumo_mod_init_ext2(&self);
  // Cached disk data takes heap space, so the cache is emptied before both measurements.
  lumo_disk_cache_invalidate_all();
  size_t before = lumo_test_heap_free_bytes();
  std::map<std::string, Attrs> listed;
  EXPECT_EQ(list("ext4", "/many", &listed), LUMO_ERR_NONE);
  // Failures belong in the measurement as well: a missing path here and a link loop below must
  // release what they had allocated on the way.
  EXPECT_EQ(list("ext4", "/nope", &listed), LUMO_ERR_FILE_NOT_FOUND);
  std::string got;
  EXPECT_TRUE(lumo_test_read_whole("(ext2)/dir-link/inner/leaf.txt", &got));
  EXPECT_FALSE(lumo_test_read_whole("(ext2)/loop-b", &got));
  lumo_file_t file = lumo_file_open("(ext4)/README", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr);
  // An open file holds one reference on the module, and closing the file gives it back.
  EXPECT_EQ(self.ref_count, 1);
  lumo_file_close(file);
  EXPECT_EQ(self.ref_count, 0);
  lumo_disk_cache_invalidate_all();
  EXPECT_EQ(lumo_test_heap_free_bytes(), before);
}

} // namespace
