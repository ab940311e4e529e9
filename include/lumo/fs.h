// File-system drivers, the driver registry and probing.
#ifndef LUMO_FS_H
#define LUMO_FS_H 1

#include <lumo/device.h>
#include <lumo/file.h>
#include <lumo/list.h>
#include <lumo/types.h>

// Flag bits of a directory entry.
enum {
  LUMO_DIRHOOK_DIR = 1,              // the entry is a directory
  LUMO_DIRHOOK_MTIME_SET = 2,        // mtime is valid
  LUMO_DIRHOOK_CASE_INSENSITIVE = 4, // names compare without regard to case
};

LUMO_BEGIN_DECLS

struct lumo_dirhook_info {
  uint32_t flags;
  int64_t mtime; // seconds since 1970-01-01 UTC
};

// Called for each entry of a directory; non-zero stops the listing.
typedef int (*lumo_fs_dir_hook_t)(const char *filename,
                                  const struct lumo_dirhook_info *info, void *data);

// One file-system driver, filter or wrapper; statically allocated.
struct lumo_fs {
  struct lumo_fs *next; // lumo_fs_list membership (drivers only)
  struct lumo_fs **prev;
  const char *name;
  lumo_err_t (*dir)(lumo_device_t device, const char *path, lumo_fs_dir_hook_t hook,
                    void *hook_data);
  // On success sets the file's size and data; offset stays 0.
  lumo_err_t (*open)(lumo_file_t file, const char *path);
  // Reads from the file's offset without moving it; bytes read or -1.
  lumo_ssize_t (*read)(lumo_file_t file, char *buf, lumo_size_t len);
  // Optional; frees data.  A wrapper closes the wrapped file and clears its
  // own device field.
  lumo_err_t (*close)(lumo_file_t file);
  // Optional; each stores a new string, or nothing.
  lumo_err_t (*label)(lumo_device_t device, char **label);
  lumo_err_t (*uuid)(lumo_device_t device, char **uuid);
  // Optional; seconds since 1970-01-01 UTC.
  lumo_err_t (*mtime)(lumo_device_t device, int64_t *mtime);
};
typedef struct lumo_fs *lumo_fs_t;

// Registered drivers, newest first.
extern struct lumo_fs *lumo_fs_list;
// Set by normal mode: loads one more file-system plug-in, non-zero if it
// did.
extern int (*lumo_fs_autoload_hook)(void);
// The raw sector-range pseudo file system; not in lumo_fs_list.
extern struct lumo_fs lumo_fs_blocklist;

lumo_fs_t lumo_fs_probe(lumo_device_t device);

LUMO_END_DECLS

#ifdef __cplusplus
inline void lumo_fs_register(lumo_fs_t fs) { lumo_list_push_item(&lumo_fs_list, fs); }
inline void lumo_fs_unregister(lumo_fs_t fs) { lumo_list_remove_item(fs); }

static_assert(__builtin_offsetof(struct lumo_dirhook_info, mtime) == 4);
static_assert(sizeof(struct lumo_dirhook_info) == 12);
static_assert(__builtin_offsetof(struct lumo_fs, dir) == 12);
static_assert(__builtin_offsetof(struct lumo_fs, close) == 24);
static_assert(sizeof(struct lumo_fs) == 40);
#endif

#endif
