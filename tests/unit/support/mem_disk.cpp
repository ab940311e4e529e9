/*
 * Serves disks held in byte vectors. Iterate and open look disks up by name through current; open
 * then stores the MemDisk in disk->data, where close, read and write find it. Each MemDisk works
 * both ways: a test sets its refusals and failures beforehand and looks at the recorded calls and
 * counts afterwards.
 */
#include "support/mem_disk.h"

#include <lumo/err.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

MemDiskDriver *current;

// A disk is offered only in the pass that matches its own pull value, so the hook never sees it in
// another one.
int mem_iterate(lumo_disk_dev_iterate_hook_t hook, void *data, lumo_disk_pull_t pull) {
  for (auto &d : current->disks)
    if (d->pull == pull && hook(d->name.c_str(), data))
      return 1;
  return 0;
}

lumo_err_t mem_open(const char *name, lumo_disk *disk) {
  for (auto &d : current->disks) {
    if (d->name != name)
      continue;
    // A refused open returns before the count, so opens holds successful opens only.
    if (d->open_error != LUMO_ERR_NONE)
      return lumo_error(d->open_error, "test disk `%s' refuses", name);
    d->opens++;
    // Hiding the size changes only what is reported: in_range still works from the real bytes, and
    // reads past them fail.
    disk->total_sectors =
        d->size_unknown ? LUMO_DISK_SIZE_UNKNOWN : d->bytes.size() >> d->log_sector_size;
    disk->log_sector_size = d->log_sector_size;
    disk->id = d->id;
    disk->data = d.get();
    if (d->max_run)
      disk->max_run = d->max_run;
    return LUMO_ERR_NONE;
  }
  return lumo_error(LUMO_ERR_UNKNOWN_DEVICE, "not a test disk");
}

void mem_close(lumo_disk *disk) { static_cast<MemDisk *>(disk->data)->closes++; }

// Subtracting instead of adding sector and count avoids overflow. With 8 sectors, a start of 6
// allows a count of 2 but not 3, and a start of 9 fails the first test before total - sector could
// wrap.
bool in_range(const MemDisk *d, uint64_t sector, uint32_t count) {
  uint64_t total = d->bytes.size() >> d->log_sector_size;
  return sector <= total && count <= total - sector;
}

lumo_err_t mem_read(lumo_disk *disk, uint64_t sector, lumo_size_t count, void *buf) {
  auto *d = static_cast<MemDisk *>(disk->data);
  MemDisk::Call call = {sector, count};
  // Recorded before the checks, so failed reads are in the list too.
  d->reads.push_back(call);
  if (!in_range(d, sector, count) || (d->fail_read && d->fail_read(call)))
    return lumo_error(LUMO_ERR_READ_ERROR, "failure reading sector 0x%llx from `%s'",
                      (unsigned long long)sector, d->name.c_str());
  std::memcpy(buf, d->bytes.data() + (sector << d->log_sector_size),
              size_t(count) << d->log_sector_size);
  return LUMO_ERR_NONE;
}

// Writes change the bytes in memory, so later driver reads return them; fail_read is not asked
// here.
lumo_err_t mem_write(lumo_disk *disk, uint64_t sector, lumo_size_t count,
                     const void *buf) {
  auto *d = static_cast<MemDisk *>(disk->data);
  d->writes.push_back({sector, count});
  if (!in_range(d, sector, count))
    return lumo_error(LUMO_ERR_WRITE_ERROR, "failure writing sector 0x%llx to `%s'",
                      (unsigned long long)sector, d->name.c_str());
  std::memcpy(d->bytes.data() + (sector << d->log_sector_size), buf,
              size_t(count) << d->log_sector_size);
  return LUMO_ERR_NONE;
}

} // namespace

MemDiskDriver::MemDiskDriver()
    : dev{"memdisk", ID, mem_iterate, mem_open, mem_close, mem_read, mem_write, nullptr} {
  // A second driver would take current away from the first, whose callbacks would then search the
  // wrong disks.
  if (current)
    std::abort();
  current = this;
  lumo_disk_cache_invalidate_all();
  lumo_disk_dev_register(&dev);
}

MemDiskDriver::~MemDiskDriver() {
  lumo_disk_dev_unregister(&dev);
  lumo_disk_cache_invalidate_all();
  current = nullptr;
}

// The reference returned stays good while more disks are added, because the vector moves its
// unique_ptrs and not the disks they own.
MemDisk &MemDiskDriver::add(const std::string &name, std::vector<uint8_t> bytes,
                            int log_sector_size) {
  auto d = std::make_unique<MemDisk>();
  d->name = name;
  d->bytes = std::move(bytes);
  d->log_sector_size = log_sector_size;
  d->id = unsigned(disks.size());
  disks.push_back(std::move(d));
  return *disks.back();
}

MemDisk &MemDiskDriver::add_file(const std::string &name, const std::string &path,
                                 int log_sector_size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::abort();
  }
  in.seekg(0, std::ios::end);
  // The position after seeking to the end gives the size, and the next seek rewinds for the copy.
  std::vector<uint8_t> bytes(size_t(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
  return add(name, std::move(bytes), log_sector_size);
}
