// The blocklist pseudo file system: a file made of sector ranges of the
// device, written "[start]+length" and separated by commas, in 512-byte
// sectors relative to the device's partition.
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/fs.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/safemath.h>

namespace {

// The array ends with an entry of length 0.
struct blocklist_entry {
  uint64_t start;
  uint64_t length;
};

// The whole disk in 512-byte sectors, whatever partition the handle is
// restricted to; an unreported size sets no limit.
uint64_t whole_disk_sectors(lumo_disk_t disk) {
  const unsigned shift = unsigned(disk->log_sector_size - LUMO_DISK_SECTOR_BITS);
  if (disk->total_sectors == LUMO_DISK_SIZE_UNKNOWN ||
      disk->total_sectors > (LUMO_UINT64_MAX >> shift))
    return LUMO_UINT64_MAX;
  return disk->total_sectors << shift;
}

// Reads one number of the text; false when there is none or it does not
// fit.
bool read_number(const char **text, uint64_t max, uint64_t *value) {
  lumo_errno = LUMO_ERR_NONE;
  *value = lumo_strtoull(*text, text, 0);
  return lumo_errno == LUMO_ERR_NONE && *value <= max;
}

lumo_err_t invalid(const char *text) {
  return lumo_error(LUMO_ERR_BAD_FILENAME, "invalid file name `%s'", text);
}

lumo_err_t parse(const char *text, uint64_t disk_sectors, blocklist_entry *entries,
                 lumo_size_t count, uint64_t *size) {
  const char *p = text;
  *size = 0;
  for (lumo_size_t i = 0; i < count; i++) {
    uint64_t start = 0, length, end, bytes;
    if (*p != '+' && (!read_number(&p, LUMO_UINT64_MAX, &start) || *p != '+'))
      return invalid(text);
    p++;
    if (!read_number(&p, LUMO_UINT32_MAX, &length) || length == 0 ||
        (*p && *p != ',' && !lumo_isspace(*p)))
      return invalid(text);
    if (lumo::add_overflow(start, length, &end) || end > disk_sectors)
      return lumo_error(LUMO_ERR_BAD_FILENAME, "beyond the total sectors");
    if (lumo::add_overflow(*size, length << LUMO_DISK_SECTOR_BITS, &bytes))
      return invalid(text);
    *size = bytes;
    entries[i] = {start, length};
    // Text after white space is not part of the list.
    if (*p != ',')
      break;
    p++;
  }
  return LUMO_ERR_NONE;
}

lumo_err_t blocklist_open(lumo_file_t file, const char *text) {
  lumo_size_t count = 1;
  for (const char *p = text; *p; p++)
    if (*p == ',')
      count++;
  auto *entries =
      static_cast<blocklist_entry *>(lumo_calloc(count + 1, sizeof(blocklist_entry)));
  if (!entries)
    return lumo_errno;
  uint64_t size;
  if (parse(text, whole_disk_sectors(file->device->disk), entries, count, &size) !=
      LUMO_ERR_NONE) {
    lumo_free(entries);
    return lumo_errno;
  }
  file->data = entries;
  file->size = size;
  return LUMO_ERR_NONE;
}

lumo_ssize_t blocklist_read(lumo_file_t file, char *buf, lumo_size_t len) {
  if (len > file->size - file->offset)
    len = lumo_size_t(file->size - file->offset);
  lumo_disk_t disk = file->device->disk;
  uint64_t sector = file->offset >> LUMO_DISK_SECTOR_BITS;
  unsigned offset = unsigned(file->offset & (LUMO_DISK_SECTOR_SIZE - 1));
  lumo_size_t done = 0;

  lumo_disk_read_hook_t saved_hook = disk->read_hook;
  void *saved_data = disk->read_hook_data;
  disk->read_hook = file->read_hook;
  disk->read_hook_data = file->read_hook_data;
  for (auto *e = static_cast<const blocklist_entry *>(file->data);
       e->length && done < len; e++) {
    if (sector >= e->length) {
      sector -= e->length;
      continue;
    }
    uint64_t avail = ((e->length - sector) << LUMO_DISK_SECTOR_BITS) - offset;
    lumo_size_t n = len - done;
    if (n > avail)
      n = lumo_size_t(avail);
    if (lumo_disk_read(disk, e->start + sector, offset, n, buf + done) != LUMO_ERR_NONE) {
      disk->read_hook = saved_hook;
      disk->read_hook_data = saved_data;
      return -1;
    }
    done += n;
    sector = 0;
    offset = 0;
  }
  disk->read_hook = saved_hook;
  disk->read_hook_data = saved_data;
  return lumo_ssize_t(done);
}

lumo_err_t blocklist_close(lumo_file_t file) {
  lumo_free(file->data);
  file->data = nullptr;
  return LUMO_ERR_NONE;
}

} // namespace

struct lumo_fs lumo_fs_blocklist = {
    .next = nullptr,
    .prev = nullptr,
    .name = "blocklist",
    .dir = nullptr,
    .open = blocklist_open,
    .read = blocklist_read,
    .close = blocklist_close,
    .label = nullptr,
    .uuid = nullptr,
    .mtime = nullptr,
};
