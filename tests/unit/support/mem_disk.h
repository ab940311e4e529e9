// A disk driver over memory for tests: disks by name, any native sector
// size, the size reported or not, driver calls recorded, failures on
// request.  One driver may be registered at a time; it empties the sector
// cache when it comes and goes, so that no test sees another's blocks.
#ifndef LUMO_TESTS_SUPPORT_MEM_DISK_H
#define LUMO_TESTS_SUPPORT_MEM_DISK_H 1

#include <lumo/disk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct MemDisk {
  struct Call {
    uint64_t sector; // native
    uint32_t count;  // native sectors
    bool operator==(const Call &) const = default;
  };

  std::string name;
  std::vector<uint8_t> bytes;
  int log_sector_size = 9;
  bool size_unknown = false;
  unsigned max_run = 0; // 0 leaves the layer's default
  lumo_disk_pull_t pull = LUMO_DISK_PULL_NONE;
  lumo_err_t open_error = LUMO_ERR_NONE;
  unsigned id = 0;
  // A read for which this returns true fails.
  std::function<bool(const Call &)> fail_read;
  std::vector<Call> reads;
  std::vector<Call> writes;
  int opens = 0;
  int closes = 0;
};

class MemDiskDriver {
public:
  static constexpr uint32_t ID = 0x7e57;

  MemDiskDriver();
  ~MemDiskDriver();
  MemDiskDriver(const MemDiskDriver &) = delete;
  MemDiskDriver &operator=(const MemDiskDriver &) = delete;

  MemDisk &add(const std::string &name, std::vector<uint8_t> bytes,
               int log_sector_size = 9);
  // The disk holds a copy of the file; an unreadable file fails the test.
  MemDisk &add_file(const std::string &name, const std::string &path,
                    int log_sector_size = 9);

  lumo_disk_dev dev;
  std::vector<std::unique_ptr<MemDisk>> disks;
};

#endif
