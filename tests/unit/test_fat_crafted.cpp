// The FAT driver on volumes built byte by byte: the boot-sector checks,
// the FAT type, broken chains, names and timestamps.
#include <gtest/gtest.h>

#include <lumo/device.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/mm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fs_listing.h"
#include "support/mem_disk.h"

// Builds small FAT volumes in memory, damages chosen fields and checks how the driver reacts. A
// Layout gives the geometry, Volume turns it into bytes and offers helpers for FAT entries,
// directory entries and long names, and the fixture's use() puts the result on a disk and opens
// it. Tests then call the driver's operations directly through mounts(), list() and read(), or
// fill in a lumo_file by hand. Changes to a Volume have to come before use(), which is what hands
// the bytes to the disk.
LUMO_EXTERN_C void lumo_mod_init_fat(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fat(void);

namespace {

// The defaults describe a FAT16 volume: 1 reserved sector, 2 x 17 FAT sectors and 1 root sector
// leave 4200 - 36 = 4164 data clusters. One FAT holds 17 x 256 = 4352 entries, enough for all of
// them.
struct Layout {
  uint16_t bytes_per_sector = 512;
  uint8_t sectors_per_cluster = 1;
  uint16_t reserved = 1;
  uint8_t fats = 2;
  uint16_t root_entries = 16; // 0 makes a FAT32 volume
  uint32_t sectors_per_fat = 17;
  uint32_t total_sectors = 4200;
  // The width is not stored on the volume. The driver works out the type itself, so a layout must
  // choose a matching width unless the mismatch is the point of the test.
  int width = 16; // how the FAT is written
  uint8_t media = 0xF8;
  uint32_t root_cluster = 2;
  uint32_t serial = 0x1234ABCD;
};

// Year since 1980 in the top 7 bits, then 4 bits of month and 5 of day: 2010-05-06 gives 30 << 9 |
// 5 << 5 | 6 = 15526. Nothing is checked, so month 13 or day 0 can be encoded for the invalid
// cases.
constexpr uint16_t date_of(unsigned y, unsigned m, unsigned d) {
  return uint16_t((y - 1980) << 9 | m << 5 | d);
}
// 5 bits of hour, 6 of minute and 5 of seconds halved, so odd seconds are rounded down: 07:08:10
// gives 7 << 11 | 8 << 5 | 5 = 14597. Hour 24 and minute 60 still fit their fields.
constexpr uint16_t time_of(unsigned h, unsigned m, unsigned s) {
  return uint16_t(h << 11 | m << 5 | s / 2);
}
constexpr uint16_t GOOD_DATE = date_of(2010, 5, 6);
constexpr uint16_t GOOD_TIME = time_of(7, 8, 10);
// GOOD_DATE and GOOD_TIME taken as UTC, in seconds since 1970.
constexpr int64_t GOOD_MTIME = 1273129690;

// Little-endian, as FAT stores its numbers. Higher bits of v are dropped, which put32 and entry()
// use to store the low half of a value.
void put16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// A volume in memory: boot sector, FAT copies, root and data areas.
class Volume {
public:
  // Lays out the areas in the order reserved sectors, FAT copies, root directory, data, then fills
  // in the boot sector and the first FAT entries. With the default layout the FATs start at sector
  // 1, the root at 35 and the data at 36.
  explicit Volume(const Layout &layout) : l(layout) {
    bool fat32 = l.root_entries == 0;
    fat_start = l.reserved;
    root_start = fat_start + l.fats * l.sectors_per_fat;
    // Rounds up to whole sectors: 16 entries of 32 bytes fill one sector of 512 bytes. With no
    // root entries the result is 0, since a FAT32 root lies in the data area.
    uint32_t root_sectors =
        (l.root_entries * 32 + l.bytes_per_sector - 1) / l.bytes_per_sector;
    data_start = root_start + root_sectors;
    bytes.assign(size_t(l.total_sectors) * l.bytes_per_sector, 0);

    uint8_t *b = bytes.data();
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, "CRAFTED ", 8);
    put16(b + 11, l.bytes_per_sector);
    b[13] = l.sectors_per_cluster;
    put16(b + 14, l.reserved);
    b[16] = l.fats;
    put16(b + 17, l.root_entries);
    // The sector count has a 16-bit and a 32-bit field. One of them is filled and the other stays
    // zero.
    if (l.total_sectors < 0x10000 && !fat32)
      put16(b + 19, l.total_sectors);
    else
      put32(b + 32, l.total_sectors);
    b[21] = l.media;
    // FAT32 has its own 32-bit FAT size and keeps the serial number further on. The 16-bit FAT
    // size stays zero on such a volume.
    if (fat32) {
      put32(b + 36, l.sectors_per_fat);
      put32(b + 44, l.root_cluster);
      put32(b + 67, l.serial);
    } else {
      put16(b + 22, l.sectors_per_fat);
      put32(b + 39, l.serial);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    // All bits of an entry set, which is also the end mark: 0xFFF, 0xFFFF or, since FAT32 uses 28
    // of its 32 bits, 0x0FFFFFFF.
    uint32_t mask = l.width == 32 ? 0x0FFFFFFF : (1U << l.width) - 1;
    // Entry 0 repeats the media byte below set bits, 0xFFF8 on the default volume. The driver
    // compares the two, so a volume without this entry would be refused.
    set_fat(0, (mask & ~0xFFU) | l.media);
    set_fat(1, mask);
    // The root of a FAT32 volume is an ordinary chain, here of a single cluster.
    if (fat32)
      set_fat(l.root_cluster, mask);
  }

  uint8_t *sector(uint64_t n) { return bytes.data() + n * l.bytes_per_sector; }
  uint32_t cluster_bytes() const {
    return uint32_t(l.bytes_per_sector) * l.sectors_per_cluster;
  }
  // Cluster numbers start at 2, so cluster 2 is the first of the data area and cluster 40 of the
  // default volume lies in sector 36 + 38 = 74. A number below 2 would wrap around.
  uint8_t *cluster(uint32_t c) {
    return sector(data_start + uint64_t(c - 2) * l.sectors_per_cluster);
  }
  // Gives the first directory slot for either kind of root. On FAT32 the entries have to fit in
  // one cluster unless the test extends the chain.
  uint8_t *root() {
    return l.root_entries ? sector(root_start) : cluster(l.root_cluster);
  }

  void set_fat_copy(unsigned copy, uint32_t cluster, uint32_t value) {
    uint8_t *fat = sector(fat_start + copy * l.sectors_per_fat);
    if (l.width == 32) {
      put32(fat + 4 * cluster, value);
    } else if (l.width == 16) {
      put16(fat + 2 * cluster, value);
    } else {
      // Two 12-bit entries share three bytes. An even cluster takes the low 12 bits of the pair at
      // its offset and an odd one the high 12, and the other 4 bits belong to the neighbour and
      // are kept. Entry 2 = 0x003 and entry 3 = 0xFFF give the bytes 03 F0 FF from byte 3 on.
      // value must fit in 12 bits.
      uint8_t *p = fat + cluster + cluster / 2;
      uint32_t pair = p[0] | p[1] << 8;
      pair = cluster & 1 ? (pair & 0x000F) | (value << 4) : (pair & 0xF000) | value;
      put16(p, pair);
    }
  }
  void set_fat(uint32_t cluster, uint32_t value) {
    for (unsigned copy = 0; copy < l.fats; copy++)
      set_fat_copy(copy, cluster, value);
  }
  // A chain through the given clusters, ended by the end mark.
  void chain(const std::vector<uint32_t> &clusters) {
    uint32_t end = l.width == 32 ? 0x0FFFFFFF : (1U << l.width) - 1;
    // The entry of each cluster holds the number of the next. A list of one cluster just gets the
    // end mark.
    for (size_t i = 0; i < clusters.size(); i++)
      set_fat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : end);
  }

  // name is the raw stored form: exactly 11 characters, 8 for the base and 3 for the extension,
  // padded with spaces and without a dot. The first cluster is split, with its high half at offset
  // 20 and its low half at 26.
  static void entry(uint8_t *dir, int slot, const char name[12], uint8_t attr,
                    uint32_t first, uint32_t size, uint16_t date = GOOD_DATE,
                    uint16_t time = GOOD_TIME) {
    uint8_t *e = dir + 32 * slot;
    std::memcpy(e, name, 11);
    e[11] = attr;
    put16(e + 20, first >> 16);
    put16(e + 22, time);
    put16(e + 24, date);
    put16(e + 26, first);
    put32(e + 28, size);
  }
  static void long_piece(uint8_t *dir, int slot, uint8_t sequence, uint8_t checksum,
                         const std::u16string &units) {
    uint8_t *e = dir + 32 * slot;
    // The 13 UTF-16 units lie in three groups, around the attribute and checksum bytes and around
    // the first-cluster field at offset 26.
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    e[0] = sequence;
    e[11] = 0x0F;
    e[13] = checksum;
    // A name that ends inside the piece has a zero unit, then padding.
    for (int i = 0; i < 13; i++) {
      int n = int(units.size());
      put16(e + offsets[i], i < n ? units[size_t(i)] : i == n ? 0 : 0xFFFF);
    }
  }
  // A long name over as many pieces as it needs, ahead of its short entry.
  static int long_name(uint8_t *dir, int slot, const std::u16string &name,
                       const char *short_name, uint8_t checksum_delta = 0) {
    const std::u16string &units = name;
    // Rounds up: 33 units need (33 + 12) / 13 = 3 pieces, the last one holding 7 units.
    int pieces = int((units.size() + 12) / 13);
    uint8_t sum = checksum(short_name) + checksum_delta;
    // Pieces are stored last first, and the first one stored carries the flag 0x40. Three pieces
    // get the sequence bytes 0x43, 0x02 and 0x01.
    for (int p = pieces; p >= 1; p--)
      long_piece(dir, slot++, uint8_t(p | (p == pieces ? 0x40 : 0)), sum,
                 units.substr(size_t(p - 1) * 13, 13));
    return slot;
  }
  // Rotates the sum right by one bit and adds the next of the 11 raw name bytes, modulo 256. This
  // value ties long-name pieces to their short entry.
  static uint8_t checksum(const char *name) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; i++)
      sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + uint8_t(name[i]));
    return sum;
  }

  Layout l;
  // Counted in sectors from the start of the volume. On FAT32 root_start equals data_start.
  uint64_t fat_start, root_start, data_start;
  std::vector<uint8_t> bytes;
};

// A small FAT32 layout: the driver goes by the FAT size field, not by the
// number of clusters.
Layout fat32_layout() {
  Layout l;
  l.reserved = 32;
  l.root_entries = 0;
  // 32 sectors of 128 entries make 4096, enough for the 3904 clusters that follow the 96 sectors
  // of reserved area and FATs.
  l.sectors_per_fat = 32;
  l.total_sectors = 4000;
  l.width = 32;
  return l;
}

// The boot-sector test shrinks this volume to 35 sectors, one less than the 36 that come before
// the data, to try a negative data area where a cluster spans several sectors.
Layout four_sector_clusters() {
  Layout l;
  l.sectors_per_cluster = 4;
  l.total_sectors = 16000;
  return l;
}

// The data starts at sector 1 + 2 x 3 + 4 = 11, which leaves 989 clusters. The FAT's 1536 bytes
// hold 1024 entries of 12 bits.
Layout fat12_layout() {
  Layout l;
  l.root_entries = 64;
  l.sectors_per_fat = 3;
  l.total_sectors = 1000;
  l.width = 12;
  return l;
}

// Holds one volume at a time. Calling use() again replaces the disk and the device, and whatever
// is still open is closed in TearDown before the driver is unregistered.
class FatCrafted : public ::testing::Test {
protected:
  void SetUp() override {
    lumo_mod_init_fat(nullptr);
    // The driver just registered is expected at the head of the list; the next line confirms it by
    // name.
    fat = lumo_fs_list;
    ASSERT_STREQ(fat->name, "fat");
    lumo_errno = LUMO_ERR_NONE;
  }
  void TearDown() override {
    close_device();
    lumo_mod_fini_fat();
    lumo_errno = LUMO_ERR_NONE;
  }

  // Puts the volume on a fresh disk named "vol"; the device stays open.
  void use(const Volume &v) {
    close_device();
    driver = std::make_unique<MemDiskDriver>();
    driver->add("vol", v.bytes);
    device = lumo_device_open("vol");
    ASSERT_NE(device, nullptr);
    lumo_errno = LUMO_ERR_NONE;
  }
  // The device goes first because it belongs to a disk of the driver destroyed below. Both
  // pointers end up null, so a second call does nothing.
  void close_device() {
    if (device)
      lumo_device_close(device);
    device = nullptr;
    driver.reset();
  }

  // Asks for the UUID, which the driver gives only for a volume it accepts. The error state is
  // left as the driver set it, so that the caller can check code and message.
  bool mounts() {
    char *uuid = nullptr;
    lumo_errno = LUMO_ERR_NONE;
    fat->uuid(device, &uuid);
    lumo_free(uuid);
    return uuid != nullptr;
  }

  lumo_err_t list(const char *path, std::vector<Listed> *out) {
    lumo_errno = LUMO_ERR_NONE;
    return fat->dir(device, path, lumo_test_collect_listing, out);
  }

  // Opens through the driver and reads up to len bytes at 0; -1 when the
  // open fails.
  lumo_ssize_t read(const char *path, std::string *out, lumo_size_t len = 1 << 20) {
    lumo_errno = LUMO_ERR_NONE;
    lumo_file file = {};
    file.device = device;
    if (fat->open(&file, path) != LUMO_ERR_NONE)
      return -1;
    std::vector<char> buf(len);
    // The request is limited to the file's size because the driver is called directly, without the
    // file layer above it. A failed read returns -1 as a failed open does; lumo_errmsg tells them
    // apart.
    lumo_ssize_t got = fat->read(&file, buf.data(), std::min<uint64_t>(len, file.size));
    // out stays untouched on an error or an empty read, so callers can expect an empty string
    // there.
    if (got > 0)
      out->assign(buf.data(), size_t(got));
    fat->close(&file);
    return got;
  }

  lumo_fs_t fat = nullptr;
  std::unique_ptr<MemDiskDriver> driver;
  lumo_device_t device = nullptr;
};

// Each case builds a volume that is consistent in itself and then patches single fields, so a
// refusal can be traced to that field. For the active FAT, bit 7 of the word at offset 40 switches
// the choice on and the low bits give the number: 0x81 picks the second of two copies, 0x82 one
// that does not exist, and 0x05 is ignored.
TEST_F(FatCrafted, BootSectorChecks) {
  const struct {
    const char *what;
    Layout layout;
    // Runs after the volume is built, so it overrides what the constructor wrote. Null leaves the
    // volume as it is.
    std::function<void(Volume &)> patch;
    bool mounts;
  } cases[] = {
      {"FAT16 as built", Layout(), nullptr, true},
      {"FAT12 as built", fat12_layout(), nullptr, true},
      {"FAT32 as built", fat32_layout(), nullptr, true},
      {"bytes per sector 256", Layout(), [](Volume &v) { put16(v.sector(0) + 11, 256); },
       false},
      {"bytes per sector 768", Layout(), [](Volume &v) { put16(v.sector(0) + 11, 768); },
       false},
      {"bytes per sector 0", Layout(), [](Volume &v) { put16(v.sector(0) + 11, 0); },
       false},
      {"sectors per cluster 0", Layout(), [](Volume &v) { v.sector(0)[13] = 0; }, false},
      {"sectors per cluster 3", Layout(), [](Volume &v) { v.sector(0)[13] = 3; }, false},
      {"no reserved sectors", Layout(), [](Volume &v) { put16(v.sector(0) + 14, 0); },
       false},
      {"no FATs", Layout(), [](Volume &v) { v.sector(0)[16] = 0; }, false},
      {"FAT size 0", Layout(), [](Volume &v) { put16(v.sector(0) + 22, 0); }, false},
      {"no sectors", Layout(), [](Volume &v) { put16(v.sector(0) + 19, 0); }, false},
      // 1 + 2 x 17 + 1 = 36 sectors come before the data area.
      {"data area beyond the volume", Layout(),
       [](Volume &v) { put16(v.sector(0) + 19, 35); }, false},
      {"data area beyond the volume, 4-sector clusters", four_sector_clusters(),
       [](Volume &v) { put16(v.sector(0) + 19, 35); }, false},
      {"empty data area", Layout(), [](Volume &v) { put16(v.sector(0) + 19, 36); },
       false},
      {"one data cluster", Layout(), [](Volume &v) { put16(v.sector(0) + 19, 37); },
       true},
      {"media F0 against F8 (bit 3 ignored)", Layout(),
       [](Volume &v) { v.sector(0)[21] = 0xF0; }, true},
      {"media F9 against F8", Layout(), [](Volume &v) { v.sector(0)[21] = 0xF9; }, false},
      {"FAT32 entry 0FFFFFF0, media F8", fat32_layout(),
       [](Volume &v) { v.set_fat(0, 0x0FFFFFF0); }, true},
      {"FAT32 entry 0FFFFFF0, media F9", fat32_layout(),
       [](Volume &v) {
         v.set_fat(0, 0x0FFFFFF0);
         // F0 and F9 differ in bits 0 and 3. Ignoring bit 3 still leaves a difference, so this
         // volume is refused while the one above is accepted.
         v.sector(0)[21] = 0xF9;
       },
       false},
      {"FAT32 with root entries", fat32_layout(),
       [](Volume &v) { put16(v.sector(0) + 17, 16); }, false},
      {"FAT32 version 1", fat32_layout(), [](Volume &v) { put16(v.sector(0) + 42, 1); },
       false},
      {"FAT32 active FAT 1 of 2", fat32_layout(),
       [](Volume &v) { put16(v.sector(0) + 40, 0x81); }, true},
      {"FAT32 active FAT 2 of 2", fat32_layout(),
       [](Volume &v) { put16(v.sector(0) + 40, 0x82); }, false},
      {"FAT32 active FAT ignored without bit 7", fat32_layout(),
       [](Volume &v) { put16(v.sector(0) + 40, 0x05); }, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Volume v(c.layout);
    if (c.patch)
      c.patch(v);
    use(v);
    // mounts() clears lumo_errno first, so the code checked below comes from this volume.
    EXPECT_EQ(mounts(), c.mounts);
    if (!c.mounts) {
      EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_FS);
      EXPECT_STREQ(lumo_errmsg, "not a FAT filesystem");
    }
  }
}

TEST_F(FatCrafted, LargerSectorsAndClusters) {
  Layout l;
  l.bytes_per_sector = 4096;
  l.sectors_per_cluster = 4;
  l.sectors_per_fat = 2;
  l.total_sectors = 4000; // 16 MiB, about 1000 clusters of 16 KiB: FAT12
  l.width = 12;
  Volume v(l);
  v.entry(v.root(), 0, "TWO     BIN", 0x20, 3, 20000);
  // The chain runs backwards on the disk, so the file reads correctly only if the driver follows
  // the FAT.
  v.chain({3, 2});
  std::memset(v.cluster(3), 'a', v.cluster_bytes());
  std::memset(v.cluster(2), 'b', v.cluster_bytes());
  use(v);
  std::string got;
  ASSERT_EQ(read("/two.bin", &got), 20000) << lumo_errmsg;
  // The first cluster gives 16384 bytes, and the remaining 3616 come from the second.
  EXPECT_EQ(got, std::string(16384, 'a') + std::string(20000 - 16384, 'b'));
}

// 4085 data clusters make FAT12, one more FAT16: the same FAT bytes, a
// chain 2 -> 3 -> end in FAT12 packing, read both ways.
TEST_F(FatCrafted, TypeFollowsTheClusterCount) {
  for (uint32_t clusters : {4085U, 4086U}) {
    SCOPED_TRACE(clusters);
    Layout l;
    l.fats = 1;
    l.sectors_per_fat = 16;
    // One reserved, 16 FAT and one root sector come before the data, and with one sector per
    // cluster the rest is exactly the cluster count.
    l.total_sectors = 1 + 16 + 1 + clusters;
    l.width = 12;
    Volume v(l);
    v.chain({2, 3});
    v.entry(v.root(), 0, "TWO     BIN", 0x20, 2, 1024);
    use(v);
    std::string got;
    if (clusters == 4085) {
      EXPECT_EQ(read("/two.bin", &got), 1024) << lumo_errmsg;
    } else {
      // The packed entries are the bytes 03 F0 FF from byte 3 on. Read as FAT16, entry 2 is bytes
      // 4 and 5, which give 0xFFF0 = 65520: neither an end mark nor a cluster of this volume.
      EXPECT_EQ(read("/two.bin", &got), -1);
      EXPECT_STREQ(lumo_errmsg, "invalid cluster 65520");
    }
  }
}

TEST_F(FatCrafted, BrokenChains) {
  Volume v{Layout()};
  // Each cluster is filled with its own number, so the data read shows which clusters were visited
  // and in what order.
  for (uint32_t c = 2; c < 100; c++)
    std::memset(v.cluster(c), int(c), 512);
  uint8_t *root = v.root();
  v.entry(root, 0, "LOOP    BIN", 0x20, 10, 3 * 512);
  v.chain({10, 11});
  // Replaces the end mark that chain() wrote for cluster 11 and closes the loop 10 -> 11 -> 10.
  v.set_fat(11, 10);
  v.entry(root, 1, "SHORT   BIN", 0x20, 20, 3 * 512);
  v.chain({20});
  v.entry(root, 2, "ONE     BIN", 0x20, 30, 3 * 512);
  v.set_fat(30, 1);
  v.entry(root, 3, "FREE    BIN", 0x20, 31, 3 * 512);
  v.set_fat(31, 0);
  v.entry(root, 4, "BEYOND  BIN", 0x20, 32, 3 * 512);
  v.set_fat(32, 5000); // 4166 clusters
  // Here the starting cluster in the directory entry is wrong. The file is a single cluster long,
  // so the number must be checked even when no FAT entry has to be followed.
  v.entry(root, 5, "FIRST   BIN", 0x20, 9999, 512);
  v.entry(root, 6, "BADMARK BIN", 0x20, 33, 3 * 512);
  // The mark for a bad cluster lies just below the end marks, which start at 0xFFF8. It has to
  // count as an error and not as the end of the file.
  v.set_fat(33, 0xFFF7);
  use(v);

  // A broken link makes the whole read fail with -1, although the first cluster could be read.
  const struct {
    const char *path;
    lumo_ssize_t got;
    std::string content;
    const char *message;
  } cases[] = {
      // A loop is cut off by the file's size.
      {"/loop.bin", 1536,
       std::string(512, 10) + std::string(512, 11) + std::string(512, 10), nullptr},
      // An early end reads short.
      {"/short.bin", 512, std::string(512, 20), nullptr},
      {"/one.bin", -1, "", "invalid cluster 1"},
      {"/free.bin", -1, "", "invalid cluster 0"},
      {"/beyond.bin", -1, "", "invalid cluster 5000"},
      {"/first.bin", -1, "", "invalid cluster 9999"},
      {"/badmark.bin", -1, "", "invalid cluster 65527"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    std::string got;
    EXPECT_EQ(read(c.path, &got), c.got);
    EXPECT_EQ(got, c.content);
    if (c.message) {
      EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_FS);
      EXPECT_STREQ(lumo_errmsg, c.message);
    }
  }

  // Reading from the end of a looping chain's file gives nothing more.
  lumo_errno = LUMO_ERR_NONE;
  lumo_file file = {};
  file.device = device;
  ASSERT_EQ(fat->open(&file, "/loop.bin"), LUMO_ERR_NONE);
  char buf[16];
  // The position is set directly to the end of the file, where the chain itself would still go on.
  file.offset = file.size;
  EXPECT_EQ(fat->read(&file, buf, sizeof buf), 0);
  fat->close(&file);
}

// A chain of runs of every length, going back and forth on the disk and
// across the places where the FAT is read in pieces (for FAT12, an entry
// split by such a place), read in pieces that start and end inside sectors,
// clusters and runs, forwards and backwards.
TEST_F(FatCrafted, FragmentedChainsReadInOddPieces) {
  // 12 FAT sectors hold 4096 entries of 12 bits, and 29 sectors before the data leave 3985
  // clusters, few enough for FAT12.
  Layout fat12 = fat12_layout();
  fat12.sectors_per_cluster = 2;
  fat12.sectors_per_fat = 12;
  fat12.total_sectors = 8000;
  Layout fat16;
  fat16.total_sectors = 8000;
  fat16.sectors_per_fat = 32;
  Layout fat32 = fat32_layout();
  fat32.total_sectors = 8000;
  fat32.sectors_per_fat = 64;
  const struct {
    const char *name;
    Layout layout;
    // The numbers cluster around byte 4096 of the FAT. That is where entry 2048 of a FAT16 and
    // entry 1024 of a FAT32 begin, while entry 2730 of a FAT12 starts at byte 2730 + 1365 = 4095
    // and is split across the boundary.
    std::vector<uint32_t> chain;
  } volumes[] = {
      {"fat12", fat12, {5, 6, 7, 2729, 2730, 2731, 2732, 40, 3000, 3001, 9, 10, 11, 12}},
      {"fat16", fat16, {5, 6, 7, 2047, 2048, 2049, 40, 3000, 3001, 9, 2046, 10, 11, 12}},
      {"fat32", fat32, {5, 6, 7, 1023, 1024, 1025, 40, 3000, 3001, 9, 1022, 10, 11, 12}},
  };
  for (const auto &vol : volumes) {
    SCOPED_TRACE(vol.name);
    Volume v(vol.layout);
    // Ends 300 bytes before the end of the last cluster, so the final read has to stop inside it.
    const uint32_t size = uint32_t(vol.chain.size()) * v.cluster_bytes() - 300;
    std::string expected;
    for (uint32_t c : vol.chain)
      for (uint32_t i = 0; i < v.cluster_bytes(); i++) {
        // The cluster number shifts the pattern from one cluster to the next. i * 7 alone would
        // repeat every 256 bytes, so i / 509 is added to make sectors of the same cluster differ.
        uint8_t byte = uint8_t(c * 13 + i * 7 + i / 509);
        v.cluster(c)[i] = byte;
        expected += char(byte);
      }
    expected.resize(size);
    v.chain(vol.chain);
    v.entry(v.root(), 0, "FRAG    BIN", 0x20, vol.chain[0], size);
    use(v);

    lumo_file file = {};
    file.device = device;
    ASSERT_EQ(fat->open(&file, "/frag.bin"), LUMO_ERR_NONE) << lumo_errmsg;
    const lumo_size_t cluster = v.cluster_bytes();
    // One open file serves all the reads, so each starts from whatever position in the chain the
    // driver kept from the one before.
    const struct {
      uint64_t at;
      lumo_size_t len;
    } reads[] = {{0, 1},
                 {1, 3 * cluster},
                 {3 * cluster + 1, 5 * cluster - 2},
                 {100, 6 * cluster + 5},
                 {8 * cluster - 3, 700},
                 {2 * cluster + 511, 2},
                 {9 * cluster + 7, size},
                 {0, size},
                 {size - 1, 10}};
    for (const auto &r : reads) {
      SCOPED_TRACE(r.at);
      file.offset = r.at;
      std::vector<char> buf(r.len);
      // Limits the request to what is left of the file: 10 bytes at size - 1 become 1.
      const lumo_size_t want = lumo_size_t(std::min<uint64_t>(r.len, size - r.at));
      ASSERT_EQ(fat->read(&file, buf.data(), want), lumo_ssize_t(want)) << lumo_errmsg;
      EXPECT_EQ(std::memcmp(buf.data(), expected.data() + r.at, want), 0);
    }
    fat->close(&file);
  }
}

// Clusters beyond what the FAT can describe are refused, not looked up in
// whatever follows the FAT.
TEST_F(FatCrafted, ClusterBeyondTheFat) {
  Layout l;
  // The data area starts at sector 4, so cluster 300 exists on the volume, but the FAT has no
  // entry for it.
  l.sectors_per_fat = 1; // 256 entries of a FAT16 for 4000 and more clusters
  Volume v(l);
  v.entry(v.root(), 0, "FAR     BIN", 0x20, 2, 3 * 512);
  v.set_fat(2, 300);
  // Entry 300 would be 44 entries into the next sector, which is the second FAT copy. A driver
  // reading on would find this end mark and return a short read of 1024 bytes instead of an error.
  v.set_fat_copy(1, 44, 0xFFFF); // where entry 300 would be in a longer FAT
  use(v);
  std::string got;
  EXPECT_EQ(read("/far.bin", &got), -1);
  EXPECT_STREQ(lumo_errmsg, "invalid cluster 300");
}

TEST_F(FatCrafted, LoopingDirectoriesEndAtTheMostEntries) {
  for (bool in_root : {false, true}) {
    SCOPED_TRACE(in_root ? "FAT32 root" : "subdirectory");
    Volume v(in_root ? fat32_layout() : Layout());
    uint8_t *dir = v.root();
    const char *path = "/";
    if (!in_root) {
      v.entry(dir, 0, "LOOP       ", 0x10, 40, 0);
      dir = v.cluster(40);
      path = "/loop";
    }
    uint32_t first = in_root ? 2 : 40;
    // The directory's cluster names itself as the next one, so its chain has no end.
    v.set_fat(first, first);
    // 16 entries of 32 bytes fill the cluster. A free slot would hold a zero first byte, which
    // marks the end of a directory and would stop the loop early.
    for (int slot = 0; slot < 16; slot++) {
      char name[12];
      std::snprintf(name, sizeof name, "F%02d     BIN", slot);
      v.entry(dir, slot, name, 0x20, 0, 0);
    }
    use(v);
    std::vector<Listed> listed;
    EXPECT_EQ(list(path, &listed), LUMO_ERR_NONE) << lumo_errmsg;
    // The 16 entries are seen 4096 times before the limit of 65536 stops the listing, which still
    // counts as a success.
    EXPECT_EQ(listed.size(), 65536u);
    // For the root this makes "//missing", so a doubled slash has to be accepted.
    std::string missing = std::string(path) + "/missing";
    std::string got;
    EXPECT_EQ(read(missing.c_str(), &got), -1);
    EXPECT_EQ(lumo_errno, LUMO_ERR_FILE_NOT_FOUND);
  }
}

TEST_F(FatCrafted, ActiveFatOfFat32) {
  Layout l = fat32_layout();
  Volume v(l);
  v.entry(v.root(), 0, "DATA    BIN", 0x20, 5, 1024);
  std::memset(v.cluster(5), 'x', 512);
  std::memset(v.cluster(6), 'y', 512);
  // The copies disagree on purpose: in the first the file ends after cluster 5, in the second it
  // goes on to cluster 6. The length read, 512 or 1024, shows which copy was used.
  v.set_fat_copy(0, 5, 0x0FFFFFFF);
  v.set_fat_copy(1, 5, 6);
  v.set_fat_copy(1, 6, 0x0FFFFFFF);
  for (uint16_t flags : {0x00, 0x81}) {
    SCOPED_TRACE(flags);
    put16(v.sector(0) + 40, flags);
    use(v);
    std::string got;
    EXPECT_EQ(read("/data.bin", &got), flags ? 1024 : 512);
  }
}

TEST_F(FatCrafted, NamesShortLongAndBroken) {
  Volume v(fat12_layout());
  uint8_t *root = v.root();
  int slot = 0;
  // A volume label is not a file. It is missing from the expected listing, and label() finds it at
  // the end of this test.
  v.entry(root, slot++, "MY DISK    ", 0x08, 0, 0);
  v.entry(root, slot++, "README  TXT", 0x20, 0, 0);
  v.entry(root, slot++, "NOEXT      ", 0x20, 0, 0);
  // 0xE5 as the first byte marks a deleted entry, which must not be listed.
  v.entry(root, slot++,
          "\xE5"
          "ELETED TXT",
          0x20, 0, 0);
  // A name that really starts with 0xE5 is stored with 0x05 in its place, so the listing shows
  // 0xE5 again.
  v.entry(root, slot++,
          "\x05"
          "SC     TXT",
          0x20, 0, 0);
  slot =
      Volume::long_name(root, slot, u"A long name over three pieces.txt", "ALONGN~1TXT");
  v.entry(root, slot++, "ALONGN~1TXT", 0x20, 0, 0);
  // Renamed by something that knew no long names: the checksum is off.
  slot = Volume::long_name(root, slot, u"Stale long name, three pieces.txt",
                           "EDITED  TXT", 1);
  v.entry(root, slot++, "EDITED  TXT", 0x20, 0, 0);
  // 0x41 is piece 1 and also the last one. The surrogate pair D83D DE00 becomes one character of
  // four UTF-8 bytes, and the lone D800 has no partner and becomes a question mark.
  Volume::long_piece(root, slot++, 0x41, Volume::checksum("SMILE   TXT"),
                     u"\xD83D\xDE00 \xD800"
                     u"a");
  v.entry(root, slot++, "SMILE   TXT", 0x20, 0, 0);
  // Entries with attribute bit 6 or 7 set are left out of the listing, as the expected names show.
  v.entry(root, slot++, "SIXBIT  BIN", 0x40, 0, 0);
  v.entry(root, slot++, "SEVENBITBIN", 0x80, 0, 0);
  // The second of two pieces, then the short entry: piece 1 is missing.
  Volume::long_piece(root, slot++, 0x42, Volume::checksum("MISSING TXT"), u"half");
  // The incomplete long name is dropped and the short name is used.
  v.entry(root, slot++, "MISSING TXT", 0x20, 0, 0);
  v.entry(root, slot++, "SUB        ", 0x10, 7, 0);
  v.chain({7});
  v.entry(v.cluster(7), 0, ".          ", 0x10, 7, 0);
  // Cluster 0 in ".." stands for the root directory; the path through /sub/.. below depends on it.
  v.entry(v.cluster(7), 1, "..         ", 0x10, 0, 0);
  use(v);

  std::vector<Listed> listed;
  ASSERT_EQ(list("/", &listed), LUMO_ERR_NONE) << lumo_errmsg;
  std::vector<std::string> names;
  for (const Listed &l : listed)
    names.push_back(l.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"readme.txt", "noext", "\xE5sc.txt",
                                      "A long name over three pieces.txt", "edited.txt",
                                      "\xF0\x9F\x98\x80 ?a", "missing.txt", "sub"}));
  EXPECT_EQ(listed.back().flags,
            LUMO_DIRHOOK_DIR | LUMO_DIRHOOK_CASE_INSENSITIVE | LUMO_DIRHOOK_MTIME_SET);
  EXPECT_EQ(listed.back().mtime, GOOD_MTIME);

  listed.clear();
  ASSERT_EQ(list("/SUB", &listed), LUMO_ERR_NONE);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, ".");
  EXPECT_EQ(listed[1].name, "..");

  std::string got;
  // The files here are empty, so 0 means that the open succeeded and -1 that it failed.
  EXPECT_EQ(read("/a LONG name over THREE pieces.TXT", &got), 0) << lumo_errmsg;
  // An entry with a valid long name is not found under its short one.
  EXPECT_EQ(read("/alongn~1.txt", &got), -1);
  EXPECT_STREQ(lumo_errmsg, "file `/alongn~1.txt' not found");
  EXPECT_EQ(read("/sub/../sub/./../readme.txt", &got), 0) << lumo_errmsg;
  EXPECT_EQ(read("/my disk", &got), -1);
  EXPECT_EQ(lumo_errno, LUMO_ERR_FILE_NOT_FOUND);

  char *label = nullptr;
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(fat->label(device, &label), LUMO_ERR_NONE);
  // The spaces that pad the stored label to 11 characters are removed.
  EXPECT_STREQ(label, "MY DISK");
  lumo_free(label);
}

TEST_F(FatCrafted, LabelsAndSerials) {
  // Other attribute bits may accompany the label bit, as the archive bit does in 0x28, but not the
  // directory bit in 0x18. A missing label is a success with a null string. The serial is printed
  // high half first, with leading zeros.
  const struct {
    uint8_t label_attr; // 0: none
    uint32_t serial;
    const char *label, *uuid;
  } cases[] = {
      {0x08, 0x00AB00CD, "LABEL", "00AB-00CD"},
      {0x28, 0xDEADBEEF, "LABEL", "DEAD-BEEF"},
      {0x18, 0x00000000, nullptr, "0000-0000"},
      {0, 0xFFFFFFFF, nullptr, "FFFF-FFFF"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.uuid);
    Layout l = fat32_layout();
    l.serial = c.serial;
    Volume v(l);
    v.entry(v.root(), 0, "README  TXT", 0x20, 0, 0);
    if (c.label_attr)
      v.entry(v.root(), 1, "LABEL      ", c.label_attr, 0, 0);
    use(v);
    char *label = nullptr, *uuid = nullptr;
    EXPECT_EQ(fat->label(device, &label), LUMO_ERR_NONE);
    EXPECT_EQ(fat->uuid(device, &uuid), LUMO_ERR_NONE);
    EXPECT_STREQ(label, c.label);
    EXPECT_STREQ(uuid, c.uuid);
    lumo_free(label);
    lumo_free(uuid);
  }

  Volume v{Layout()};
  v.sector(0)[13] = 0;
  use(v);
  // Preset to a value that is not null, so the checks below prove that the driver itself clears
  // the pointers on failure.
  char *label = reinterpret_cast<char *>(1), *uuid = reinterpret_cast<char *>(1);
  EXPECT_EQ(fat->label(device, &label), LUMO_ERR_BAD_FS);
  EXPECT_EQ(fat->uuid(device, &uuid), LUMO_ERR_BAD_FS);
  EXPECT_EQ(label, nullptr);
  EXPECT_EQ(uuid, nullptr);
}

TEST_F(FatCrafted, Timestamps) {
  // Valid times end with the signed 32-bit range: 03:14:06 on 2038-01-19 is 2147483646, and the
  // next step of two seconds would be 2147483648. A date of zero has month 0 and day 0. The raw
  // time 30 puts 30 in the field of halved seconds, which means 60.
  const struct {
    uint16_t date, time;
    int64_t mtime; // -1: not valid
  } cases[] = {
      {date_of(1980, 1, 1), time_of(0, 0, 0), 315532800},
      {date_of(2000, 2, 29), time_of(0, 0, 0), 951782400},
      {date_of(2024, 2, 29), time_of(23, 59, 58), 1709251198},
      {date_of(2038, 1, 19), time_of(3, 14, 6), 2147483646},
      {date_of(2038, 1, 19), time_of(3, 14, 8), -1},
      {date_of(2039, 1, 1), time_of(0, 0, 0), -1},
      {date_of(2023, 2, 29), time_of(0, 0, 0), -1},
      {date_of(2024, 4, 31), time_of(0, 0, 0), -1},
      {0, 0, -1},
      {date_of(2024, 13, 1), time_of(0, 0, 0), -1},
      {date_of(2024, 1, 0), time_of(0, 0, 0), -1},
      {date_of(2024, 1, 1), time_of(24, 0, 0), -1},
      {date_of(2024, 1, 1), time_of(0, 60, 0), -1},
      {date_of(2024, 1, 1), 30, -1}, // 60 seconds
  };
  Volume v(fat12_layout());
  int slot = 0;
  for (const auto &c : cases) {
    char name[12];
    std::snprintf(name, sizeof name, "T%02d     BIN", slot);
    v.entry(v.root(), slot++, name, 0x20, 0, 0, c.date, c.time);
  }
  use(v);
  std::vector<Listed> listed;
  // Invalid timestamps make the listing return an error, yet every entry is still reported, as the
  // count below shows.
  EXPECT_EQ(list("/", &listed), LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "invalid modification timestamp for /");
  ASSERT_EQ(listed.size(), LUMO_ARRAY_SIZE(cases));
  // Entries are listed in slot order, so index i is the same case in both arrays.
  for (size_t i = 0; i < listed.size(); i++) {
    SCOPED_TRACE(listed[i].name);
    bool valid = cases[i].mtime >= 0;
    // An entry with an invalid time has the flag cleared, so its mtime must not be used.
    EXPECT_EQ(bool(listed[i].flags & LUMO_DIRHOOK_MTIME_SET), valid);
    if (valid) {
      EXPECT_EQ(listed[i].mtime, cases[i].mtime);
    }
  }
}

// Probing lists the first root entry: an invalid timestamp there makes the
// prober pass the volume by; a valid one lets it through.
TEST_F(FatCrafted, ProbeAndTheFirstTimestamp) {
  // Date 0 has month 0 and day 0 and is invalid. The second entry is valid in both rounds, so only
  // the first one decides the result.
  for (uint16_t date : {uint16_t(0), GOOD_DATE}) {
    SCOPED_TRACE(date);
    Volume v(fat12_layout());
    v.entry(v.root(), 0, "FIRST   TXT", 0x20, 0, 0, date);
    v.entry(v.root(), 1, "SECOND  TXT", 0x20, 0, 0);
    use(v);
    lumo_errno = LUMO_ERR_NONE;
    lumo_fs_t found = lumo_fs_probe(device);
    if (date) {
      EXPECT_EQ(found, fat);
    } else {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(lumo_errno, LUMO_ERR_UNKNOWN_FS);
    }
  }
}

} // namespace
