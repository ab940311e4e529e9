/*
 * Checks path lookup and block-mapped file reads against data held in memory. The lookup half
 * serves a small tree through callbacks that list a directory, look up one name or read a link,
 * and runs one table of paths through both the listing and the lookup form of the walk. Nodes are
 * heap blocks, so comparing the free heap before and after shows whether the walk released what it
 * did not return. The read half fills a disk with a known pattern, maps file blocks to disk blocks
 * through a vector, and compares both the bytes and the reads reported to a hook.
 */
#include <gtest/gtest.h>

#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/pathwalk.h>

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "support/mem_disk.h"
#include "tests/support/heap_usage.h"

namespace {

// A small tree of a pretend file system; nodes handed to the walk are heap
// blocks holding an index into it.
struct FakeEntry {
  // Parents are given by index into the tree. The root has parent -1, so it never turns up as a
  // child.
  std::string name;
  int type;
  int parent;
  std::string target; // of a link; "!" makes reading it fail
};

// The order matters: parent fields, the found values in the cases below and some tests use these
// positions, such as 3 for x, 4 for l and 8 for Mixed. New entries belong at the end.
const std::vector<FakeEntry> tree = {
    {"", LUMO_PATHWALK_DIR, -1, ""}, // 0: root
    {"file", LUMO_PATHWALK_REG, 0, ""},
    {"d", LUMO_PATHWALK_DIR, 0, ""},
    {"x", LUMO_PATHWALK_REG, 2, ""},
    {"l", LUMO_PATHWALK_SYMLINK, 2, "x"},
    {"abs", LUMO_PATHWALK_SYMLINK, 2, "/file"},
    {"up", LUMO_PATHWALK_SYMLINK, 2, "../file"},
    {"dl", LUMO_PATHWALK_SYMLINK, 2, "/d"},
    {"Mixed", LUMO_PATHWALK_REG | LUMO_PATHWALK_CASE_INSENSITIVE, 0, ""},
    {"zero", LUMO_PATHWALK_UNKNOWN, 0, ""},
    {"loop", LUMO_PATHWALK_SYMLINK, 0, "loop"},
    {"broken", LUMO_PATHWALK_SYMLINK, 0, "!"},
    // Seven links in a row, and eight.
    {"s1", LUMO_PATHWALK_SYMLINK, 0, "s2"},
    {"s2", LUMO_PATHWALK_SYMLINK, 0, "s3"},
    {"s3", LUMO_PATHWALK_SYMLINK, 0, "s4"},
    {"s4", LUMO_PATHWALK_SYMLINK, 0, "s5"},
    {"s5", LUMO_PATHWALK_SYMLINK, 0, "s6"},
    {"s6", LUMO_PATHWALK_SYMLINK, 0, "s7"},
    {"s7", LUMO_PATHWALK_SYMLINK, 0, "file"},
    {"s0", LUMO_PATHWALK_SYMLINK, 0, "s1"},
    // Four links ending at a directory.
    {"c1", LUMO_PATHWALK_SYMLINK, 0, "c2"},
    {"c2", LUMO_PATHWALK_SYMLINK, 0, "c3"},
    {"c3", LUMO_PATHWALK_SYMLINK, 0, "c4"},
    {"c4", LUMO_PATHWALK_SYMLINK, 0, "d"},
    {"ioerror", LUMO_PATHWALK_REG, 0, ""},
};

struct FakeNode {
  int index;
};

int index_of(void *node) { return static_cast<FakeNode *>(node)->index; }

// Makes a new block on every call, even for the same entry, and hands it to the caller. It comes
// from lumo_malloc so that lumo_free can release it and a forgotten one shows in the heap count.
void *make_node(int index) {
  auto *n = static_cast<FakeNode *>(lumo_malloc(sizeof(FakeNode)));
  n->index = index;
  return n;
}

// Gives the hook a fresh node for each child, and the hook takes it over whether or not the name
// fits. A nonzero answer stops the listing. The tree has no . or .. entries, so the walk has to
// deal with those by itself.
int iterate_dir(void *dir, lumo_pathwalk_entry_hook_t hook, void *data) {
  for (size_t i = 1; i < tree.size(); i++)
    if (tree[i].parent == index_of(dir) &&
        hook(tree[i].name.c_str(), tree[i].type, make_node(int(i)), data))
      return 1;
  return 0;
}

// Case is ignored only for an entry that carries the flag, so /MIXED finds Mixed while /FILE does
// not find file.
bool same_name(const FakeEntry &e, const char *name) {
  if (e.type & LUMO_PATHWALK_CASE_INSENSITIVE)
    return strcasecmp(e.name.c_str(), name) == 0;
  return e.name == name;
}

lumo_err_t lookup_file(void *dir, const char *name, void **found, int *type) {
  // This name fails only here; in the listing form it is an ordinary file, so it has a test of its
  // own and no place in the shared cases.
  if (std::string(name) == "ioerror")
    return lumo_error(LUMO_ERR_READ_ERROR, "lookup failed");
  for (size_t i = 1; i < tree.size(); i++)
    if (tree[i].parent == index_of(dir) && tree[i].type != LUMO_PATHWALK_UNKNOWN &&
        same_name(tree[i], name)) {
      *found = make_node(int(i));
      *type = tree[i].type;
      return LUMO_ERR_NONE;
    }
  // No match is not an error for the callback: found is left untouched, and the walk itself has to
  // turn that into a file not found. Entries of unknown type are passed over above, so zero ends
  // here.
  return LUMO_ERR_NONE;
}

char *read_symlink(void *node) {
  const std::string &target = tree[size_t(index_of(node))].target;
  if (target == "!") {
    lumo_error(LUMO_ERR_READ_ERROR, "link unreadable");
    return nullptr;
  }
  // The target is a heap copy that becomes the walk's to free. A null return, as above, comes with
  // the error already set.
  return lumo_strdup(target.c_str());
}

struct Case {
  const char *path;
  // 0 accepts any type.
  int expected_type;
  int found; // index in tree, or -1 on failure
  lumo_err_t err;
  // Compared only when the lookup fails.
  const char *message;
};

// Each path runs in both forms. An absolute target starts again at the root and a relative one at
// the directory holding the link, so /d/up goes through .. to /file. The root is its own parent. A
// trailing slash after a file is accepted, but a further part, even a dot, needs a directory.
// Seven links are allowed, so /s1 resolves and /s0, one link longer, does not.
const Case cases[] = {
    {"/", LUMO_PATHWALK_DIR, 0, LUMO_ERR_NONE, ""},
    {"/", 0, 0, LUMO_ERR_NONE, ""},
    {"/", LUMO_PATHWALK_REG, -1, LUMO_ERR_BAD_FILE_TYPE, "not a regular file"},
    {"/file", LUMO_PATHWALK_REG, 1, LUMO_ERR_NONE, ""},
    {"/file", LUMO_PATHWALK_DIR, -1, LUMO_ERR_BAD_FILE_TYPE, "not a directory"},
    {"//file/", LUMO_PATHWALK_REG, 1, LUMO_ERR_NONE, ""},
    {"/file/x", 0, -1, LUMO_ERR_BAD_FILE_TYPE, "not a directory"},
    {"/file/.", 0, -1, LUMO_ERR_BAD_FILE_TYPE, "not a directory"},
    {"/d/../file", LUMO_PATHWALK_REG, 1, LUMO_ERR_NONE, ""},
    {"/..", LUMO_PATHWALK_DIR, 0, LUMO_ERR_NONE, ""},
    {"/./.", LUMO_PATHWALK_DIR, 0, LUMO_ERR_NONE, ""},
    {"/d/./x", LUMO_PATHWALK_REG, 3, LUMO_ERR_NONE, ""},
    {"/d/l", LUMO_PATHWALK_REG, 3, LUMO_ERR_NONE, ""},
    {"/d/abs", LUMO_PATHWALK_REG, 1, LUMO_ERR_NONE, ""},
    {"/d/up", LUMO_PATHWALK_REG, 1, LUMO_ERR_NONE, ""},
    {"/d/dl/dl/x", LUMO_PATHWALK_REG, 3, LUMO_ERR_NONE, ""},
    {"/d/dl/..", LUMO_PATHWALK_DIR, 0, LUMO_ERR_NONE, ""},
    {"/MIXED", LUMO_PATHWALK_REG, 8, LUMO_ERR_NONE, ""},
    {"/FILE", 0, -1, LUMO_ERR_FILE_NOT_FOUND, "file `/FILE' not found"},
    {"/zero", 0, -1, LUMO_ERR_FILE_NOT_FOUND, "file `/zero' not found"},
    {"/d/missing/x", 0, -1, LUMO_ERR_FILE_NOT_FOUND, "file `/d/missing/x' not found"},
    {"file", 0, -1, LUMO_ERR_BAD_FILENAME, "invalid file name `file'"},
    {"", 0, -1, LUMO_ERR_BAD_FILENAME, "invalid file name `'"},
    {"/s1", LUMO_PATHWALK_REG, 1, LUMO_ERR_NONE, ""},
    {"/s0", 0, -1, LUMO_ERR_SYMLINK_LOOP, "too deep nesting of symlinks"},
    {"/loop", 0, -1, LUMO_ERR_SYMLINK_LOOP, "too deep nesting of symlinks"},
    // Links are counted over the whole lookup: 4 + 1 + 1 + 1 and one more.
    {"/c1/dl/dl/l", LUMO_PATHWALK_REG, 3, LUMO_ERR_NONE, ""},
    {"/c1/dl/dl/dl/l", 0, -1, LUMO_ERR_SYMLINK_LOOP, "too deep nesting of symlinks"},
    {"/broken", 0, -1, LUMO_ERR_READ_ERROR, "link unreadable"},
};

// The parameter picks the form of the walk: true looks up one name at a time, false goes through a
// listing.
class PathWalk : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    lumo_errno = LUMO_ERR_NONE;
    root = make_node(0);
  }
  void TearDown() override {
    lumo_free(root);
    lumo_errno = LUMO_ERR_NONE;
  }

  lumo_err_t find(const char *path, void **found, int expected) {
    if (GetParam())
      return lumo_pathwalk_find_file_lookup(path, root, found, lookup_file, read_symlink,
                                            expected);
    return lumo_pathwalk_find_file(path, root, found, iterate_dir, read_symlink,
                                   expected);
  }

  void *root = nullptr;
};

TEST_P(PathWalk, ResolvesEveryCaseAndFreesWhatItDoesNotReturn) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    lumo_errno = LUMO_ERR_NONE;
    // Measured after the root node exists and compared once the result is freed, so any difference
    // is memory the walk kept or released wrongly.
    size_t before = lumo_test_heap_free_bytes();
    void *found = nullptr;
    lumo_err_t err = find(c.path, &found, c.expected_type);
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(lumo_errno, c.err);
    if (c.found < 0) {
      EXPECT_EQ(found, nullptr);
      EXPECT_STREQ(lumo_errmsg, c.message);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(index_of(found), c.found);
      // Ending at the root returns the very node that was passed in and not a copy. It must not be
      // freed here, because TearDown does that.
      EXPECT_EQ(found == root, c.found == 0);
      if (found != root)
        lumo_free(found);
    }
    EXPECT_EQ(lumo_test_heap_free_bytes(), before);
  }
}

TEST_P(PathWalk, MissingPathIsAnInvalidName) {
  // Starts non-null, so the null afterwards shows that a failing walk clears the result.
  void *found = root;
  EXPECT_EQ(find(nullptr, &found, 0), LUMO_ERR_BAD_FILENAME);
  EXPECT_EQ(found, nullptr);
}

TEST_P(PathWalk, UnfollowedLinksWithoutReader) {
  void *found = nullptr;
  lumo_err_t err =
      GetParam()
          ? lumo_pathwalk_find_file_lookup("/d/l", root, &found, lookup_file, nullptr, 0)
          : lumo_pathwalk_find_file("/d/l", root, &found, iterate_dir, nullptr, 0);
  ASSERT_EQ(err, LUMO_ERR_NONE);
  // With no reader a final link cannot be followed, so the link itself, entry 4, is returned and
  // not the file x it points to.
  EXPECT_EQ(index_of(found), 4);
  lumo_free(found);
}

TEST(PathWalkLookup, LookupErrorEndsTheWalk) {
  void *root = make_node(0);
  void *found = nullptr;
  size_t before = lumo_test_heap_free_bytes();
  // The path goes down into d and back up before the failing name, so the walk has already been
  // given nodes that it must release on the error path.
  EXPECT_EQ(lumo_pathwalk_find_file_lookup("/d/../ioerror", root, &found, lookup_file,
                                           read_symlink, 0),
            LUMO_ERR_READ_ERROR);
  EXPECT_STREQ(lumo_errmsg, "lookup failed");
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(lumo_test_heap_free_bytes(), before);
  lumo_free(root);
  lumo_errno = LUMO_ERR_NONE;
}

INSTANTIATE_TEST_SUITE_P(Forms, PathWalk, ::testing::Values(false, true),
                         [](const auto &info) {
                           return info.param ? "Lookup" : "Listing";
                         });

// Block-mapped reads over a disk whose every byte is known.
class PathWalkRead : public ::testing::Test {
protected:
  // The block size is given as a power of two of 512-byte sectors: 2^3 * 512 = 4096.
  static constexpr int LOG2_BLOCK = 3; // 4096-byte blocks
  static constexpr uint64_t FIRST_SECTOR = 8;

  void SetUp() override {
    lumo_errno = LUMO_ERR_NONE;
    std::vector<uint8_t> bytes(1 << 20);
    // The slow term i / 251 keeps blocks apart. With i * 7 alone the pattern would repeat every
    // 256 bytes, all blocks would look the same, and a read from the wrong one would go unnoticed.
    for (size_t i = 0; i < bytes.size(); i++)
      bytes[i] = uint8_t(i * 7 + i / 251);
    // A copy is kept for the comparisons, since the original is moved into the driver.
    image = bytes;
    driver.add("blocks", std::move(bytes));
    disk = lumo_disk_open("blocks");
    ASSERT_NE(disk, nullptr);
  }
  void TearDown() override {
    lumo_disk_close(disk);
    lumo_errno = LUMO_ERR_NONE;
  }

  // File block i lives in disk block map[i]; 0 is a hole.
  static uint64_t get_block(void *node, uint64_t block) {
    auto *map = static_cast<std::vector<uint64_t> *>(node);
    if (block >= map->size()) {
      // The returned 0 would also mean a hole, so the error set here is what tells a failed lookup
      // from one.
      lumo_error(LUMO_ERR_BAD_FS, "no block %llu", (unsigned long long)block);
      return 0;
    }
    return (*map)[size_t(block)];
  }

  // The bytes file offset `pos` should hold.
  uint8_t expected_at(const std::vector<uint64_t> &map, uint64_t pos) {
    uint64_t block = map[size_t(pos / 4096)];
    if (!block)
      return 0;
    // Block 0 begins at sector 8, which is byte 4096. With the map {5, 2, 0, 9}, file offset 4100
    // is byte 4 of disk block 2: 4096 + 2 * 4096 + 4 = 12292.
    return image[size_t(FIRST_SECTOR * 512 + block * 4096 + pos % 4096)];
  }

  // Notes each read as sector+offset:length, for example 55+416:96.
  static void record(lumo_disk_addr_t sector, unsigned offset, unsigned length,
                     void *data) {
    static_cast<std::vector<std::string> *>(data)->push_back(
        std::to_string(sector) + "+" + std::to_string(offset) + ":" +
        std::to_string(length));
  }

  MemDiskDriver driver;
  std::vector<uint8_t> image;
  lumo_disk_t disk = nullptr;
};

TEST_F(PathWalkRead, ReadsAcrossBlocksHolesAndTheEnd) {
  std::vector<uint64_t> map = {5, 2, 0, 9};
  // The last block is only partly used: the file ends at 12388, 100 bytes into it. The reads cross
  // from block 5 to 2, run into the hole, get cut at the end of the file, and start exactly at the
  // end, which gives 0 bytes and no error.
  const uint64_t size = 3 * 4096 + 100;
  const struct {
    uint64_t pos;
    lumo_size_t len;
    lumo_ssize_t got;
  } reads[] = {
      {4090, 10, 10},   {0, 4096, 4096}, {8190, 10, 10}, {0, 20000, lumo_ssize_t(size)},
      {size - 1, 5, 1}, {size, 5, 0},    {12300, 0, 0},
  };
  for (const auto &r : reads) {
    SCOPED_TRACE(r.pos);
    // One byte more than asked for, so the check after the read always has a byte to look at, even
    // when the full length was delivered.
    std::vector<char> buf(r.len + 1, 'x');
    lumo_ssize_t got =
        lumo_pathwalk_read_file(disk, &map, nullptr, nullptr, r.pos, r.len, buf.data(),
                                get_block, size, LOG2_BLOCK, FIRST_SECTOR);
    ASSERT_EQ(got, r.got);
    for (lumo_ssize_t i = 0; i < got; i++)
      ASSERT_EQ(uint8_t(buf[size_t(i)]), expected_at(map, r.pos + uint64_t(i))) << i;
    // The byte after the last one delivered must be unchanged, so neither a full nor a shortened
    // read writes past its count.
    EXPECT_EQ(buf[size_t(got)], 'x');
  }
}

// Blocks that follow each other on disk make one read from inside the
// first to inside the last; a hole or a jump starts another.
TEST_F(PathWalkRead, ConsecutiveBlocksAreOneRead) {
  std::vector<uint64_t> map = {20, 21, 22, 0, 23, 24, 10, 11, 30};
  const uint64_t size = map.size() * 4096;
  std::vector<std::string> seen;
  std::vector<char> buf(size);
  // Leaves out 100 bytes at each end, so the first read covers 3 * 4096 - 100 = 12188 bytes and
  // the last 4096 - 100 = 3996. Blocks 22 and 23 are neighbours on disk but still make two reads,
  // because the hole lies between them in the file.
  const uint64_t pos = 100, len = size - 200;
  ASSERT_EQ(lumo_pathwalk_read_file(disk, &map, record, &seen, pos, lumo_size_t(len),
                                    buf.data(), get_block, size, LOG2_BLOCK,
                                    FIRST_SECTOR),
            lumo_ssize_t(len));
  for (uint64_t i = 0; i < len; i++)
    ASSERT_EQ(uint8_t(buf[size_t(i)]), expected_at(map, pos + i)) << i;
  // Sector of block b: 8 + 8 b.
  EXPECT_EQ(seen, (std::vector<std::string>{"168+100:12188", "192+0:8192", "88+0:8192",
                                            "248+0:3996"}));
}

TEST_F(PathWalkRead, HookSeesOnlyDataReads) {
  std::vector<uint64_t> map = {5, 0, 9};
  std::vector<std::string> seen;
  char buf[8192];
  ASSERT_EQ(lumo_pathwalk_read_file(disk, &map, record, &seen, 4000, 8192, buf, get_block,
                                    3 * 4096, LOG2_BLOCK, FIRST_SECTOR),
            8192);
  // Block 5 from byte 4000 (sector 8 + 40 + 7, offset 416), the hole, and
  // the first 4000 bytes of block 9 (sector 8 + 72).
  EXPECT_EQ(seen, (std::vector<std::string>{"55+416:96", "80+0:4000"}));
  // The hook is set on the disk only for the time of the read; left behind, it would be called for
  // later reads with data that may be gone.
  EXPECT_EQ(disk->read_hook, nullptr);
  EXPECT_EQ(disk->read_hook_data, nullptr);
}

TEST_F(PathWalkRead, Failures) {
  std::vector<uint64_t> map = {5};
  char buf[16];
  EXPECT_EQ(lumo_pathwalk_read_file(disk, &map, nullptr, nullptr, 0, 16, buf, get_block,
                                    4096, LUMO_PATHWALK_MAX_LOG2_BLOCK + 1, 0),
            -1);
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "blocksize too large");

  lumo_errno = LUMO_ERR_NONE;
  // One byte past the end of the file is an error, unlike a read that starts exactly at the end.
  EXPECT_EQ(lumo_pathwalk_read_file(disk, &map, nullptr, nullptr, 4097, 1, buf, get_block,
                                    4096, LOG2_BLOCK, FIRST_SECTOR),
            -1);
  EXPECT_STREQ(lumo_errmsg, "attempt to read past the end of file");

  // A map that ends before the size does.
  lumo_errno = LUMO_ERR_NONE;
  // The first 6 bytes come from block 0 and the rest would need block 1, which the map does not
  // have. The whole read then fails with -1 and reports no partial count.
  EXPECT_EQ(lumo_pathwalk_read_file(disk, &map, nullptr, nullptr, 4090, 16, buf,
                                    get_block, 8192, LOG2_BLOCK, FIRST_SECTOR),
            -1);
  EXPECT_STREQ(lumo_errmsg, "no block 1");

  // A block beyond the disk, and one whose sector does not fit in 64 bits.
  for (uint64_t block : {uint64_t(1) << 20, LUMO_UINT64_MAX / 4}) {
    lumo_errno = LUMO_ERR_NONE;
    // Block 2^20 begins at sector 8 * 2^20 + 8, far beyond the 2048 sectors of the disk. The other
    // is 2^62 - 1: times 8 plus 8 it wraps in 64 bits to exactly sector 0, so without an overflow
    // check it would pass as a valid read of the disk's start.
    map[0] = block;
    EXPECT_EQ(lumo_pathwalk_read_file(disk, &map, nullptr, nullptr, 0, 16, buf, get_block,
                                      4096, LOG2_BLOCK, FIRST_SECTOR),
              -1);
    EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_RANGE);
  }
}

} // namespace
