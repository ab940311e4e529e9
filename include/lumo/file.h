// Open files: the file record, the file type word and the filter slots.
#ifndef LUMO_FILE_H
#define LUMO_FILE_H 1

#include <lumo/device.h>
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/types.h>

// The second argument of lumo_file_open: the kind of file in the low 16
// bits and request bits above.
typedef uint32_t lumo_file_type_t;

enum {
  LUMO_FILE_TYPE_MODULE = 0x01,
  LUMO_FILE_TYPE_LINUX_KERNEL = 0x03,
  LUMO_FILE_TYPE_LINUX_INITRD = 0x04,
  LUMO_FILE_TYPE_EFI_IMAGE = 0x1D,
  LUMO_FILE_TYPE_TEST = 0x23,
  LUMO_FILE_TYPE_FONT = 0x24,
  LUMO_FILE_TYPE_LIST = 0x32,
  LUMO_FILE_TYPE_CONFIG = 0x33,
  LUMO_FILE_TYPE_CATALOG = 0x35,
  LUMO_FILE_TYPE_SEARCH = 0x36,
  LUMO_FILE_TYPE_ENVBLK_LOAD = 0x39,
  LUMO_FILE_TYPE_ENVBLK_SAVE = 0x3A,

  LUMO_FILE_TYPE_MASK = 0xffff,
  // The verifier filter lets the file through unverified.
  LUMO_FILE_TYPE_SKIP_SIGNATURE = 0x10000,
  // The decompressing filter hands the file on unchanged.
  LUMO_FILE_TYPE_NO_DECOMPRESS = 0x20000,
};

// The size of a file whose size is not reported yet (network files).
#define LUMO_FILE_SIZE_UNKNOWN LUMO_UINT64_MAX

LUMO_BEGIN_DECLS

struct lumo_fs;

// One open file, allocated zeroed by whoever creates it.
struct lumo_file {
  char *name; // the full name given to lumo_file_open
  // A wrapping file shares the wrapped file's device and clears this when
  // it closes, so that the device is closed once.
  lumo_device_t device;
  struct lumo_fs *fs;
  uint64_t offset;
  // Where the current read started, while the progress hook is in place.
  uint64_t progress_offset;
  uint64_t size; // or LUMO_FILE_SIZE_UNKNOWN
  int not_easily_seekable;
  void *data; // private to fs
  // File-system drivers install these on the disk while they read the
  // file's contents.
  lumo_disk_read_hook_t read_hook;
  void *read_hook_data;
};
typedef struct lumo_file *lumo_file_t;

// A filter returns the file it was given, a new file wrapping it, or
// nothing with the error set.  The file layer gives a new file its own copy
// of the full name, replacing the name pointer without freeing it: a
// filter's new file may borrow the wrapped file's name but never owns
// one.
typedef lumo_file_t (*lumo_file_filter_t)(lumo_file_t file, lumo_file_type_t type);

enum lumo_file_filter_id {
  LUMO_FILE_FILTER_VERIFY = 0,
  LUMO_FILE_FILTER_DECOMPRESS = 1,
  LUMO_FILE_FILTER_DECOMPRESS2 = 2,
  LUMO_FILE_FILTER_DECOMPRESS3 = 3,
  LUMO_FILE_FILTER_MAX = 4,
};

extern lumo_file_filter_t lumo_file_filters[LUMO_FILE_FILTER_MAX];
// Installed for every read of a file that has no read hook of its own,
// with the file as hook data.
extern lumo_disk_read_hook_t lumo_file_progress_hook;

lumo_file_t lumo_file_open(const char *name, lumo_file_type_t type);
// Bytes read, 0 at the end, -1 with the error set.
lumo_ssize_t lumo_file_read(lumo_file_t file, void *buf, lumo_size_t len);
// The previous offset, or (uint64_t)-1 with the error set.
uint64_t lumo_file_seek(lumo_file_t file, uint64_t offset);
// Returns the pending error code.
lumo_err_t lumo_file_close(lumo_file_t file);
// A new string with the text between the leading "(" and the first ")",
// or nothing when the name has no device part or on error.
char *lumo_file_get_device_name(const char *name);

// Opens the device a file name begins with, "(NAME)", or the default
// device for a name without one; *path, when given, receives what follows
// the device part.  None, with the error set, for a device part without
// its ")" and for a device that cannot be opened.
static inline lumo_device_t lumo_file_open_device(const char *name, const char **path) {
  char *device_name = lumo_file_get_device_name(name);
  if (!device_name && name[0] == '(')
    return 0;
  if (path)
    *path = device_name ? lumo_strchr(name, ')') + 1 : name;
  lumo_device_t device = lumo_device_open(device_name);
  lumo_free(device_name);
  return device;
}

// For the close of a file that reads through an inner file it owns: the
// inner file is closed with the device the two share, and the outer one
// lets go of its data and of the device, which lumo_file_close would
// otherwise close a second time.
static inline void lumo_file_close_inner(lumo_file_t outer, lumo_file_t inner) {
  lumo_file_close(inner);
  outer->data = 0;
  outer->device = 0;
}

LUMO_END_DECLS

#ifdef __cplusplus
#include <lumo/guard.h>

namespace lumo {
// An open file, closed when the scope ends.
using file_handle = handle<lumo_file, lumo_file_close>;
} // namespace lumo

static_assert(__builtin_offsetof(struct lumo_file, offset) == 12);
static_assert(__builtin_offsetof(struct lumo_file, size) == 28);
static_assert(__builtin_offsetof(struct lumo_file, not_easily_seekable) == 36);
static_assert(sizeof(struct lumo_file) == 52);
#endif

#endif
