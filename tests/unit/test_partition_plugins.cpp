// The partition-map and disk-writer plug-ins of the target build, loaded
// into this process as start-up loads them, run against the memory disk and
// unloaded again.
#include <gtest/gtest.h>
#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/partition.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/disk_fixtures.h"
#include "support/env_scope.h"
#include "support/mem_disk.h"
#include "support/partition_walk.h"

namespace {

using Names = std::vector<std::string>;

// The exported symbols are registered once per process, however many modules the tests load. The
// file image is a local buffer that is gone after the return, so the module is used without it.
lumo_dl_t load(const std::string &name) {
  static bool exported;
  if (!exported)
    lumo_register_exported_symbols();
  exported = true;
  std::ifstream in(std::string(LUMO_BUILD_DIR) + "/i386-efi/" + name + ".mod",
                   std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  EXPECT_FALSE(image.empty()) << name;
  return lumo_dl_load_core(image.data(), lumo_size_t(image.size()));
}

// Unloading is expected to succeed once no references are left, so the count is brought down to 0
// first.
void drop(lumo_dl_t mod) {
  while (mod->ref_count > 0)
    lumo_dl_unref(mod);
  EXPECT_EQ(lumo_dl_unload(mod), 1) << mod->name;
}

// The map loaded last is at the head of the list, so msdos goes in first to have gpt asked before
// it. Disks are closed before the modules are dropped, and the list must be empty at the end.
TEST(PartitionPlugins, ShippedMapsWalkNestedTablesAndLeaveCleanly) {
  EnvScope env;
  MemDiskDriver driver;
  driver.add_file("hd0", lumo_disk_fixture("gpt.img"));
  lumo_dl_t msdos = load("mbrslice");
  ASSERT_NE(msdos, nullptr) << lumo_errmsg;
  lumo_dl_t gpt = load("guidslice");
  ASSERT_NE(gpt, nullptr) << lumo_errmsg;
  ASSERT_NE(lumo_partition_map_list, nullptr);
  EXPECT_STREQ(lumo_partition_map_list->name, "gpt");

  lumo_disk *disk = lumo_disk_open("hd0,gpt2,msdos2");
  ASSERT_NE(disk, nullptr) << lumo_errmsg;
  EXPECT_EQ(lumo_partition_get_start(disk->partition), 4096u + 1024);
  lumo_disk_close(disk);
  disk = lumo_disk_open("hd0");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(names_of(walk_partitions(disk)),
            (Names{"gpt1", "gpt2", "gpt2,msdos1", "gpt2,msdos2", "gpt4"}));
  lumo_disk_close(disk);

  drop(gpt);
  drop(msdos);
  EXPECT_EQ(lumo_partition_map_list, nullptr);
}

// The disk has 4096-byte sectors, but the write is addressed in 512-byte units: sector 9, offset
// 100 is byte 9 * 512 + 100 = 4708, and 700 bytes end at 5408. Both lie in native sector 1, bytes
// 4096 to 8191.
TEST(PartitionPlugins, ShippedWriterPatchesPartialSectors) {
  EnvScope env;
  MemDiskDriver driver;
  MemDisk &d = driver.add("hd0", std::vector<uint8_t>(16 * 4096, 0xaa), 12);
  lumo_dl_t writer = load("disk");
  ASSERT_NE(writer, nullptr) << lumo_errmsg;
  // The hook through which writes are made is set by loading the module and must be null again
  // after unloading.
  ASSERT_NE(lumo_disk_write_weak, nullptr);

  lumo_disk *disk = lumo_disk_open("hd0");
  ASSERT_NE(disk, nullptr);
  std::vector<uint8_t> data(700, 0x55);
  EXPECT_EQ(lumo_disk_write_weak(disk, 9, 100, lumo_size_t(data.size()), data.data()),
            LUMO_ERR_NONE);
  // One native sector is written once, so the bytes around the new data must have been read and
  // kept. The loop below checks that they are still 0xaa.
  EXPECT_EQ(d.writes, (std::vector<MemDisk::Call>{{1, 1}}));
  for (size_t i = 4096; i < 8192; i++)
    ASSERT_EQ(d.bytes[i], i >= 4708 && i < 5408 ? 0x55 : 0xaa) << i;
  lumo_disk_close(disk);

  drop(writer);
  EXPECT_EQ(lumo_disk_write_weak, nullptr);
}

} // namespace
