// The buffered reader of the readahead plug-in.
#include <gtest/gtest.h>

#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/readahead.h>

#include <random>
#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/file_scope.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"

namespace {

// Byte i depends on i alone, so a shorter text is a prefix of a longer one. The i / 251 term
// shifts the 26-letter cycle every 251 bytes, so data from a wrong block shows up: byte 0 is 'a',
// byte 8192 is 'u'.
std::string text(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; i++)
    s[i] = char('a' + (i * 7 + i / 251) % 26);
  return s;
}

class Readahead : public ::testing::Test {
protected:
  Readahead() {
    disk = &disks.add("mem0", std::vector<uint8_t>(8 * 512));
    memfs.register_fs();
  }

  lumo_file_t open(const std::string &path, lumo_size_t block = 0) {
    lumo_file_t file =
        lumo_buffile_open(("(mem0)" + path).c_str(), LUMO_FILE_TYPE_FONT, block);
    EXPECT_NE(file, nullptr) << lumo_errmsg;
    // Opening may itself read from the file; clearing the log leaves only the reads that a test
    // causes.
    memfs.reads.clear();
    return file;
  }

  std::string read(lumo_file_t file, uint64_t offset, lumo_size_t len) {
    std::string out(len, '\0');
    lumo_file_seek(file, offset);
    lumo_ssize_t n = lumo_file_read(file, out.data(), len);
    EXPECT_GE(n, 0) << lumo_errmsg;
    // A failed read gives an empty string, since a negative count must not reach resize as a huge
    // size_t.
    out.resize(n < 0 ? 0 : size_t(n));
    return out;
  }

  EnvScope env;
  FileScope files;
  MemDiskDriver disks;
  MemDisk *disk;
  MemFs memfs{"memfs"};
};

using Reads = std::vector<MemFs::Read>;

TEST_F(Readahead, BlockSizeIsAPowerOfTwoBoundedByTheFile) {
  memfs.add("/big", text(3 << 20));
  memfs.add("/small", text(3000));
  struct Case {
    const char *path;
    lumo_size_t asked;
    lumo_size_t block;
  } cases[] = {
      {"/big", 0, 8192},    {"/big", 5000, 8192},
      {"/big", 4096, 4096}, {"/big", 4U << 20, 1U << 20},
      {"/small", 1, 1},
  };
  for (const Case &c : cases) {
    lumo_file_t file = open(c.path, c.asked);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->fs->name, "readahead");
    // A one-byte read fetches the whole block holding it.
    read(file, c.block, 1);
    // The read starts at the second block: a larger block would have begun at 0, and a smaller one
    // would have fetched fewer bytes.
    EXPECT_EQ(memfs.reads, (Reads{{c.block, c.block}})) << c.path << " " << c.asked;
    lumo_file_close(file);
  }
  // A 3000-byte file gets 4096: a read near its end fetches from 0.
  lumo_file_t file = open("/small");
  EXPECT_EQ(read(file, 2000, 10), text(3000).substr(2000, 10));
  EXPECT_EQ(memfs.reads, (Reads{{0, 3000}}));
  lumo_file_close(file);
}

TEST_F(Readahead, SmallReadsComeFromMemoryAndLargeOnesGoStraightThrough) {
  const std::string data = text(1 << 20);
  memfs.add("/f", data);
  lumo_file_t file = open("/f");
  ASSERT_NE(file, nullptr);
  std::string got;
  // The read at 8100 straddles the end of the first block at 8192, so its last 8 bytes come from
  // the next one.
  for (int i = 0; i < 100; i++)
    got += read(file, got.size(), 100);
  EXPECT_EQ(got, data.substr(0, 10000));
  EXPECT_EQ(memfs.reads, (Reads{{0, 8192}, {8192, 8192}}));

  // The aligned middle lands in the caller's buffer, the last block in
  // memory; what follows is served from there.
  memfs.reads.clear();
  // The end, 120000, lies in the block from 114688 to 122879, so that block is fetched whole and
  // the 94688 bytes before it go straight to the caller.
  EXPECT_EQ(read(file, 20000, 100000), data.substr(20000, 100000));
  EXPECT_EQ(memfs.reads, (Reads{{20000, 114688 - 20000}, {114688, 8192}}));
  memfs.reads.clear();
  EXPECT_EQ(read(file, 120000, 2000), data.substr(120000, 2000));
  EXPECT_TRUE(memfs.reads.empty());
  lumo_file_close(file);
  EXPECT_EQ(memfs.closes, 1);
  EXPECT_EQ(disk->opens, disk->closes);
}

TEST_F(Readahead, AnyReadReturnsTheFileBytes) {
  const std::string data = text(200000);
  memfs.add("/f", data);
  memfs.add("/short", data).max_read = 3000; // a driver answering in pieces
  std::mt19937 rng(7);
  for (const char *path : {"/f", "/short"}) {
    for (lumo_size_t block : {0U, 512U, 65536U}) {
      lumo_file_t file = open(path, block);
      ASSERT_NE(file, nullptr);
      for (int i = 0; i < 300; i++) {
        // The offset may equal the file size, where substr still gives an empty string and the
        // read must give no bytes; len may be 0 as well.
        uint64_t offset = rng() % (data.size() + 1);
        lumo_size_t len = rng() % (i % 10 == 0 ? 50000 : 700);
        std::string want = data.substr(offset, len);
        std::string got = read(file, offset, len);
        // A short answer of the driver may shorten a read, never alter it.
        ASSERT_LE(got.size(), want.size());
        ASSERT_EQ(got, want.substr(0, got.size())) << path << " at " << offset;
        // The driver answers in full for /f alone, so only there must the length match too.
        if (path[1] == 'f') {
          ASSERT_EQ(got.size(), want.size());
        }
      }
      lumo_file_close(file);
    }
  }
}

TEST_F(Readahead, AShortMiddleReadKeepsItsTailBuffered) {
  const std::string data = text(100000);
  memfs.add("/f", data).max_read = 20000;
  lumo_file_t file = open("/f");
  ASSERT_NE(file, nullptr);
  // The driver stops after 20000 bytes, at offset 20100. The next read ends exactly there, so it
  // can be met from memory only if the tail was kept.
  EXPECT_EQ(read(file, 100, 50000), data.substr(100, 20000));
  memfs.reads.clear();
  EXPECT_EQ(read(file, 15000, 5100), data.substr(15000, 5100));
  EXPECT_TRUE(memfs.reads.empty());
  lumo_file_close(file);
}

TEST_F(Readahead, TheSizeFollowsAWrappedFileThatReportsItLate) {
  MemFsFile &f = memfs.add("/net", text(5000));
  f.size_unknown = true;
  lumo_file_t file = open("/net");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, LUMO_FILE_SIZE_UNKNOWN);
  EXPECT_EQ(read(file, 0, 10), text(10));
  // The wrapped file learns its size by reading, so the wrapper has to take the new size over
  // after the fetch.
  EXPECT_EQ(file->size, 5000u);
  lumo_file_close(file);
}

TEST_F(Readahead, OpeningByNameFailsLikeTheFileLayer) {
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_buffile_open("(mem0)/missing", LUMO_FILE_TYPE_FONT, 0), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_FILE_NOT_FOUND);
  // The failed open must still close the disk it opened to look for the file.
  EXPECT_EQ(disk->opens, disk->closes);
}

} // namespace
