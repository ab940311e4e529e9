// The firmware disk driver over the fake firmware's Block I/O handles:
// which handles are disks and what they are called, names and handles of
// partitions, transfers, and the boot location.
#include <gtest/gtest.h>

#include <lumo/device.h>
#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/efi/disk.h>
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/partition.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/firmware.h"
#include "support/run_command.h"

// The tests describe block devices in config.block_devices, start the efidisk driver on them, and
// check both its answers and the transfers the fake firmware recorded. A device's index in that
// list is also the number its handle is looked up by. The order is config first, then Start, then
// calls either straight into the driver or through lumo_disk_open; TearDown stops the driver
// before the partition maps go. Memory disks hold a computable pattern, so expected bytes are
// worked out again instead of being stored.
LUMO_EXTERN_C void lumo_mod_init_mbrslice(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_mbrslice(void);
LUMO_EXTERN_C void lumo_mod_init_guidslice(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_guidslice(void);

namespace {

// An EISA id keeps the product number, 0x0604, in the upper half and the packed letters PNP in the
// lower.
constexpr uint32_t floppy_hid = 0x060441d0; // PNP0604

// The path depends on the port alone, so two devices made with the same port have equal paths,
// which the naming test uses on purpose.
std::vector<uint8_t> sata(uint16_t port) {
  return lumo_host_device_path({lumo_host_pci_root_node(), lumo_host_pci_node(0x1f, 2),
                                lumo_host_sata_node(port)});
}

std::vector<uint8_t> virtio(uint8_t slot) {
  return lumo_host_device_path({lumo_host_pci_root_node(), lumo_host_pci_node(slot, 0)});
}

// path with more nodes appended.
std::vector<uint8_t> below(const std::vector<uint8_t> &path,
                           std::initializer_list<lumo_host_node> nodes) {
  // The new nodes are joined to the old ones as one run of bytes, and the path is then built
  // afresh around that run.
  lumo_host_node all = lumo_host_path_nodes(path);
  for (const lumo_host_node &n : nodes)
    all.insert(all.end(), n.begin(), n.end());
  return lumo_host_device_path({all});
}

constexpr uint8_t no_signature[16] = {};

// Each 32-bit word holds its own byte offset, so any misplaced byte shows.
std::vector<uint8_t> pattern(size_t bytes) {
  // Byte i is byte i & 3 of the little-endian word at i rounded down to 4: at 0x1235 the word is
  // 0x1234 and the byte 0x12. The value depends on the index alone, so a short pattern equals the
  // start of a longer one.
  std::vector<uint8_t> b(bytes);
  for (size_t i = 0; i < bytes; i++)
    b[i] = uint8_t((i & ~size_t(3)) >> (8 * (i & 3)));
  return b;
}

lumo_host_block_device memory_disk(std::vector<uint8_t> path, size_t bytes,
                                   uint32_t block_size = 512) {
  lumo_host_block_device d;
  d.device_path = std::move(path);
  d.memory = pattern(bytes);
  d.block_size = block_size;
  return d;
}

// A disc differs from a plain memory disk in its 2048-byte blocks, in being read-only and
// removable, and in getting no partition handles from the fake.
lumo_host_block_device optical(std::vector<uint8_t> path, size_t bytes) {
  lumo_host_block_device d = memory_disk(std::move(path), bytes, 2048);
  d.read_only = true;
  d.removable = true;
  d.partition_handles = false;
  return d;
}

// Image files made by the partitioning tools; removed with the fixture.
class ImageFiles {
public:
  // remove_all is needed because hybrid() also leaves a directory tree, which a plain remove would
  // refuse.
  ~ImageFiles() {
    for (const std::string &f : files_)
      std::filesystem::remove_all(f);
  }

  // GPT: partitions 1 and 2 of 1 MiB at sectors 2048 and 4096.
  std::string gpt() {
    // The second partition ends at sector 6144, which is 3 MiB; the remaining space has room for
    // the backup GPT at the end of the disk.
    std::string f = make(4);
    tool("printf 'label: gpt\\nstart=2048, size=2048\\nstart=4096, size=2048\\n' | "
         "sfdisk --no-reread --no-tell-kernel " +
         f);
    return f;
  }

  // MBR: primary 1, extended 2 holding logical 5 and 6.
  std::string mbr() {
    // The extended partition covers sectors 4096 to 12287. The two 0,0 lines use up primary slots
    // 3 and 4, so the next two lines become logical partitions 5 and 6 inside it.
    std::string f = make(8);
    tool("printf 'label: dos\\nlabel-id: "
         "0x12345678\\n2048,2048,c\\n4096,8192,5\\n0,0\\n0,0\\n"
         "6144,1024,83\\n9216,1024,83\\n' | sfdisk --no-reread --no-tell-kernel " +
         f);
    return f;
  }

  // A hybrid disc: its El Torito boot image is the FAT image appended as
  // MBR partition 2.
  std::string hybrid() {
    std::string dir = name(), f = name();
    tool("mkdir -p " + dir + "/tree && echo disc > " + dir +
         "/tree/README && mkfs.fat -C " + dir +
         "/efi.img 1440 && xorriso -as mkisofs -quiet -o " + f +
         " -append_partition 2 0xef " + dir +
         "/efi.img -e --interval:appended_partition_2:all:: -no-emul-boot " + dir +
         "/tree");
    return f;
  }

private:
  std::string name() {
    // The process id keeps parallel test runs apart, and the length of files_ numbers the names
    // within one fixture. The name is recorded before anything is created, so whatever a failing
    // tool leaves behind is still removed.
    std::string f = "/tmp/lumo-efidisk-" + std::to_string(getpid()) + "-" +
                    std::to_string(files_.size());
    files_.push_back(f);
    std::filesystem::remove_all(f);
    return f;
  }

  std::string make(unsigned mib) {
    std::string f = name();
    tool("truncate -s " + std::to_string(mib) + "M " + f);
    return f;
  }

  // Returns void because a fatal ASSERT can only be used in such a function.
  static void tool(const std::string &cmd) {
    CommandResult r = run_command(cmd);
    ASSERT_EQ(r.status, 0) << cmd << "\n" << r.output;
  }

  std::vector<std::string> files_;
};

lumo_host_block_device file_disk(std::vector<uint8_t> path, const std::string &file) {
  lumo_host_block_device d;
  d.device_path = std::move(path);
  d.file = file;
  return d;
}

class Efidisk : public FirmwareTest {
protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    // The msdos and GPT maps are set up by hand here; without them, names such as hd0,gpt1 could
    // not be resolved.
    lumo_mod_init_mbrslice(nullptr);
    lumo_mod_init_guidslice(nullptr);
  }

  void TearDown() override {
    // The driver goes first, while the partition maps it was started with are still present, and
    // the maps then leave in reverse order of their set-up.
    Stop();
    lumo_mod_fini_guidslice();
    lumo_mod_fini_mbrslice();
    lumo_errno = LUMO_ERR_NONE;
  }

  // A fresh firmware with config's devices, and the driver started on it.
  void Start() {
    // Stopping first lets a test call Start repeatedly, as the boot location test does for each
    // case, without registering the driver twice.
    Stop();
    Boot();
    // A new device may reuse a name such as hd0, so blocks cached from the previous firmware's
    // disk must not answer for it.
    lumo_disk_cache_invalidate_all();
    lumo_efidisk_init();
    started = true;
  }

  void Stop() {
    // The flag makes a second Stop harmless: a test may stop the driver itself and TearDown will
    // call this again.
    if (started)
      lumo_efidisk_fini();
    started = false;
  }

  // Looked up in the list on each call instead of being kept, so a stopped driver shows up as
  // null.
  static lumo_disk_dev *driver() {
    for (lumo_disk_dev *d = lumo_disk_dev_list; d; d = d->next)
      if (std::strcmp(d->name, "efidisk") == 0)
        return d;
    return nullptr;
  }

  static std::vector<std::string> iterate(lumo_disk_pull_t pull) {
    std::vector<std::string> names;
    driver()->iterate(
        [](const char *name, void *data) {
          // The name is copied into a string during the call, and returning 0 asks for the next
          // disk.
          static_cast<std::vector<std::string> *>(data)->push_back(name);
          return 0;
        },
        &names, pull);
    return names;
  }

  static std::string name_of(efi_handle_t handle) {
    // The caller owns the returned string. A handle without a name becomes the text (none), so
    // results can be compared as plain strings.
    char *name = lumo_efidisk_get_device_name(handle);
    std::string s = name ? name : "(none)";
    lumo_free(name);
    return s;
  }

  // The driver's own open, on a record the disk layer would pass.
  struct opened {
    lumo_err_t err;
    lumo_disk disk;
  };
  static opened open_raw(const char *name) {
    // The fields start at the disk layer's defaults, which lets a test see what the driver's open
    // replaces. The record keeps the name pointer without copying it, so the name must outlive the
    // result.
    opened o = {};
    o.disk.name = const_cast<char *>(name);
    o.disk.log_sector_size = LUMO_DISK_SECTOR_BITS;
    o.disk.max_run = LUMO_DISK_MAX_RUN;
    o.err = driver()->open(name, &o.disk);
    return o;
  }

  // Destroyed with the fixture, after TearDown has stopped the driver that reads these files.
  ImageFiles images;
  bool started = false;
};

TEST_F(Efidisk, SortsWholeDisksIntoKindsAndNamesThemInOrder) {
  std::string gpt = images.gpt(), mbr = images.mbr();
  const efi_guid_t view_guid = {
      0x2b0585eb, 0xd8b8, 0x49a9, {0x8b, 0x8c, 0xe2, 0x1b, 0x01, 0xae, 0xf2, 0xb7}};
  lumo_host_block_device read_only_512 = memory_disk(sata(2), 64 << 10);
  // Being read-only does not make a disk a CD: with 512-byte blocks it is still expected among the
  // hard disks.
  read_only_512.read_only = true;
  lumo_host_block_device pxe = memory_disk(virtio(6), 4096, 1);
  pxe.media_id = 0x69505845;
  // The list order differs from the naming order on purpose, so names taken from the handle order
  // would fail.
  config.block_devices = {
      file_disk(sata(0), gpt),   // 0
      file_disk(virtio(4), mbr), // 1
      optical(sata(1), 2 << 20), // 2
      optical(below(sata(1), {lumo_host_cdrom_node(1, 0, 1024)}),
              2 << 20),            // 3: its boot image
      optical(virtio(5), 1 << 20), // 4
      memory_disk(
          lumo_host_device_path({lumo_host_pci_root_node(), lumo_host_pci_node(0x1f, 0),
                                 lumo_host_acpi_node(floppy_hid, 0)}),
          1474560),                   // 5
      read_only_512,                  // 6
      memory_disk(sata(2), 64 << 10), // 7: same path as 6
      memory_disk(below(virtio(4), {lumo_host_vendor_media_node(view_guid, {})}),
                  4096), // 8
      pxe,               // 9
      memory_disk(
          below(virtio(7), {lumo_host_hard_drive_node(1, 2048, 64, no_signature, 1, 1)}),
          32 << 10), // 10: no parent
  };
  Start();

  // Last nodes ascend: Pci(4,0) before Sata(0) before Sata(2) before a
  // hard-drive node; Pci(5,0) before Sata(1).
  EXPECT_EQ(iterate(LUMO_DISK_PULL_NONE),
            (std::vector<std::string>{"hd0", "hd1", "hd2", "hd3"}));
  EXPECT_EQ(iterate(LUMO_DISK_PULL_REMOVABLE),
            (std::vector<std::string>{"fd0", "cd0", "cd1"}));
  // These devices are all found by the two earlier passes, so a rescan has nothing to add.
  EXPECT_TRUE(iterate(LUMO_DISK_PULL_RESCAN).empty());

  // Device 3 lies below the disc of device 2 and takes its name, while 6 and 7 share a path and so
  // share hd2. Device 10 is the fourth hard disk, hd3, in the listing above, yet its handle has no
  // name.
  const std::map<size_t, std::string> expected = {
      {0, "hd1"}, {1, "hd0"}, {2, "cd1"},    {3, "cd1"},    {4, "cd0"},    {5, "fd0"},
      {6, "hd2"}, {7, "hd2"}, {8, "(none)"}, {9, "(none)"}, {10, "(none)"}};
  for (const auto &[device, name] : expected)
    EXPECT_EQ(name_of(lumo_host_block_handle(device)), name) << "device " << device;

  // Device 10 is a disk, but its handle's path names a partition, whose
  // disk path belongs to no handle: it has no name.
  // Partitions never are disks of their own, nor is an extended partition
  // that holds logical ones: they are named on their disks.
  std::vector<std::string> gpt_names, mbr_names;
  for (efi_handle_t h : lumo_host_partition_handles(0))
    gpt_names.push_back(name_of(h));
  for (efi_handle_t h : lumo_host_partition_handles(1))
    mbr_names.push_back(name_of(h));
  EXPECT_EQ(gpt_names, (std::vector<std::string>{"hd1,gpt1", "hd1,gpt2"}));
  // The second handle is the extended partition, which gets the bare disk name.
  EXPECT_EQ(mbr_names,
            (std::vector<std::string>{"hd0,msdos1", "hd0", "hd0,msdos5", "hd0,msdos6"}));

  // The hook returns 1 on its second call. iterate must pass that value on and stop there,
  // although four hard disks exist.
  int hook_calls = 0;
  EXPECT_EQ(driver()->iterate([](const char *, void *data)
                                  -> int { return ++*static_cast<int *>(data) == 2; },
                              &hook_calls, LUMO_DISK_PULL_NONE),
            1);
  EXPECT_EQ(hook_calls, 2);
}

TEST_F(Efidisk, OpenReadsTheNameAndTheMediaRecord) {
  lumo_host_block_device bad_align = memory_disk(virtio(5), 4096);
  // Neither 3 nor 768 is a power of two, so open must refuse both, just as it refuses a block size
  // of 0.
  bad_align.io_align = 3;
  lumo_host_block_device odd_size = memory_disk(virtio(6), 4096, 768);
  lumo_host_block_device no_size = memory_disk(virtio(7), 4096, 0);
  lumo_host_block_device endless = memory_disk(virtio(8), 64 << 10, 4096);
  endless.last_block_given = true;
  endless.last_block = LUMO_UINT64_MAX;
  // PCI slots 3 to 8 ascend, so the entries become hd0 to hd5 in this order, and hd6 is the first
  // number past the end.
  config.block_devices = {memory_disk(virtio(3), 64 << 10),
                          memory_disk(virtio(4), 64 << 10),
                          bad_align,
                          odd_size,
                          no_size,
                          endless};
  Start();

  // Digits are read up to the first other character, so hd1x opens hd1. 4294967296 is 2^32 and
  // would wrap to drive 0 in 32 bits, and 2147483648 is one more than a signed int holds; both are
  // refused as names, before any drive is looked up. A well-formed name without a drive gets the
  // other message.
  const struct {
    const char *name;
    lumo_err_t err;
    const char *message;
  } cases[] = {
      {"hd1", LUMO_ERR_NONE, ""},
      {"hd1x", LUMO_ERR_NONE, ""},
      {"hd", LUMO_ERR_UNKNOWN_DEVICE, "not a efidisk"},
      {"hd4294967296", LUMO_ERR_UNKNOWN_DEVICE, "not a efidisk"},
      {"hd2147483648", LUMO_ERR_UNKNOWN_DEVICE, "not a efidisk"},
      {"xd0", LUMO_ERR_UNKNOWN_DEVICE, "not a efidisk"},
      {"h0", LUMO_ERR_UNKNOWN_DEVICE, "not a efidisk"},
      {"", LUMO_ERR_UNKNOWN_DEVICE, "not a efidisk"},
      {"hd6", LUMO_ERR_UNKNOWN_DEVICE, "no such device"},
      {"fd0", LUMO_ERR_UNKNOWN_DEVICE, "no such device"},
      {"hd2", LUMO_ERR_IO, "invalid buffer alignment 3"},
      {"hd3", LUMO_ERR_IO, "invalid sector size 768"},
      {"hd4", LUMO_ERR_IO, "invalid sector size 0"},
  };
  for (const auto &c : cases) {
    // An error from the previous case would otherwise still be set when the next open runs.
    lumo_errno = LUMO_ERR_NONE;
    opened o = open_raw(c.name);
    EXPECT_EQ(o.err, c.err) << c.name;
    if (c.err) {
      EXPECT_STREQ(lumo_errmsg, c.message) << c.name;
    }
  }

  opened hd1 = open_raw("hd1");
  // The id is the drive number above the letter of the kind: 1 << 8 plus 0x68 for h.
  EXPECT_EQ(hd1.disk.id, 0x168U);
  // 64 KiB in sectors of 512 bytes, whose base-2 logarithm is the 9 checked next.
  EXPECT_EQ(hd1.disk.total_sectors, 128U);
  EXPECT_EQ(hd1.disk.log_sector_size, 9);
  EXPECT_EQ(hd1.disk.max_run, 20U);

  // LastBlock all ones: the size is not reported, and reading works
  // (a size of LastBlock + 1 would wrap to 0 and refuse every read).
  opened hd5 = open_raw("hd5");
  ASSERT_EQ(hd5.err, LUMO_ERR_NONE);
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(hd5.disk.log_sector_size, 12);
  EXPECT_EQ(hd5.disk.total_sectors, LUMO_DISK_SIZE_UNKNOWN);
  lumo_disk_t endless_disk = lumo_disk_open("hd5");
  ASSERT_NE(endless_disk, nullptr) << lumo_errmsg;
  EXPECT_EQ(lumo_disk_native_sectors(endless_disk), LUMO_DISK_SIZE_UNKNOWN);
  uint8_t sector[512];
  // Sector 9 starts at byte 4608, which is 512 bytes into the second 4096-byte block, so the read
  // also converts between the two sector sizes.
  EXPECT_EQ(lumo_disk_read(endless_disk, 9, 0, sizeof(sector), sector), LUMO_ERR_NONE)
      << lumo_errmsg;
  EXPECT_EQ(std::memcmp(sector, pattern(16 << 10).data() + 9 * 512, 512), 0);
  lumo_disk_close(endless_disk);
}

struct block_case {
  uint32_t block_size;
  uint32_t io_align;
};

class EfidiskRead : public Efidisk, public ::testing::WithParamInterface<block_case> {};

// Through the disk layer, whose 32 KiB blocks the driver reads in native
// blocks; a disk that ends in a partial cache block is read there in exact
// native blocks.  With IoAlign 4096 every buffer goes through a bounce
// buffer, and the firmware sees only aligned ones.
TEST_P(EfidiskRead, DeliversTheBytesOfEveryRange) {
  const block_case c = GetParam();
  // Three extra blocks leave the size short of a 32 KiB multiple: with 512-byte blocks the last
  // cache block holds 1536 bytes, with 4096-byte blocks 12288.
  const size_t bytes = (1 << 20) + 3 * c.block_size;
  lumo_host_block_device d = memory_disk(virtio(3), bytes, c.block_size);
  d.io_align = c.io_align;
  config.block_devices = {d};
  Start();
  const std::vector<uint8_t> want = pattern(bytes);

  lumo_disk_t disk = lumo_disk_open("hd0");
  ASSERT_NE(disk, nullptr) << lumo_errmsg;
  // The disk layer counts in 512-byte sectors whatever the native block size: with 4096-byte
  // blocks that is 2072.
  EXPECT_EQ(lumo_disk_native_sectors(disk), bytes / 512);
  // The ranges cover one sector, an offset larger than a sector, three whole cache blocks, a long
  // run unaligned at both ends, the very last byte, and the last 17 sectors. With 512-byte blocks
  // those 17 start at sector 2034 and cross the cache boundary at 2048 into the partial block.
  const struct {
    uint64_t sector, offset;
    size_t size;
  } reads[] = {
      {0, 0, 512},         {1, 1000, 5000},           {64, 0, 96 << 10},
      {100, 7, 300 << 10}, {bytes / 512 - 1, 511, 1}, {bytes / 512 - 17, 0, 17 * 512},
  };
  for (const auto &r : reads) {
    std::vector<uint8_t> got(r.size);
    ASSERT_EQ(lumo_disk_read(disk, r.sector, r.offset, r.size, got.data()), LUMO_ERR_NONE)
        << lumo_errmsg;
    EXPECT_EQ(std::memcmp(got.data(), want.data() + r.sector * 512 + r.offset, r.size), 0)
        << "sector " << r.sector << " offset " << r.offset << " size " << r.size;
  }
  lumo_disk_close(disk);

  for (const lumo_host_block_transfer &t : lumo_host_block_transfers()) {
    EXPECT_EQ(t.status, EFI_SUCCESS) << "lba " << t.lba;
    // An alignment of 0 means no demand, and it would also divide by zero in the check.
    if (c.io_align) {
      EXPECT_EQ(t.buffer % c.io_align, 0U);
    }
    // 20 is the max_run that open sets, so the disk layer may not join more cache blocks than that
    // into one transfer.
    EXPECT_LE(t.size, 20U * LUMO_DISK_CACHE_SIZE);
  }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, EfidiskRead,
                         ::testing::Values(block_case{512, 0}, block_case{1024, 0},
                                           block_case{2048, 0}, block_case{4096, 0},
                                           block_case{512, 4096},
                                           block_case{4096, 4096}));

TEST_F(Efidisk, UnalignedBuffersGoThroughABounceBuffer) {
  lumo_host_block_device d = memory_disk(virtio(3), 64 << 10);
  d.io_align = 64;
  config.block_devices = {d};
  Start();
  opened o = open_raw("hd0");
  ASSERT_EQ(o.err, LUMO_ERR_NONE);
  // Aligning the storage and then stepping one byte in makes buf misaligned for certain, where an
  // ordinary array might happen to be aligned.
  alignas(64) uint8_t storage[3 * 512 + 64];
  uint8_t *buf = storage + 1;

  // Called on the driver itself, since the disk layer could put a buffer of its own in between.
  ASSERT_EQ(driver()->read(&o.disk, 5, 2, buf), LUMO_ERR_NONE);
  EXPECT_EQ(std::memcmp(buf, pattern(64 << 10).data() + 5 * 512, 2 * 512), 0);
  ASSERT_FALSE(lumo_host_block_transfers().empty());
  EXPECT_EQ(lumo_host_block_transfers().back().buffer % 64, 0U);
  // The address the firmware got is both aligned and different from buf, so the data must have
  // been copied.
  EXPECT_NE(lumo_host_block_transfers().back().buffer, reinterpret_cast<uintptr_t>(buf));

  std::memset(buf, 0xa5, 512);
  ASSERT_EQ(driver()->write(&o.disk, 9, 1, buf), LUMO_ERR_NONE);
  const std::vector<uint8_t> &contents = lumo_host_block_contents(0);
  // The first and last bytes of sector 9 changed and the first byte of sector 10 did not, so
  // exactly one sector was written.
  EXPECT_EQ(contents[9 * 512], 0xa5);
  EXPECT_EQ(contents[10 * 512 - 1], 0xa5);
  EXPECT_EQ(contents[10 * 512], pattern(64 << 10)[10 * 512]);
}

TEST_F(Efidisk, FirmwareFailuresBecomeReadAndWriteErrors) {
  lumo_host_block_device bad = memory_disk(virtio(3), 64 << 10);
  bad.bad_blocks = {3};
  lumo_host_block_device locked = memory_disk(virtio(4), 64 << 10);
  locked.read_only = true;
  config.block_devices = {bad, locked};
  Start();

  // The disk layer falls back to the exact sectors asked for when a whole
  // cache block cannot be read, so only the bad sector itself fails.
  lumo_disk_t disk = lumo_disk_open("hd0");
  ASSERT_NE(disk, nullptr) << lumo_errmsg;
  uint8_t sector[512];
  EXPECT_EQ(lumo_disk_read(disk, 0, 0, sizeof(sector), sector), LUMO_ERR_NONE);
  // Sectors 0 and 3 share a cache block, so the earlier success shows that the bad sector does not
  // spoil its neighbours.
  EXPECT_EQ(lumo_disk_read(disk, 3, 0, sizeof(sector), sector), LUMO_ERR_READ_ERROR);
  EXPECT_STREQ(lumo_errmsg, "failure reading sector 0x3 from `hd0'");
  lumo_disk_close(disk);

  opened o = open_raw("hd1");
  ASSERT_EQ(o.err, LUMO_ERR_NONE);
  // The driver is called directly, and the firmware's refusal to write a read-only disk must come
  // back as a write error naming the sector and the disk.
  EXPECT_EQ(driver()->write(&o.disk, 2, 1, sector), LUMO_ERR_WRITE_ERROR);
  EXPECT_STREQ(lumo_errmsg, "failure writing sector 0x2 to `hd1'");
}

TEST_F(Efidisk, MediaChangesAndMissingMedia) {
  config.block_devices = {optical(virtio(5), 64 << 10)};
  Start();
  opened o = open_raw("cd0");
  ASSERT_EQ(o.err, LUMO_ERR_NONE);
  std::vector<uint8_t> block(2048);
  // Sector 1 is counted in the disc's own 2048-byte blocks here, hence the comparison with byte
  // 2048 of the pattern.
  ASSERT_EQ(driver()->read(&o.disk, 1, 1, block.data()), LUMO_ERR_NONE);
  EXPECT_EQ(block[0], pattern(4096)[2048]);

  // The firmware notices the new disc on the next transfer, which fails;
  // the one after that reads the new disc under its new MediaId.
  lumo_host_change_media(0, std::vector<uint8_t>(32 << 10, 0x5a));
  EXPECT_EQ(driver()->read(&o.disk, 1, 1, block.data()), LUMO_ERR_READ_ERROR);
  EXPECT_STREQ(lumo_errmsg, "failure reading sector 0x1 from `cd0'");
  ASSERT_EQ(driver()->read(&o.disk, 1, 1, block.data()), LUMO_ERR_NONE);
  EXPECT_EQ(block[0], 0x5a);

  lumo_host_remove_media(0);
  // Missing media gives a different error from a failed read, so a caller can tell an empty drive
  // from a bad disc.
  EXPECT_EQ(driver()->read(&o.disk, 1, 1, block.data()), LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "no media in `cd0'");
}

TEST_F(Efidisk, HandlesOfOpenedDisksAndPartitions) {
  std::string gpt = images.gpt(), mbr = images.mbr();
  config.block_devices = {file_disk(sata(0), gpt), file_disk(sata(1), mbr),
                          optical(sata(2), 1 << 20)};
  Start();

  // The table is filled after Start because the handles belong to the firmware that was just
  // booted.
  const struct {
    const char *name;
    efi_handle_t handle;
  } cases[] = {
      {"hd0", lumo_host_block_handle(0)},
      {"hd0,gpt2", lumo_host_partition_handle(0, 2)},
      {"hd1,msdos1", lumo_host_partition_handle(1, 1)},
      // A logical partition's handle hangs below the extended one's, not
      // below the disk's.
      {"hd1,msdos5", nullptr},
      {"cd0", lumo_host_block_handle(2)},
  };
  for (const auto &c : cases) {
    lumo_disk_t disk = lumo_disk_open(c.name);
    ASSERT_NE(disk, nullptr) << c.name << ": " << lumo_errmsg;
    EXPECT_EQ(lumo_efidisk_get_device_handle(disk), c.handle) << c.name;
    lumo_disk_close(disk);
  }

  // A disk of another driver must give a null handle. The callbacks are null as well, so the
  // lookup has to decide without calling any of them.
  lumo_disk_dev other = {
      .name = "other",
      .id = 99,
      .iterate = nullptr,
      .open = nullptr,
      .close = nullptr,
      .read = nullptr,
      .write = nullptr,
      .next = nullptr,
  };
  lumo_disk foreign = {};
  foreign.dev = &other;
  EXPECT_EQ(lumo_efidisk_get_device_handle(&foreign), nullptr);
}

// Where the image came from, as start-up asks for it.
TEST_F(Efidisk, BootLocationNamesTheImagePartition) {
  std::string gpt = images.gpt(), mbr = images.mbr();
  // A GPT on 4096-byte blocks: header in block 1, entries in block 2, one
  // partition over blocks 8 to 23.
  std::vector<uint8_t> big(64 * 4096, 0);
  // A protective MBR: type 0xee in the first partition entry, and the boot signature in the last
  // two bytes of the 512-byte sector.
  big[446 + 4] = 0xee;
  big[510] = 0x55;
  big[511] = 0xaa;
  std::memcpy(&big[4096], "EFI PART", 8);
  // Stores the low n bytes of v in little-endian order, as GPT fields are laid out.
  auto put = [&](size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; i++)
      big[at + i] = uint8_t(v >> (8 * i));
  };
  put(4096 + 72, 2, 8);   // entries LBA
  put(4096 + 80, 4, 4);   // entry count
  put(4096 + 84, 128, 4); // entry size
  // Entry 0 covers blocks 8 to 23 and entry 1 blocks 24 to 39. The header announces four entries;
  // the other two keep a zero type GUID, which marks them as unused.
  for (int entry = 0; entry < 2; entry++) {
    const size_t e = 2 * 4096 + 128 * entry;
    big[e] = 1; // a type GUID that is not zero
    put(e + 32, 8 + 16 * entry, 8);
    put(e + 40, 23 + 16 * entry, 8);
  }
  lumo_host_block_device disc = file_disk(sata(1), images.hybrid());
  disc.block_size = 2048;
  disc.read_only = true;
  lumo_host_block_device big_disk;
  big_disk.device_path = virtio(3);
  big_disk.memory = big;
  big_disk.block_size = 4096;

  // The partition number counts the fake's partition handles, not the name's number: on the MBR
  // disk handle 3 is the first logical partition, msdos5, after the primary and the extended one.
  // 0 stands for the whole device.
  const struct {
    const char *what;
    std::vector<lumo_host_block_device> devices;
    unsigned partition;
    const char *name;
  } cases[] = {
      {"GPT partition", {file_disk(sata(0), gpt)}, 1, "hd0,gpt1"},
      {"logical partition", {file_disk(sata(0), mbr)}, 3, "hd0,msdos5"},
      {"4096-byte blocks", {big_disk}, 2, "hd0,gpt2"},
      {"whole disk", {memory_disk(sata(0), 64 << 10)}, 0, "hd0"},
      {"disc boot image over the whole disc",
       {optical(sata(1), 1 << 20),
        optical(below(sata(1), {lumo_host_cdrom_node(1, 0, 512)}), 1 << 20)},
       0,
       "cd0"},
      // The hybrid MBR counts 512-byte sectors, which the msdos map takes
      // for the disc's 2048-byte blocks: no partition matches the image.
      {"disc boot image inside the disc", {disc}, 1, "cd0"},
  };
  for (const auto &c : cases) {
    config.block_devices = c.devices;
    // The image is on the last device listed, so in the disc case with two devices it is started
    // from the boot image handle and must still be named after its parent disc.
    config.image_disk = int(c.devices.size()) - 1;
    config.image_partition = c.partition;
    Start();
    char *device = nullptr, *path = nullptr;
    // Both strings are allocated for the caller and freed in each pass; the path is the image's
    // directory without the file name.
    lumo_machine_boot_location(&device, &path);
    EXPECT_STREQ(device, c.name) << c.what;
    EXPECT_STREQ(path, "/EFI/BOOT") << c.what;
    lumo_free(device);
    lumo_free(path);
  }
}

TEST_F(Efidisk, StartRegistersAndStopRemovesTheDriver) {
  config.block_devices = {memory_disk(virtio(3), 64 << 10)};
  Start();
  // Starting the driver also installs its shutdown function as the disk layer's firmware hook.
  EXPECT_EQ(lumo_disk_firmware_fini, lumo_efidisk_fini);
  ASSERT_NE(driver(), nullptr);
  EXPECT_EQ(driver()->id, uint32_t(LUMO_DISK_DEV_EFIDISK_ID));
  lumo_disk_t disk = lumo_disk_open("hd0");
  ASSERT_NE(disk, nullptr) << lumo_errmsg;
  lumo_disk_close(disk);

  Stop();
  EXPECT_EQ(driver(), nullptr);
  // With the driver off the list, opening by name must fail as not found instead of reaching the
  // stopped driver.
  EXPECT_EQ(lumo_disk_open("hd0"), nullptr);
  EXPECT_STREQ(lumo_errmsg, "disk `hd0' not found");
}

} // namespace
