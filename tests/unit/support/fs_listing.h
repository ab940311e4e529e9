// Directory listings and whole-file reads for the tests of the file systems
// on disks and on the network.
#ifndef LUMO_TESTS_UNIT_SUPPORT_FS_LISTING_H
#define LUMO_TESTS_UNIT_SUPPORT_FS_LISTING_H 1

#include <gtest/gtest.h>
#include <lumo/device.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>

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
