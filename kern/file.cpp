// The file layer: a full name split into device and path, the file-system
// driver or the blocklist pseudo file system, the filter slots, and reads
// and seeks bounded by the file size.
#include <lumo/device.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

lumo_file_filter_t lumo_file_filters[LUMO_FILE_FILTER_MAX];
lumo_disk_read_hook_t lumo_file_progress_hook;

namespace {

// Gives an open file its full name; an open file leaves no error behind.
bool name_file(lumo_file_t file, const char *name) {
  file->name = lumo_strdup(name);
  if (!file->name)
    return false;
  lumo_errno = LUMO_ERR_NONE;
  return true;
}

} // namespace

// Returns a copy the caller frees: "(hd0)/a" has its ')' at index 4, so 3 characters, "hd0", are
// copied. Null means either no device part, with no error set, or a failure; the caller tells them
// apart by the leading '('.
char *lumo_file_get_device_name(const char *name) {
  if (name[0] != '(')
    return nullptr;
  const char *end = lumo_strchr(name, ')');
  if (!end) {
    lumo_error(LUMO_ERR_BAD_FILENAME, "missing `%c' symbol", ')');
    return nullptr;
  }
  return lumo_strndup(name + 1, lumo_size_t(end - name - 1));
}

lumo_file_t lumo_file_open(const char *name, lumo_file_type_t type) {
  const char *path;
  lumo::device_handle device(lumo_file_open_device(name, &path));
  if (!device)
    return nullptr;

  // Until the driver has opened it, the file is a bare block beside its
  // device; once open, closing the file closes the device too.
  lumo::heap_ptr<lumo_file> opening(
      static_cast<lumo_file_t>(lumo_zalloc(sizeof(lumo_file))));
  if (!opening)
    return nullptr;
  opening->device = device.get();
  lumo_fs_t fs = (!device->disk || path[0] == '/') ? lumo_fs_probe(device.get())
                                                   : &lumo_fs_blocklist;
  opening->fs = fs;
  if (!fs || fs->open(opening.get(), path) != LUMO_ERR_NONE)
    return nullptr;
  device.release();
  lumo::file_handle file(opening.release());
  if (!name_file(file.get(), name))
    return nullptr;

  for (lumo_file_filter_t filter : lumo_file_filters) {
    if (!filter)
      continue;
    lumo_file_t wrapper = filter(file.get(), type);
    if (!wrapper)
      return nullptr;
    if (wrapper == file.get())
      continue;
    // The wrapper closes the file it wraps.
    file.release();
    file.reset(wrapper);
    if (!name_file(file.get(), name))
      return nullptr;
  }
  return file.release();
}

// Returns the count read, 0 at the end of the file or -1 on error. With size 100 and offset 90, a
// request for 20 bytes is cut to 10.
lumo_ssize_t lumo_file_read(lumo_file_t file, void *buf, lumo_size_t len) {
  if (file->offset > file->size) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "attempt to read past the end of file");
    return -1;
  }
  if (len == 0)
    return 0;
  if (len > file->size - file->offset)
    len = lumo_size_t(file->size - file->offset);
  // The count read must fit the signed result.
  if (lumo_ssize_t(len) < 0)
    len >>= 1;
  if (len == 0)
    return 0;

  // The progress hook is lent to the file for this one read, and only if it has no hook of its
  // own. Both fields are put back even when the read fails.
  lumo_disk_read_hook_t saved_hook = file->read_hook;
  void *saved_data = file->read_hook_data;
  if (!file->read_hook) {
    file->read_hook = lumo_file_progress_hook;
    file->read_hook_data = file;
    file->progress_offset = file->offset;
  }
  lumo_ssize_t res = file->fs->read(file, static_cast<char *>(buf), len);
  file->read_hook = saved_hook;
  file->read_hook_data = saved_data;
  if (res > 0)
    file->offset += lumo_size_t(res);
  return res;
}

// Returns the previous offset. Seeking to exactly the size is allowed, and a failed seek leaves
// the offset as it was.
uint64_t lumo_file_seek(lumo_file_t file, uint64_t offset) {
  if (offset > file->size) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "attempt to seek outside of the file");
    return LUMO_UINT64_MAX;
  }
  uint64_t old = file->offset;
  file->offset = offset;
  return old;
}

// The driver closes first, while the device is still open. The result is whatever error is
// pending, including one from before the call.
lumo_err_t lumo_file_close(lumo_file_t file) {
  if (file->fs->close)
    file->fs->close(file);
  if (file->device)
    lumo_device_close(file->device);
  lumo_free(file->name);
  lumo_free(file);
  return lumo_errno;
}
