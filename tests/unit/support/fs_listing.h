// Directory listings, whole reads, reads after seeks and the disk ranges
// a read reports, for the tests of the file systems on disks and on the
// network.
#ifndef LUMO_TESTS_UNIT_SUPPORT_FS_LISTING_H
#define LUMO_TESTS_UNIT_SUPPORT_FS_LISTING_H 1

#include <gtest/gtest.h>
#include <lumo/device.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

struct Listed {
  std::string name;
  uint32_t flags;
  int64_t mtime;
};

// A directory hook that appends every entry to a std::vector<Listed>.
inline int lumo_test_collect_listing(const char *name, const lumo_dirhook_info *info,
                                     void *data) {
  static_cast<std::vector<Listed> *>(data)->push_back({name, info->flags, info->mtime});
  return 0;
}

// Lists a directory through the driver the device probes to.
inline lumo_err_t lumo_test_list_dir(const std::string &device_name,
                                     const std::string &path, std::vector<Listed> *out) {
  lumo_device_t device = lumo_device_open(device_name.c_str());
  if (!device)
    return lumo_errno;
  lumo_fs_t fs = lumo_fs_probe(device);
  lumo_err_t err =
      fs ? fs->dir(device, path.c_str(), lumo_test_collect_listing, out) : lumo_errno;
  lumo_device_close(device);
  return err;
}

// Reads a whole file through the file layer in pieces of an odd size, and
// the size the open announced; false when the open or a read fails.
inline bool lumo_test_read_whole(const std::string &name, std::string *out,
                                 lumo_size_t piece = 3001, uint64_t *size = nullptr) {
  lumo_errno = LUMO_ERR_NONE;
  lumo_file_t file = lumo_file_open(name.c_str(), LUMO_FILE_TYPE_TEST);
  if (!file)
    return false;
  if (size)
    *size = file->size;
  std::vector<char> buf(piece);
  lumo_ssize_t got;
  while ((got = lumo_file_read(file, buf.data(), piece)) > 0)
    out->append(buf.data(), size_t(got));
  lumo_file_close(file);
  return got == 0;
}

// A read of len bytes at an offset of a file.
struct ReadAt {
  uint64_t at;
  lumo_size_t len;
};

// Expects each read of the file name, after a seek to its offset, to give
// the bytes of expected there, as many as remain before the end.
inline void lumo_test_expect_reads(const std::string &name, const std::string &expected,
                                   std::initializer_list<ReadAt> reads) {
  lumo_file_t file = lumo_file_open(name.c_str(), LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  EXPECT_EQ(file->size, expected.size());
  for (const ReadAt &r : reads) {
    SCOPED_TRACE(r.at);
    lumo_file_seek(file, r.at);
    std::vector<char> buf(r.len);
    const lumo_ssize_t got = lumo_file_read(file, buf.data(), r.len);
    const lumo_size_t want =
        r.at < expected.size()
            ? lumo_size_t(std::min<uint64_t>(r.len, expected.size() - r.at))
            : 0;
    EXPECT_EQ(got, lumo_ssize_t(want));
    if (got == lumo_ssize_t(want)) {
      EXPECT_EQ(std::memcmp(buf.data(), expected.data() + r.at, want), 0);
    }
  }
  lumo_file_close(file);
}

// A range of a disk that a file's read hook reports.
struct HookRange {
  lumo_disk_addr_t sector;
  unsigned offset, length;
  bool operator==(const HookRange &) const = default;
};

// A read hook that appends every range to a std::vector<HookRange>.
inline void lumo_test_record_range(lumo_disk_addr_t sector, unsigned offset,
                                   unsigned length, void *data) {
  static_cast<std::vector<HookRange> *>(data)->push_back({sector, offset, length});
}

// The bytes of the volume image at the ranges the read hook reports while
// the file name is read whole, in the order reported.
inline std::string lumo_test_hooked_bytes(const std::string &name,
                                          const std::string &image) {
  lumo_file_t file = lumo_file_open(name.c_str(), LUMO_FILE_TYPE_TEST);
  EXPECT_NE(file, nullptr) << lumo_errmsg;
  if (!file)
    return "";
  std::vector<HookRange> ranges;
  file->read_hook = lumo_test_record_range;
  file->read_hook_data = &ranges;
  std::vector<char> buf(size_t(file->size));
  EXPECT_EQ(lumo_file_read(file, buf.data(), lumo_size_t(buf.size())),
            lumo_ssize_t(buf.size()))
      << lumo_errmsg;
  lumo_file_close(file);
  std::ifstream volume(image, std::ios::binary);
  std::string seen;
  for (const HookRange &r : ranges) {
    std::string piece(r.length, 0);
    volume.seekg(std::streamoff(r.sector * 512 + r.offset));
    volume.read(piece.data(), r.length);
    seen += piece;
  }
  return seen;
}

// Expects name to read whole as content, or, with content null, to fail to
// open with message.
inline void lumo_test_expect_read(const std::string &name, const char *content,
                                  const char *message) {
  SCOPED_TRACE(name);
  std::string got;
  bool ok = lumo_test_read_whole(name, &got);
  if (content) {
    EXPECT_TRUE(ok) << lumo_errmsg;
    EXPECT_EQ(got, content);
  } else {
    EXPECT_FALSE(ok);
    EXPECT_STREQ(lumo_errmsg, message);
  }
}

#endif
