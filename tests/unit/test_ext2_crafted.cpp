// The ext2 driver on crafted copies of mke2fs images (fields set by
// debugfs, words patched): broken superblocks, extent trees that loop or
// overrun their node, block maps past triple indirection, oversized and
// encrypted links.  Each must fail with its message, never crash or hang.
#include <gtest/gtest.h>

#include <lumo/device.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/mm.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/ext2_fixtures.h"
#include "support/image_disk.h"
#include "tests/support/heap_usage.h"

// Drives the ext2 driver's operations directly on damaged volumes. Each row of the main table
// names an image, the operation that must fail and the exact error code and message; the loop puts
// the image on a fresh disk, runs the operation and checks that the heap returns to its earlier
// level. The fixture registers the driver and keeps a pointer to it, which bypasses both the probe
// and the file layer. Tests therefore fill in lumo_file themselves, setting device before open and
// offset before read.
LUMO_EXTERN_C void lumo_mod_init_ext2(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_ext2(void);

namespace {

// Accepts entries without touching its arguments, so it can be passed with null data.
int ignore(const char *, const lumo_dirhook_info *, void *) { return 0; }

class Ext2Crafted : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(lumo_ext2_fixture("").empty()) << "making the ext2 images failed";
    lumo_mod_init_ext2(nullptr);
    // The driver just registered is expected at the head of the list; the name check confirms it.
    ext2 = lumo_fs_list;
    ASSERT_STREQ(ext2->name, "ext2");
  }
  void TearDown() override {
    lumo_mod_fini_ext2();
    lumo_errno = LUMO_ERR_NONE;
  }
  lumo_fs_t ext2 = nullptr;
};

// The operation that is expected to fail. Read opens the file first, and there the open itself has
// to succeed.
enum class Op { Mount, List, Open, Read };

TEST_F(Ext2Crafted, FailsWithItsMessage) {
  const struct {
    const char *image;
    Op op;
    const char *path;
    uint64_t at; // where Read reads
    lumo_err_t code;
    const char *message;
  } cases[] = {
      {"magic", Op::Mount, "", 0, LUMO_ERR_BAD_FS, "not an ext2 filesystem"},
      {"log-block", Op::Mount, "", 0, LUMO_ERR_BAD_FS, "not an ext2 filesystem"},
      {"no-inodes", Op::Mount, "", 0, LUMO_ERR_BAD_FS, "not an ext2 filesystem"},
      {"inode-size-0", Op::Mount, "", 0, LUMO_ERR_BAD_FS, "not an ext2 filesystem"},
      {"inode-size-big", Op::Mount, "", 0, LUMO_ERR_BAD_FS, "not an ext2 filesystem"},
      {"short", Op::Mount, "", 0, LUMO_ERR_BAD_FS, "not an ext2 filesystem"},
      {"root-beyond", Op::Mount, "", 0, LUMO_ERR_BAD_FS, "not an ext2 filesystem"},
      {"extent-cycle", Op::Read, "/striped.bin", 0, LUMO_ERR_BAD_FS, "invalid extent"},
      {"extent-entries", Op::Read, "/README", 0, LUMO_ERR_BAD_FS, "invalid extent"},
      {"extent-magic", Op::Read, "/README", 0, LUMO_ERR_BAD_FS, "invalid extent"},
      {"quadruple", Op::Read, "/pattern.bin", 20ULL << 30, LUMO_ERR_BAD_FS,
       "ext2fs doesn't support quadruple indirect blocks"},
      {"link-max", Op::Open, "/rel-link", 0, LUMO_ERR_OUT_OF_RANGE,
       "overflow is detected"},
      {"link-4g", Op::Open, "/link60", 0, LUMO_ERR_OUT_OF_RANGE, "overflow is detected"},
      {"encrypted", Op::List, "/sub", 0, LUMO_ERR_NOT_IMPLEMENTED_YET,
       "directory is encrypted"},
      {"encrypted", Op::Open, "/README", 0, LUMO_ERR_NOT_IMPLEMENTED_YET,
       "file is encrypted"},
      {"encrypted", Op::Open, "/link60", 0, LUMO_ERR_NOT_IMPLEMENTED_YET,
       "symlink is encrypted"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.path);
    // Disk, device and cache are set up anew for each row, so no damaged volume affects the next
    // one, although they share the name "vol".
    ImageDiskDriver disks;
    disks.add("vol", lumo_ext2_fixture("crafted-" + std::string(c.image) + ".img"));
    lumo_disk_cache_invalidate_all();
    size_t before = lumo_test_heap_free_bytes();
    lumo_device_t device = lumo_device_open("vol");
    ASSERT_NE(device, nullptr);
    lumo_errno = LUMO_ERR_NONE;
    lumo_err_t err = LUMO_ERR_NONE;
    std::string message;
    switch (c.op) {
    case Op::Mount: {
      char *label = nullptr;
      err = ext2->label(device, &label);
      EXPECT_EQ(label, nullptr);
      break;
    }
    case Op::List:
      err = ext2->dir(device, c.path, ignore, nullptr);
      break;
    case Op::Open:
    case Op::Read: {
      lumo_file file = {};
      file.device = device;
      err = ext2->open(&file, c.path);
      // If the open fails in a Read row, message stays empty, so the row is reported as a failure
      // instead of passing on the wrong step.
      if (c.op == Op::Open || err != LUMO_ERR_NONE)
        break;
      // The offset must lie inside the file, or the read would not need a block there. With 1 KiB
      // blocks of 256 pointers, triple indirection ends a little past 16 GiB, so reading at 20 GiB
      // needs a fourth level.
      ASSERT_GT(file.size, c.at);
      file.offset = c.at;
      char buf[4096];
      EXPECT_EQ(ext2->read(&file, buf, sizeof buf), -1);
      err = lumo_errno;
      // Saved before close, which could change the global error state.
      message = lumo_errmsg;
      ext2->close(&file);
      break;
    }
    }
    if (c.op != Op::Read)
      message = lumo_errmsg;
    EXPECT_EQ(err, c.code);
    EXPECT_EQ(message, c.message);
    lumo_device_close(device);
    lumo_disk_cache_invalidate_all();
    // Measured after the device is closed and the cache emptied, so a difference points to memory
    // that the failing operation kept.
    EXPECT_EQ(lumo_test_heap_free_bytes(), before);
  }
}

// README's only extent moved to start at block 5: its 8 bytes in block 0
// are now a hole before the first extent and read as zeros.
TEST_F(Ext2Crafted, ABlockBeforeTheFirstExtentIsAHole) {
  ImageDiskDriver disks;
  disks.add("vol", lumo_ext2_fixture("crafted-extent-gap.img"));
  lumo_disk_cache_invalidate_all();
  lumo_device_t device = lumo_device_open("vol");
  ASSERT_NE(device, nullptr);
  lumo_file file = {};
  file.device = device;
  ASSERT_EQ(ext2->open(&file, "/README"), LUMO_ERR_NONE) << lumo_errmsg;
  ASSERT_EQ(file.size, 8u);
  char buf[8];
  // Filled with 'x' so that the zeros have to come from the driver.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(ext2->read(&file, buf, sizeof buf), 8) << lumo_errmsg;
  EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));
  ext2->close(&file);
  lumo_device_close(device);
  lumo_disk_cache_invalidate_all();
}

} // namespace
