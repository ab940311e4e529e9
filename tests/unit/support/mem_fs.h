// A file-system driver over memory for tests of the file layer: files by
// path, sizes that need not match the contents, failures and short
// reads on request, and every read recorded.  Up to four drivers may be
// alive at once; each registers on lumo_fs_list when asked and leaves it
// when it goes.
#ifndef LUMO_TESTS_SUPPORT_MEM_FS_H
#define LUMO_TESTS_SUPPORT_MEM_FS_H 1

#include <lumo/fs.h>

#include <map>
#include <string>
#include <vector>

struct MemFsFile {
  std::string content;
  // The size open reports; by default the size of the contents.
  bool size_given = false;
  uint64_t size = 0;
  // Open reports LUMO_FILE_SIZE_UNKNOWN; the first read reports the real
  // size, as a network file does.
  bool size_unknown = false;
  lumo_err_t read_error = LUMO_ERR_NONE;
  lumo_size_t max_read = 0; // 0: no limit on one read
};

class MemFs {
public:
  struct Read {
    uint64_t offset;
    lumo_size_t len;
    bool operator==(const Read &) const = default;
  };

  explicit MemFs(const char *name);
  ~MemFs();
  MemFs(const MemFs &) = delete;
  MemFs &operator=(const MemFs &) = delete;

  void register_fs() {
    lumo_fs_register(&fs);
    registered_ = true;
  }
  MemFsFile &add(const std::string &path, std::string content);

  lumo_fs fs;
  std::map<std::string, MemFsFile> files;
  // Directory entries listed for any path; a name ending in "/" is a
  // directory.
  std::vector<std::string> entries;
  // What listing "/" fails with; LUMO_ERR_NONE recognises the device.
  lumo_err_t probe_error = LUMO_ERR_NONE;
  int dir_calls = 0;
  int opens = 0;
  int closes = 0;
  std::vector<Read> reads;
  // The read hook the last read found on the file.
  lumo_disk_read_hook_t seen_hook = nullptr;
  void *seen_hook_data = nullptr;

private:
  int slot_;
  bool registered_ = false;
};

#endif
