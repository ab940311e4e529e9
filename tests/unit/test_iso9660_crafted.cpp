// The ISO 9660 driver on images made by xorriso and then changed in
// memory: descriptor choice, dates, and records and system use entries
// that are broken on purpose.
#include <gtest/gtest.h>

#include <lumo/device.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/mm.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/fs_listing.h"
#include "support/iso9660_fixtures.h"
#include "support/mem_disk.h"
#include "tests/support/heap_usage.h"

// Runs the ISO 9660 driver over disk images that each test loads from a fixture, alters in memory
// at computed offsets and puts on a memory disk called "cd". Image does the offset arithmetic:
// from a descriptor to a root record, from there to its system use entries and on to a
// continuation area. The test class registers the driver for the length of one test and calls it
// through lumo_fs_list. The error state is global, so it is cleared between steps that check it
// separately.
LUMO_EXTERN_C void lumo_mod_init_iso9660(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_iso9660(void);

namespace {

constexpr size_t BLOCK = 2048;

// Only the last byte needs the cast: the others fit an int after their shift, but a top byte of
// 0x80 or more shifted by 24 would not.
uint32_t le32(const uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
// Writes an ISO 9660 both-endian field: 8 bytes, the little-endian form first and the big-endian
// form after it. 0x00FFFFFF becomes FF FF FF 00 00 FF FF FF, of which le32 reads back the first
// half.
void put_both32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) {
    p[i] = uint8_t(v >> (8 * i));
    p[7 - i] = uint8_t(v >> (8 * i));
  }
}

// An image's bytes with the places a test changes.
struct Image {
  std::vector<uint8_t> bytes;

  explicit Image(const std::string &name) {
    std::ifstream in(lumo_iso9660_fixture(name), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  uint8_t *at(size_t offset) { return bytes.data() + offset; }
  // The system area takes the first 16 blocks, so descriptor 0 starts at 16 * 2048 = 32768.
  size_t descriptor(int n) { return (16 + n) * BLOCK; }
  // The byte offset of the root directory record named name (ISO form).
  size_t record(const std::string &name) {
    // The descriptor embeds the root directory's own record at 156, with the extent's block at +2
    // and its size in bytes at +10.
    const uint8_t *root = at(descriptor(0) + 156);
    size_t start = le32(root + 2) * BLOCK, size = le32(root + 10);
    for (size_t off = start; off < start + size;) {
      uint8_t len = bytes[off];
      // Records do not cross a block boundary, so a zero length marks the unused tail of a block.
      // The search resumes at the next block: from offset 51000, in block 24, it jumps to 25 *
      // 2048 = 51200.
      if (len == 0) {
        off = (off / BLOCK + 1) * BLOCK;
        continue;
      }
      // The name is built from its length byte, not read as a C string, because the "." record's
      // name is a single zero byte.
      if (std::string(reinterpret_cast<char *>(at(off + 33)), bytes[off + 32]) == name)
        return off;
      off += len;
    }
    // This marks the test as failed without stopping it, and the caller goes on with offset 0.
    ADD_FAILURE() << "no record " << name;
    return 0;
  }
  // System use data follows the name, which gets a pad byte when its length is even. For
  // "README.TXT;1" n is 12 and the area starts at rec + 33 + 12 + 1 = rec + 46.
  size_t system_use(size_t rec) {
    uint8_t n = bytes[rec + 32];
    return rec + 33 + n + (n % 2 ? 0 : 1);
  }
  // The first system use entry with this signature in [from, to).
  size_t entry(size_t from, size_t to, const char *sig) {
    // The third byte is the entry's length, its four header bytes included. A smaller value ends
    // the walk, since a step of 0 would never finish.
    for (size_t off = from; off + 4 <= to && bytes[off + 2] >= 4; off += bytes[off + 2])
      if (bytes[off] == uint8_t(sig[0]) && bytes[off + 1] == uint8_t(sig[1]))
        return off;
    ADD_FAILURE() << "no entry " << sig;
    return 0;
  }
  // Searches only the part inside the record. Entries in a continuation area have to be reached
  // through continuation(), as the Joliet test does for ER.
  size_t entry_of(const std::string &record_name, const char *sig) {
    size_t rec = record(record_name);
    return entry(system_use(rec), rec + bytes[rec], sig);
  }
  // Where a CE entry's continuation area lies.
  size_t continuation(size_t ce) { return le32(at(ce + 4)) * BLOCK + le32(at(ce + 12)); }
};

class IsoCrafted : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(lumo_iso9660_fixture("").empty()) << "making the ISO images failed";
    lumo_mod_init_iso9660(nullptr);
    lumo_errno = LUMO_ERR_NONE;
  }
  void TearDown() override {
    lumo_mod_fini_iso9660();
    lumo_errno = LUMO_ERR_NONE;
  }

  // Puts the image on a fresh disk named "cd".
  void use(const Image &image) {
    // Assigning alone would construct the new driver while the old one still exists.
    driver.reset(); // one memory disk driver at a time
    driver = std::make_unique<MemDiskDriver>();
    driver->add("cd", image.bytes);
    lumo_errno = LUMO_ERR_NONE;
  }
  // Calls the head of lumo_fs_list directly, without probing for a file system that accepts the
  // disk. A failed open returns the pending lumo_errno.
  lumo_err_t list(const std::string &path, std::vector<Listed> *out) {
    lumo_device_t device = lumo_device_open("cd");
    if (!device)
      return lumo_errno;
    lumo_err_t err =
        lumo_fs_list->dir(device, path.c_str(), lumo_test_collect_listing, out);
    lumo_device_close(device);
    return err;
  }
  bool has(const std::vector<Listed> &listed, const std::string &name) {
    for (const Listed &l : listed)
      if (l.name == name)
        return true;
    return false;
  }

  std::unique_ptr<MemDiskDriver> driver;
};

TEST_F(IsoCrafted, RecordDatesWithZonesAndInvalidFields) {
  const int64_t leap = 1709251198; // 2024-02-29 23:59:58 UTC
  // The zone byte counts quarter hours east of UTC. -20 means five hours behind, so the same local
  // time falls 5 * 3600 = 18000 seconds later in UTC; 8 means two hours ahead and 7200 seconds
  // earlier. The year byte counts from 1900.
  const struct {
    int field; // 0-5 date fields, 6 zone
    uint8_t value;
    bool valid;
    int64_t mtime;
  } cases[] = {
      {6, uint8_t(-20), true, leap + 18000}, // UTC-5
      {6, 8, true, leap - 7200},             // UTC+2
      {1, 13, false, 0},                     // month 13
      {2, 30, false, 0},                     // 30 February
      {3, 24, false, 0},                     // hour 24
      {0, 139, false, 0},                    // 2039
  };
  for (const auto &c : cases) {
    // Packs field and value into one number: 1013 is month 13, 6236 the zone byte of -20.
    SCOPED_TRACE(c.field * 1000 + c.value);
    Image image("plain.iso");
    *image.at(image.record("README.TXT;1") + 18 + c.field) = c.value;
    use(image);
    std::vector<Listed> listed;
    ASSERT_EQ(list("/", &listed), LUMO_ERR_NONE) << lumo_errmsg;
    // Without this a listing that lacks the file would compare nothing and still pass.
    bool seen = false;
    for (const Listed &l : listed) {
      if (l.name != "readme.txt")
        continue;
      seen = true;
      EXPECT_EQ(bool(l.flags & LUMO_DIRHOOK_MTIME_SET), c.valid);
      if (c.valid) {
        EXPECT_EQ(l.mtime, c.mtime);
      }
    }
    EXPECT_TRUE(seen);
  }
}

TEST_F(IsoCrafted, VolumeDates) {
  // A month of 13 or a stray letter fails only mtime, which has to interpret the date; uuid
  // refuses only the empty one.
  const struct {
    const char *digits;
    lumo_err_t uuid_err, mtime_err;
    const char *message;
  } cases[] = {
      {"", LUMO_ERR_BAD_NUMBER, LUMO_ERR_BAD_NUMBER, nullptr},
      {"20211311123456000", LUMO_ERR_NONE, LUMO_ERR_BAD_NUMBER, "incorrect date"},
      {"2021x011123456000", LUMO_ERR_NONE, LUMO_ERR_BAD_NUMBER, "incorrect date"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.digits);
    Image image("plain.iso");
    // The date field is 17 bytes, 16 digits and a zone byte. Clearing it first makes the empty
    // string an all-zero date, while the other strings have 17 characters and fill it completely.
    std::memset(image.at(image.descriptor(0) + 830), 0, 17);
    std::memcpy(image.at(image.descriptor(0) + 830), c.digits, std::strlen(c.digits));
    use(image);
    lumo_device_t device = lumo_device_open("cd");
    ASSERT_NE(device, nullptr);
    char *uuid = nullptr;
    int64_t mtime = 0;
    EXPECT_EQ(lumo_fs_list->uuid(device, &uuid), c.uuid_err);
    if (c.uuid_err != LUMO_ERR_NONE) {
      EXPECT_STREQ(lumo_errmsg, "no creation date in filesystem to generate UUID");
      EXPECT_EQ(uuid, nullptr);
    }
    lumo_free(uuid);
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(lumo_fs_list->mtime(device, &mtime), c.mtime_err);
    EXPECT_STREQ(lumo_errmsg, c.message ? c.message : "empty date");
    lumo_errno = LUMO_ERR_NONE;
    lumo_device_close(device);
  }
}

// Rock Ridge on the primary descriptor wins over Joliet; without its ER
// entry the Joliet tree is read instead.
TEST_F(IsoCrafted, JolietIsReadWhenThePrimaryHasNoRockRidge) {
  Image image("rr.iso");
  size_t dot = image.record(std::string(1, '\0'));
  size_t ce = image.entry(image.system_use(dot), dot + image.bytes[dot], "CE");
  size_t area = image.continuation(ce);
  size_t er = image.entry(area, area + le32(image.at(ce + 20)), "ER");
  // Only the signature changes, to "XR". The length byte stays, so the entries after it can still
  // be walked.
  image.bytes[er] = 'X';
  use(image);
  std::vector<Listed> listed;
  ASSERT_EQ(list("/", &listed), LUMO_ERR_NONE) << lumo_errmsg;
  EXPECT_TRUE(has(listed, "MiXeD.TxT"));
  EXPECT_FALSE(has(listed, "link")); // links exist only in the Rock Ridge tree
  lumo_device_t device = lumo_device_open("cd");
  char *label = nullptr;
  lumo_fs_list->label(device, &label);
  EXPECT_STREQ(label, "LUMO ISO");
  lumo_free(label);
  lumo_device_close(device);
}

TEST_F(IsoCrafted, DescriptorsThatDoNotMount) {
  // Each change hits a different step of mounting: the identifier after the type byte, the type
  // itself, the end of the descriptor set (the image is cut at 17 * 2048 = 34816), and the root's
  // extent.
  const struct {
    const char *what;
    std::function<void(Image &)> change;
  } cases[] = {
      {"no CD001", [](Image &i) { i.bytes[i.descriptor(0) + 1] = 'X'; }},
      {"no primary", [](Image &i) { i.bytes[i.descriptor(0)] = 0; }},
      {"no terminator", [](Image &i) { i.bytes.resize(i.descriptor(1)); }},
      {"root beyond the disk",
       [](Image &i) { put_both32(i.at(i.descriptor(0) + 156 + 2), 0x00FFFFFF); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Image image("plain.iso");
    c.change(image);
    use(image);
    std::vector<Listed> listed;
    EXPECT_EQ(list("/", &listed), LUMO_ERR_BAD_FS);
    EXPECT_STREQ(lumo_errmsg, "not a ISO9660 filesystem");
    lumo_errno = LUMO_ERR_NONE;
    lumo_device_t device = lumo_device_open("cd");
    char *label = nullptr;
    // Unlike dir, label reports no error for such a disk and leaves a null label.
    EXPECT_EQ(lumo_fs_list->label(device, &label), LUMO_ERR_NONE);
    EXPECT_EQ(label, nullptr);
    lumo_device_close(device);
  }
}

// Broken records and system use entries: every listing ends, reads no byte
// outside its buffers and leaves the heap as it was.
TEST_F(IsoCrafted, BrokenRecordsAndEntriesEndCleanly) {
  // The name has 12 * 17 + 4 = 208 characters. With 66 bytes of record before it and 5 bytes of NM
  // header it would need 279, over the 255 a record can hold, so a CE entry is needed.
  const std::string long_name = [] {
    std::string s;
    for (int i = 0; i < 12; i++)
      s += "a-very-long-name-";
    return s + ".txt";
  }();
  const struct {
    const char *what;
    std::function<void(Image &)> change;
    const char *listed; // a name the listing still shows
    const char *gone;   // a name it no longer shows, or nullptr
  } cases[] = {
      {"a continuation area that continues in itself",
       [](Image &i) {
         // The CE entry is copied over the start of the area it points to, and the area's length
         // is set to those 28 bytes. Following it leads back to the same entry each time.
         size_t ce = i.entry_of("A_VERY_LONG_NAME_A_VERY_LON.TXT;1", "CE");
         size_t area = i.continuation(ce);
         std::memcpy(i.at(area), i.at(ce), 28);
         put_both32(i.at(area + 20), 28);
       },
       "README.TXT", long_name.c_str()},
      {"a continuation area of 4 GiB",
       [](Image &i) {
         put_both32(i.at(i.entry_of("A_VERY_LONG_NAME_A_VERY_LON.TXT;1", "CE") + 20),
                    0xFFFFFFFF);
       },
       "README.TXT", long_name.c_str()},
      {"an entry too short for its header",
       [](Image &i) { i.bytes[i.entry_of("README.TXT;1", "NM") + 2] = 2; }, "readme.txt",
       "README.TXT"},
      {"an NM entry without flags",
       [](Image &i) { i.bytes[i.entry_of("README.TXT;1", "NM") + 2] = 4; }, "",
       "README.TXT"},
      {"a record too short for its name",
       [](Image &i) { i.bytes[i.record("README.TXT;1") + 32] = 250; }, "MiXeD.TxT",
       "README.TXT"},
      {"a record too short for its header",
       [](Image &i) { i.bytes[i.record("README.TXT;1")] = 20; }, "MiXeD.TxT",
       "README.TXT"},
      {"a multi-extent chain that runs off the directory",
       [](Image &i) { i.bytes[i.record("SUB") + 25] |= 0x80; }, "sub", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Image image("rr.iso");
    c.change(image);
    use(image);
    // Cached blocks would count as used heap, so the cache is emptied before both measurements.
    lumo_disk_cache_invalidate_all();
    size_t before = lumo_test_heap_free_bytes();
    std::vector<Listed> listed;
    EXPECT_EQ(list("/", &listed), LUMO_ERR_NONE) << lumo_errmsg;
    EXPECT_TRUE(has(listed, c.listed));
    if (c.gone) {
      EXPECT_FALSE(has(listed, c.gone));
    }
    lumo_errno = LUMO_ERR_NONE;
    lumo_disk_cache_invalidate_all();
    EXPECT_EQ(lumo_test_heap_free_bytes(), before);
  }
}

// A link target whose component claims more bytes than its entry holds
// ends at the last whole component.
TEST_F(IsoCrafted, LinkComponentsPastTheirEntry) {
  Image image("rr.iso");
  size_t sl = image.entry_of("LINK.;1", "SL");
  // No whole component precedes the first one, so nothing of the target is kept.
  image.bytes[sl + 6] = 200; // the first component's length
  use(image);
  lumo_file_t file = lumo_file_open("(cd)/link", LUMO_FILE_TYPE_TEST);
  EXPECT_EQ(file, nullptr);
  EXPECT_STREQ(lumo_errmsg, "not a regular file");
}

} // namespace
