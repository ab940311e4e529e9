// The file layer: device/path split, driver choice, blocklists, reads,
// seeks, the read hooks and the filter slots.
#include <gtest/gtest.h>

#include <lumo/device.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/mm.h>

#include <string>
#include <utility>
#include <vector>

#include "support/env_scope.h"
#include "support/file_scope.h"
#include "support/fs_listing.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"
#include "support/partmaps.h"

namespace {

// Size of mem0 in 512-byte sectors. The limit cases below depend on it: 62+2 ends exactly at
// sector 64, while 62+3 goes one past it.
constexpr size_t disk_sectors = 64;

// Repeatable content in which sectors differ from each other. Byte i + 512 is about 155 (mod 256)
// above byte i, whereas a plain i & 0xff would make the sectors identical and hide a read from the
// wrong one.
std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i++)
    bytes[i] = uint8_t((i * 2654435761u) >> 13);
  return bytes;
}

// One MBR partition: type 0x83 from sector 8, 16 sectors long.
std::vector<uint8_t> with_mbr(std::vector<uint8_t> bytes) {
  // Byte 4 holds the type, bytes 8 to 11 the first sector and bytes 12 to 15 the sector count,
  // both little-endian.
  const uint8_t entry[16] = {0, 0, 0, 0, 0x83, 0, 0, 0, 8, 0, 0, 0, 16, 0, 0, 0};
  // The pattern would otherwise leave stray values in the other three table entries, which could
  // be taken for partitions.
  std::fill(bytes.begin() + 440, bytes.begin() + 510, 0);
  std::copy(std::begin(entry), std::end(entry), bytes.begin() + 446);
  // These two bytes mark the sector as an MBR; the table is not recognised without them.
  bytes[510] = 0x55;
  bytes[511] = 0xaa;
  return bytes;
}

// Fixture with three disks and one driver that is not yet registered. Tests that need a path on a
// filesystem call memfs.register_fs() themselves, and the blocklist tests run without it.
class FileLayer : public ::testing::Test {
protected:
  FileLayer() {
    disk = &disks.add("mem0", with_mbr(pattern(disk_sectors * 512)));
    // 12 is the log2 of the sector size, so this disk has two 4096-byte sectors, or sixteen of 512
    // bytes. It must stay the second disk added, since a test reaches it as disks.disks[1].
    disks.add("mem4k", pattern(2 * 4096), 12);
    disks.add("memnosize", pattern(4 * 512)).size_unknown = true;
  }

  // The bytes of sector ranges (start, count) of mem0.
  std::string sectors(const std::vector<std::pair<uint64_t, uint64_t>> &ranges) {
    // Ranges are joined in the order given, not sorted, and count in 512-byte units: {10, 1} gives
    // bytes 5120 to 5631.
    std::string out;
    for (auto [start, count] : ranges)
      out.append(reinterpret_cast<const char *>(disk->bytes.data()) + start * 512,
                 count * 512);
    return out;
  }

  // Reads in a single call from the current offset, so it expects a file that has just been opened
  // and whose size is small enough to allocate.
  std::string read_all(lumo_file_t file) {
    std::string out(size_t(file->size), '\0');
    lumo_ssize_t n = lumo_file_read(file, out.data(), lumo_size_t(out.size()));
    EXPECT_EQ(n, lumo_ssize_t(out.size())) << lumo_errmsg;
    return out;
  }

  // Compares running totals, so it can be asked at any point where no file or device should be
  // open, including after failed opens.
  bool disks_closed() {
    for (auto &d : disks.disks)
      if (d->opens != d->closes)
        return false;
    return true;
  }

  EnvScope env;
  FileScope files;
  MemDiskDriver disks;
  // Points at mem0 inside disks, which owns it.
  MemDisk *disk;
  MemFs memfs{"memfs"};
};

// The device part ends at the first closing parenthesis, so "(a(b)c)" gives "a(b". An empty pair
// gives an empty string, which is distinct from the null result for a name with no device part.
TEST_F(FileLayer, DevicePartIsTheTextBetweenTheParentheses) {
  struct Case {
    const char *name;
    const char *device; // none: no device part
    lumo_err_t error;
  } cases[] = {
      {"(mem0)/boot/x", "mem0", LUMO_ERR_NONE},
      {"(mem0,msdos1)+1", "mem0,msdos1", LUMO_ERR_NONE},
      {"()x", "", LUMO_ERR_NONE},
      {"(a(b)c)", "a(b", LUMO_ERR_NONE},
      {"/boot/x", nullptr, LUMO_ERR_NONE},
      {"(mem0/x", nullptr, LUMO_ERR_BAD_FILENAME},
  };
  for (const Case &c : cases) {
    // Cleared in each round so that an error left by one row cannot satisfy or spoil the check of
    // the next.
    lumo_errno = LUMO_ERR_NONE;
    char *device = lumo_file_get_device_name(c.name);
    EXPECT_EQ(lumo_errno, c.error) << c.name;
    if (c.device) {
      EXPECT_STREQ(device, c.device) << c.name;
    } else {
      EXPECT_EQ(device, nullptr) << c.name;
    }
    if (c.error) {
      EXPECT_STREQ(lumo_errmsg, "missing `)' symbol");
    }
    // The returned name is a separate allocation that the caller has to release.
    lumo_free(device);
  }
}

// Each range is start+count, and a missing start means 0. Numbers follow C prefixes, so 0x10 is 16
// and 010 is octal 8. White space ends the list, which is why "5+1 9+1,junk" reads sector 5 alone
// and the junk raises no error.
TEST_F(FileLayer, BlocklistsReadTheirRangesInOrder) {
  struct Case {
    const char *name;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  } cases[] = {
      {"(mem0)+1", {{0, 1}}},
      {"(mem0)+2", {{0, 2}}},
      {"(mem0)0+2,10+1", {{0, 2}, {10, 1}}},
      {"(mem0)1+1,3+2", {{1, 1}, {3, 2}}},
      {"(mem0)10+1,0+1", {{10, 1}, {0, 1}}},
      {"(mem0)0x10+1", {{16, 1}}},
      {"(mem0)010+1", {{8, 1}}},
      {"(mem0)62+2", {{62, 2}}},
      {"(mem0)5+1 9+1,junk", {{5, 1}}},
      {"(mem0)5+1\t", {{5, 1}}},
  };
  for (const Case &c : cases) {
    lumo_file_t file = lumo_file_open(c.name, LUMO_FILE_TYPE_TEST);
    ASSERT_NE(file, nullptr) << c.name << ": " << lumo_errmsg;
    EXPECT_STREQ(file->fs->name, "blocklist");
    EXPECT_STREQ(file->name, c.name);
    EXPECT_EQ(read_all(file), sectors(c.ranges)) << c.name;
    // The file is at its end here, so the read has to return 0 before it touches the buffer.
    EXPECT_EQ(lumo_file_read(file, nullptr, 1), 0);
    lumo_file_close(file);
  }
  EXPECT_TRUE(disks_closed());
}

// Two kinds of refusal share one error code and differ in message. Malformed text is quoted back
// without its device part; well-formed ranges fail against the disk size. 18446744073709551616 is
// 2^64 and 4294967296 is 2^32, each one too large for its field, while the values one below them
// parse and fail on size. For 18446744073709551615+1 the 64-bit sum wraps to 0, so comparing only
// the sum with the limit would let it through.
TEST_F(FileLayer, BadBlocklistsAreRefused) {
  struct Case {
    const char *name;
    const char *message;
  } cases[] = {
      {"(mem0)", "invalid file name `'"},
      {"(mem0)+0", "invalid file name `+0'"},
      {"(mem0)5+1x", "invalid file name `5+1x'"},
      {"(mem0)5", "invalid file name `5'"},
      {"(mem0)5-1", "invalid file name `5-1'"},
      {"(mem0)+", "invalid file name `+'"},
      {"(mem0)x+1", "invalid file name `x+1'"},
      {"(mem0)+1,", "invalid file name `+1,'"},
      {"(mem0)+1,,+1", "invalid file name `+1,,+1'"},
      {"(mem0)boot/x", "invalid file name `boot/x'"},
      {"(mem0)18446744073709551616+1", "invalid file name `18446744073709551616+1'"},
      {"(mem0)+4294967296", "invalid file name `+4294967296'"},
      {"(mem0)62+3", "beyond the total sectors"},
      {"(mem0)0+1,64+1", "beyond the total sectors"},
      {"(mem0)18446744073709551615+1", "beyond the total sectors"},
      {"(mem0)+4294967295", "beyond the total sectors"},
      {"(mem4k)15+2", "beyond the total sectors"},
  };
  for (const Case &c : cases) {
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(lumo_file_open(c.name, LUMO_FILE_TYPE_TEST), nullptr) << c.name;
    EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_FILENAME) << c.name;
    EXPECT_STREQ(lumo_errmsg, c.message) << c.name;
  }
  // The device is already open when the list is parsed, so each refusal has to close it again.
  EXPECT_TRUE(disks_closed());
}

// Blocklists count 512-byte sectors whatever the disk uses. Two native sectors of 4096 bytes make
// 8192 / 512 = 16, so +16 covers the disk exactly, and 15+2 in the test above is one too many.
TEST_F(FileLayer, BlocklistLimitIsTheWholeDiskInNativeSectors) {
  lumo_file_t file = lumo_file_open("(mem4k)+16", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  EXPECT_EQ(file->size, 8192u);
  EXPECT_EQ(read_all(file),
            std::string(disks.disks[1]->bytes.begin(), disks.disks[1]->bytes.end()));
  lumo_file_close(file);

  // A disk that does not report its size sets no limit.
  file = lumo_file_open("(memnosize)100000+2", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  EXPECT_EQ(file->size, 1024u);
  lumo_file_close(file);
  EXPECT_TRUE(disks_closed());
}

TEST_F(FileLayer, BlocklistsOnAPartitionCountFromItsStart) {
  PartMaps maps;
  lumo_file_t file = lumo_file_open("(mem0,msdos1)+1,15+1", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  // Partition sector 0 is disk sector 8, and partition sector 15, its last, is disk sector 23.
  EXPECT_EQ(read_all(file), sectors({{8, 1}, {23, 1}}));
  lumo_file_close(file);

  // The limit is the whole disk; the read then stops at the partition.
  file = lumo_file_open("(mem0,msdos1)20+1", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  char buf[512];
  EXPECT_EQ(lumo_file_read(file, buf, sizeof buf), -1);
  EXPECT_NE(lumo_errno, LUMO_ERR_NONE);
  lumo_file_close(file);

  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_file_open("(mem0,msdos1)", LUMO_FILE_TYPE_TEST), nullptr);
  EXPECT_STREQ(lumo_errmsg, "invalid file name `'");
  EXPECT_TRUE(disks_closed());
}

// The file is made of disk sectors 0, 1 and 10, so its bytes 1024 to 1535 come from sector 10. The
// reads are placed to cross that join and then to run over the end.
TEST_F(FileLayer, ReadsCrossRangesAndStopAtTheEnd) {
  lumo_file_t file = lumo_file_open("(mem0)0+2,10+1", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  ASSERT_EQ(file->size, 1536u);
  std::string whole = sectors({{0, 2}, {10, 1}});

  std::vector<HookRange> ranges;
  file->read_hook = lumo_test_record_range;
  file->read_hook_data = &ranges;
  // A seek returns the offset it replaces, which is 0 here and 1100 at the next one.
  EXPECT_EQ(lumo_file_seek(file, 1000), 0u);
  char buf[200];
  ASSERT_EQ(lumo_file_read(file, buf, 100), 100);
  EXPECT_EQ(std::string(buf, 100), whole.substr(1000, 100));
  EXPECT_EQ(file->offset, 1100u);
  // The hook sees the disk ranges that make up the bytes read.
  unsigned total = 0;
  // The pieces may be split in more than one way, so the test checks their sum, where the first
  // begins and which sector the last is in. Offset 1000 is byte 488 of sector 1; 24 bytes come
  // from there and 76 from sector 10.
  for (const HookRange &r : ranges)
    total += r.length;
  EXPECT_EQ(total, 100u);
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(ranges.front(), (HookRange{1, 488, ranges.front().length}));
  EXPECT_EQ(ranges.back().sector, 10u);
  // The hook is placed on the disk only for the duration of the read. Left there, it would report
  // later reads of the disk to this file's data.
  EXPECT_EQ(file->device->disk->read_hook, nullptr);

  EXPECT_EQ(lumo_file_seek(file, 1500), 1100u);
  // 1536 - 1500 leaves 36 bytes, so the request is shortened rather than failed.
  EXPECT_EQ(lumo_file_read(file, buf, 100), 36);
  EXPECT_EQ(std::string(buf, 36), whole.substr(1500));
  EXPECT_EQ(lumo_file_read(file, buf, 100), 0);
  lumo_file_close(file);
}

TEST_F(FileLayer, ReadsAndSeeksStayInsideTheFile) {
  memfs.register_fs();
  memfs.add("/ten", "0123456789");
  lumo_file_t file = lumo_file_open("(mem0)/ten", LUMO_FILE_TYPE_CONFIG);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  char buf[100];
  EXPECT_EQ(lumo_file_read(file, buf, 100), 10);
  EXPECT_EQ(lumo_file_read(file, buf, 100), 0);
  EXPECT_EQ(lumo_file_read(file, buf, 0), 0);
  // One driver call for three reads: the first was cut from 100 to the 10 bytes available, and the
  // reads at the end and of length zero never reached the driver.
  EXPECT_EQ(memfs.reads, (std::vector<MemFs::Read>{{0, 10}}));

  // Seeking to the size itself is allowed; one byte further returns the all-ones value and leaves
  // the offset at 3.
  EXPECT_EQ(lumo_file_seek(file, 10), 10u);
  EXPECT_EQ(lumo_file_seek(file, 3), 10u);
  EXPECT_EQ(lumo_file_seek(file, 11), LUMO_UINT64_MAX);
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "attempt to seek outside of the file");
  EXPECT_EQ(file->offset, 3u);
  EXPECT_EQ(lumo_file_read(file, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "3456");

  file->offset = 11; // a size that shrank under the reader
  lumo_errno = LUMO_ERR_NONE;
  // An offset beyond the size is an error, unlike an offset equal to it, which reads 0 bytes. The
  // remaining length, 10 - 11, would wrap if it were computed unsigned.
  EXPECT_EQ(lumo_file_read(file, buf, 1), -1);
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "attempt to read past the end of file");
  lumo_file_close(file);
  EXPECT_EQ(memfs.closes, 1);
  EXPECT_TRUE(disks_closed());
}

// The read result is a signed 32-bit count, so a length with the top bit set is shifted right
// once: 0x80000010 becomes 0x40000008 and 0xffffffff becomes 0x7fffffff. 0x7fffffff already fits
// and passes unchanged.
TEST_F(FileLayer, LengthsThatDoNotFitTheSignedCountAreHalved) {
  memfs.register_fs();
  MemFsFile &huge = memfs.add("/huge", "");
  huge.size_given = true;
  // A claimed size of 2^40 keeps the clip to the remaining bytes from altering the lengths under
  // test.
  huge.size = 1ULL << 40;
  lumo_file_t file = lumo_file_open("(mem0)/huge", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  char buf[1];
  for (lumo_size_t len : {0x80000010U, 0xffffffffU, 0x7fffffffU}) {
    memfs.reads.clear();
    lumo_file_read(file, buf, len);
    ASSERT_EQ(memfs.reads.size(), 1u);
    EXPECT_EQ(memfs.reads[0].len, len >= 0x80000000U ? len >> 1 : len);
  }
  lumo_file_close(file);
}

// Both hooks are empty because the tests compare only their addresses.
void progress(lumo_disk_addr_t, unsigned, unsigned, void *) {}
void own_hook(lumo_disk_addr_t, unsigned, unsigned, void *) {}

// With no read hook of its own, a file borrows the global progress hook for one read, with the
// file itself as the hook's data, and both fields are null again afterwards.
TEST_F(FileLayer, TheProgressHookStandsInForAMissingReadHook) {
  memfs.register_fs();
  memfs.add("/ten", "0123456789");
  lumo_file_progress_hook = progress;
  lumo_file_t file = lumo_file_open("(mem0)/ten", LUMO_FILE_TYPE_CONFIG);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  char buf[4];
  lumo_file_seek(file, 3);
  lumo_file_read(file, buf, 4);
  EXPECT_EQ(memfs.seen_hook, progress);
  EXPECT_EQ(memfs.seen_hook_data, file);
  EXPECT_EQ(file->progress_offset, 3u);
  EXPECT_EQ(file->read_hook, nullptr);
  EXPECT_EQ(file->read_hook_data, nullptr);

  int marker;
  file->read_hook = own_hook;
  file->read_hook_data = &marker;
  lumo_file_read(file, buf, 2);
  EXPECT_EQ(memfs.seen_hook, own_hook);
  EXPECT_EQ(memfs.seen_hook_data, &marker);
  // Still 3 although this read began at offset 7: a file with its own hook leaves the progress
  // bookkeeping alone.
  EXPECT_EQ(file->progress_offset, 3u);
  lumo_file_close(file);
}

// A path that starts with a slash goes to a probed filesystem, and other text is taken as a
// blocklist. Without a device part, the device comes from the root variable.
TEST_F(FileLayer, PathsChooseTheDriverAndRootIsTheDefaultDevice) {
  memfs.register_fs();
  memfs.add("/f", "file");
  lumo_env_set("root", "mem0");
  struct Case {
    const char *name;
    const char *fs;
  } cases[] = {{"/f", "memfs"},
               {"+1", "blocklist"},
               {"(mem0)/f", "memfs"},
               {"(mem0)+1", "blocklist"}};
  for (const Case &c : cases) {
    lumo_file_t file = lumo_file_open(c.name, LUMO_FILE_TYPE_TEST);
    ASSERT_NE(file, nullptr) << c.name << ": " << lumo_errmsg;
    EXPECT_STREQ(file->fs->name, c.fs) << c.name;
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
    lumo_file_close(file);
  }
  EXPECT_TRUE(disks_closed());
}

// The three rows fail at successive stages: splitting the name, opening the device, finding a
// driver. The second row relies on memfs not being registered yet.
TEST_F(FileLayer, FailedOpensReleaseTheDevice) {
  struct Case {
    const char *name;
    lumo_err_t error;
    const char *message; // none: the device layer's
  } cases[] = {
      {"(mem0/f", LUMO_ERR_BAD_FILENAME, "missing `)' symbol"},
      {"(mem0)/f", LUMO_ERR_UNKNOWN_FS, "unknown filesystem"},
      {"(nosuchdisk)/f", LUMO_ERR_UNKNOWN_DEVICE, nullptr},
  };
  for (const Case &c : cases) {
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(lumo_file_open(c.name, LUMO_FILE_TYPE_TEST), nullptr) << c.name;
    EXPECT_EQ(lumo_errno, c.error) << c.name << ": " << lumo_errmsg;
    if (c.message) {
      EXPECT_STREQ(lumo_errmsg, c.message);
    }
  }
  // With a driver now present, probing succeeds and the failure moves to the driver's own open,
  // after which the device must still be closed.
  memfs.register_fs();
  EXPECT_EQ(lumo_file_open("(mem0)/missing", LUMO_FILE_TYPE_TEST), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_FILE_NOT_FOUND);
  EXPECT_TRUE(disks_closed());
}

// Adds two drivers so that probe order and error handling can be seen. Tests call lumo_fs_probe
// directly and must close the device they open.
class Probe : public FileLayer {
protected:
  lumo_device_t open_device() {
    lumo_device_t dev = lumo_device_open("mem0");
    EXPECT_NE(dev, nullptr) << lumo_errmsg;
    return dev;
  }
  MemFs first{"first"}, second{"second"};
};

TEST_F(Probe, FirstDriverThatListsTheRootWins) {
  // List order is newest first: first, second, memfs.
  memfs.register_fs();
  second.register_fs();
  first.register_fs();
  // Both of these errors mean that the volume is not this driver's, so probing goes on to the next
  // one.
  first.probe_error = LUMO_ERR_BAD_FS;
  second.probe_error = LUMO_ERR_OUT_OF_RANGE;
  lumo_device_t dev = open_device();
  EXPECT_EQ(lumo_fs_probe(dev), &memfs.fs);
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  EXPECT_EQ(first.dir_calls + second.dir_calls + memfs.dir_calls, 3);

  // Any other error ends probing and stands.
  first.probe_error = LUMO_ERR_READ_ERROR;
  EXPECT_EQ(lumo_fs_probe(dev), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_READ_ERROR);
  EXPECT_STREQ(lumo_errmsg, "not a first volume");
  // Still 1 from the probe before, which shows that the read error stopped the search ahead of the
  // second driver.
  EXPECT_EQ(second.dir_calls, 1);

  // When no driver accepts the volume, one general error replaces the message of the last driver
  // tried.
  first.probe_error = second.probe_error = memfs.probe_error = LUMO_ERR_BAD_FS;
  EXPECT_EQ(lumo_fs_probe(dev), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_UNKNOWN_FS);
  EXPECT_STREQ(lumo_errmsg, "unknown filesystem");
  lumo_device_close(dev);
}

// Stands in for a module loader. The hook takes no argument, so it finds its state through
// current, which must be set before a probe can call it. It returns 1 after registering a driver,
// meaning probe again, and 0 when none is left.
struct Autoload {
  std::vector<MemFs *> to_load; // loaded one per call
  int calls = 0;
  lumo_device_t device = nullptr; // probed again from inside the hook
  static Autoload *current;
  static int hook() {
    Autoload *a = current;
    a->calls++;
    if (a->device)
      lumo_fs_probe(a->device);
    if (a->to_load.empty())
      return 0;
    a->to_load.front()->register_fs();
    a->to_load.erase(a->to_load.begin());
    return 1;
  }
};
Autoload *Autoload::current;

// No driver is registered at the start. The first call brings one that refuses the volume, the
// second brings one that accepts it, hence two calls. The nested probes would recurse without end
// if they could call the hook again.
TEST_F(Probe, TheAutoloadHookBringsDriversUntilOneFits) {
  Autoload loader;
  Autoload::current = &loader;
  lumo_fs_autoload_hook = Autoload::hook;
  first.probe_error = LUMO_ERR_BAD_FS;
  loader.to_load = {&first, &second};
  lumo_device_t dev = open_device();
  loader.device = dev;
  EXPECT_EQ(lumo_fs_probe(dev), &second.fs);
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  // The probes from inside the hook did not call it again.
  EXPECT_EQ(loader.calls, 2);

  // Nothing more to load: unknown.
  loader.device = nullptr;
  second.probe_error = LUMO_ERR_BAD_FS;
  loader.calls = 0;
  EXPECT_EQ(lumo_fs_probe(dev), nullptr);
  EXPECT_STREQ(lumo_errmsg, "unknown filesystem");
  // The one call returns 0, and that ends the search.
  EXPECT_EQ(loader.calls, 1);

  // A loaded driver failing otherwise ends the loop.
  memfs.probe_error = LUMO_ERR_IO;
  loader.to_load = {&memfs};
  loader.calls = 0;
  EXPECT_EQ(lumo_fs_probe(dev), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_IO);
  EXPECT_EQ(loader.calls, 1);
  lumo_device_close(dev);
}

// A filter that wraps every file in a new record reading through it.
struct Wrap {
  // The caller's position is kept in the outer record, so the inner file is moved to it before
  // each read.
  static lumo_ssize_t read(lumo_file_t file, char *buf, lumo_size_t len) {
    auto *inner = static_cast<lumo_file_t>(file->data);
    lumo_file_seek(inner, file->offset);
    return lumo_file_read(inner, buf, len);
  }
  // Closing the inner file also closes the device that both records share. Clearing the outer
  // pointer keeps the file layer from closing it a second time.
  static lumo_err_t close(lumo_file_t file) {
    lumo_file_close(static_cast<lumo_file_t>(file->data));
    file->device = nullptr;
    return LUMO_ERR_NONE;
  }
  static inline lumo_fs fs = {
      .next = nullptr,
      .prev = nullptr,
      .name = "wrap",
      .dir = nullptr,
      .open = nullptr,
      .read = read,
      .close = close,
      .label = nullptr,
      .uuid = nullptr,
      .mtime = nullptr,
  };
  static inline std::vector<std::string> seen;

  // Takes over the file it is given: the new record keeps it in data, and closing the record
  // closes it. Zeroed memory starts the offset at 0 and leaves the hooks null.
  static lumo_file_t wrap(lumo_file_t file, lumo_file_type_t type) {
    seen.push_back(std::string("wrap:") + file->fs->name);
    auto *w = static_cast<lumo_file_t>(lumo_zalloc(sizeof(lumo_file)));
    w->device = file->device;
    w->fs = &fs;
    w->size = file->size;
    w->data = file;
    lumo_errno = LUMO_ERR_BAD_FS; // cleared by the file layer
    return w;
  }
  // Logs the driver name of the file it receives and adds "/nd" when the flag is set, so a test
  // can tell which record and which type bits reached the slot.
  static lumo_file_t pass(lumo_file_t file, lumo_file_type_t type) {
    seen.push_back(std::string("pass:") + file->fs->name +
                   ((type & LUMO_FILE_TYPE_NO_DECOMPRESS) ? "/nd" : ""));
    return file;
  }
  // Leaves the file open when it fails; closing it is the job of the file layer.
  static lumo_file_t refuse(lumo_file_t file, lumo_file_type_t) {
    seen.push_back(std::string("refuse:") + file->fs->name);
    lumo_error(LUMO_ERR_BAD_SIGNATURE, "refused by the filter");
    return nullptr;
  }
};

// Slot 2 is left empty and is skipped. Slot 3 logs "wrap" instead of "memfs", which shows that
// each filter gets the result of the one before it.
TEST_F(FileLayer, FiltersRunInSlotOrderOnTheCurrentFile) {
  memfs.register_fs();
  memfs.add("/f", "contents");
  Wrap::seen.clear();
  lumo_file_filters[0] = Wrap::pass;
  lumo_file_filters[1] = Wrap::wrap;
  lumo_file_filters[3] = Wrap::pass;
  lumo_file_t file =
      lumo_file_open("(mem0)/f", LUMO_FILE_TYPE_TEST | LUMO_FILE_TYPE_NO_DECOMPRESS);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  EXPECT_EQ(Wrap::seen,
            (std::vector<std::string>{"pass:memfs/nd", "wrap:memfs", "pass:wrap/nd"}));
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  EXPECT_STREQ(file->fs->name, "wrap");
  // Wrap never sets a name, so the file layer must put it on the record that comes out of the last
  // filter.
  EXPECT_STREQ(file->name, "(mem0)/f");
  char buf[16];
  EXPECT_EQ(lumo_file_read(file, buf, sizeof buf), 8);
  EXPECT_EQ(std::string(buf, 8), "contents");
  lumo_file_close(file);
  EXPECT_EQ(memfs.closes, 1);
  EXPECT_TRUE(disks_closed());
}

// Runs once with the driver's file and once with a wrapped one. In the second round, closing the
// wrapper has to reach the inner file for the counts to match.
TEST_F(FileLayer, AFailingFilterClosesTheFileItWasGiven) {
  memfs.register_fs();
  memfs.add("/f", "contents");
  for (int wrapped = 0; wrapped < 2; wrapped++) {
    Wrap::seen.clear();
    lumo_file_filters[1] = wrapped ? Wrap::wrap : nullptr;
    lumo_file_filters[2] = Wrap::refuse;
    lumo_file_filters[3] = Wrap::pass;
    EXPECT_EQ(lumo_file_open("(mem0)/f", LUMO_FILE_TYPE_TEST), nullptr);
    // The filter's error must survive the closing that follows it.
    EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_SIGNATURE);
    EXPECT_STREQ(lumo_errmsg, "refused by the filter");
    // The refusal is the last entry, so the filter in slot 3 did not run.
    EXPECT_EQ(Wrap::seen.back(), wrapped ? "refuse:wrap" : "refuse:memfs");
    EXPECT_EQ(memfs.closes, memfs.opens);
    EXPECT_TRUE(disks_closed());
  }
}

} // namespace
