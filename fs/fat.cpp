// The read-only FAT12/16/32 driver: its file-system operations and its
// registration.  Each operation mounts the volume anew and holds a
// reference on the plug-in while it runs; an open file keeps it until close.
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/pathwalk.h>

#include "fat_internal.h"

namespace lumo::fat {

namespace {

// Resolves paths, lists directories and reads labels and serials by walking directory entries, and
// offers these operations to the file-system layer through fat_fs. Operations that take a path go
// through mounted, which calls back into fat_volume, whose find hands lookup to the path walk.
// fat_open moves the resolved node into file->data, where fat_read uses it and fat_close frees it.
// my_mod is the handle their references are taken on, so it is set before registration and cleared
// after unregistration.
constinit lumo_dl_t my_mod = nullptr;

// Bytes outside A to Z pass unchanged, so accented letters in UTF-8 names must match exactly.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool names_equal_nocase(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (ascii_lower(*a) != ascii_lower(*b))
      return false;
  // The loop ends when either name does; equal bytes here mean both ended, so "ab" does not match
  // "abc".
  return *a == *b;
}

bool is_label(const entry &e) { return e.attr & ATTR_VOLUME_ID; }

// The lookup of one name for the path walk.
lumo_err_t lookup(void *dir_node, const char *name, void **found, int *type) {
  auto *dir = static_cast<node *>(dir_node);
  dir_iter *it = dir_open(dir);
  if (!it)
    return lumo_errno;
  int got;
  // A match leaves got at 1, the end of the directory gives 0 and a failure -1. A name that is not
  // there is therefore no error: lookup succeeds with *found untouched.
  while ((got = dir_next(it)) > 0) {
    const entry &e = it->current;
    if (is_label(e) || !names_equal_nocase(e.name, name))
      continue;
    // The entry dies with the iterator, so its fields are copied into a node of their own. Zeroed
    // memory gives that node an empty run cache; the volume is shared with dir, not copied.
    auto *n = static_cast<node *>(lumo_zalloc(sizeof(node)));
    if (!n) {
      got = -1;
      break;
    }
    n->disk = dir->disk;
    n->vol = dir->vol;
    n->attr = e.attr;
    n->size = e.size;
    // Cluster 0 names the root, as ".." of a first-level directory does.
    n->first_cluster = e.first_cluster ? e.first_cluster : dir->vol->root_cluster;
    *found = n;
    *type = e.attr & ATTR_DIRECTORY ? LUMO_PATHWALK_DIR : LUMO_PATHWALK_REG;
    break;
  }
  lumo_free(it);
  return got < 0 ? lumo_errno : LUMO_ERR_NONE;
}

// The driver's side of a mount guard.
struct fat_volume {
  using volume = fat::volume;
  using node = fat::node;
  static volume *mount(lumo_disk_t disk) { return fat::mount(disk); }
  static node *make_root(lumo_disk_t disk, volume *vol) {
    return fat::make_root(disk, vol);
  }
  // A node and its volume are separate blocks, so freeing the root leaves the volume to unmount.
  static void free_root(node *root) { lumo_free(root); }
  static void unmount(volume *vol) { lumo_free(vol); }
  static lumo_err_t find(const char *path, node *root, void **found, int expected_type) {
    return lumo_pathwalk_find_file_lookup(path, root, found, lookup, nullptr,
                                          expected_type);
  }
};
using mounted = mount_guard<fat_volume>;

// Lists dir; an entry with a timestamp out of range is listed without
// mtime, and the error naming the path is raised once the listing ends.
lumo_err_t list(node *dir, const char *path, lumo_fs_dir_hook_t hook, void *hook_data) {
  dir_iter *it = dir_open(dir);
  if (!it)
    return lumo_errno;
  bool bad_time = false;
  int got;
  while ((got = dir_next(it)) > 0) {
    const entry &e = it->current;
    if (is_label(e))
      continue;
    lumo_dirhook_info info = {};
    info.flags = LUMO_DIRHOOK_CASE_INSENSITIVE;
    if (e.attr & ATTR_DIRECTORY)
      info.flags |= LUMO_DIRHOOK_DIR;
    if (timestamp_to_unix(e.date, e.time, &info.mtime))
      info.flags |= LUMO_DIRHOOK_MTIME_SET;
    else
      bad_time = true;
    // A nonzero result from the hook stops the listing early without an error, though a bad
    // timestamp met before that is still reported.
    if (hook(e.name, &info, hook_data))
      break;
  }
  lumo_free(it);
  // A read error takes precedence over a bad timestamp.
  if (got < 0)
    return lumo_errno;
  if (bad_time)
    return lumo_error(LUMO_ERR_OUT_OF_RANGE, "invalid modification timestamp for %s",
                      path);
  return LUMO_ERR_NONE;
}

lumo_err_t fat_dir(lumo_device_t device, const char *path, lumo_fs_dir_hook_t hook,
                   void *hook_data) {
  // Declared before the mount so that it is destroyed after it: the plug-in stays referenced while
  // the guard cleans up.
  module_ref ref(my_mod);
  mounted m;
  lumo_err_t err = m.resolve(device, path, LUMO_PATHWALK_DIR);
  if (err != LUMO_ERR_NONE)
    return err;
  return list(m.found(), path, hook, hook_data);
}

lumo_err_t fat_open(lumo_file_t file, const char *path) {
  module_ref ref(my_mod);
  mounted m;
  lumo_err_t err = m.resolve(file->device, path, LUMO_PATHWALK_REG);
  if (err != LUMO_ERR_NONE)
    return err;
  // The file now owns the node and, through it, the volume; both must outlive the guard until
  // fat_close frees them.
  node *n = m.hand_on();
  file->data = n;
  file->size = n->size;
  file->offset = 0;
  // Kept only once nothing can fail, so an error return drops the reference; fat_close gives this
  // one back.
  ref.keep();
  return LUMO_ERR_NONE;
}

lumo_ssize_t fat_read(lumo_file_t file, char *buf, lumo_size_t len) {
  module_ref ref(my_mod);
  // The same node serves each read of the file, so the runs and FAT window found by one read speed
  // up the next.
  auto *n = static_cast<node *>(file->data);
  return read_data(n, file->read_hook, file->read_hook_data, file->offset, len, buf);
}

lumo_err_t fat_close(lumo_file_t file) {
  auto *n = static_cast<node *>(file->data);
  // The volume goes first, since its pointer is read from the node.
  lumo_free(n->vol);
  lumo_free(n);
  file->data = nullptr;
  lumo_dl_unref(my_mod);
  return LUMO_ERR_NONE;
}

lumo_err_t fat_label(lumo_device_t device, char **label) {
  *label = nullptr;
  module_ref ref(my_mod);
  mounted m;
  lumo_err_t err = m.mount_root(device);
  if (err != LUMO_ERR_NONE)
    return err;
  // Held by a guard because the loop returns from its middle; declared after m, it is freed before
  // the root it walks.
  heap_ptr<dir_iter> it(dir_open(m.root()));
  if (!it)
    return lumo_errno;
  int got;
  // Apart from the archive bit the attributes must be exactly the volume bit: 0x08 and 0x28 match,
  // 0x18 does not. A volume without such an entry gives success and a null label.
  while ((got = dir_next(it.get())) > 0)
    if ((it->current.attr & ~ATTR_ARCHIVE) == ATTR_VOLUME_ID) {
      *label = lumo_strdup(it->current.name);
      return *label ? LUMO_ERR_NONE : lumo_errno;
    }
  return got < 0 ? lumo_errno : LUMO_ERR_NONE;
}

lumo_err_t fat_uuid(lumo_device_t device, char **uuid) {
  *uuid = nullptr;
  module_ref ref(my_mod);
  mounted m;
  lumo_err_t err = m.mount(device);
  if (err != LUMO_ERR_NONE)
    return err;
  // The serial is printed as two halves: 0x1234ABCD becomes "1234-ABCD". No root node is needed
  // for it.
  uint32_t serial = m.vol()->serial;
  *uuid = lumo_xasprintf("%04X-%04X", serial >> 16, serial & 0xFFFF);
  return *uuid ? LUMO_ERR_NONE : lumo_errno;
}

constinit lumo_fs fat_fs = {
    .next = nullptr,
    .prev = nullptr,
    .name = "fat",
    .dir = fat_dir,
    .open = fat_open,
    .read = fat_read,
    .close = fat_close,
    .label = fat_label,
    .uuid = fat_uuid,
    .mtime = nullptr,
};

} // namespace

} // namespace lumo::fat

LUMO_MOD_INIT(fat) {
  lumo::fat::my_mod = mod;
  lumo_fs_register(&lumo::fat::fat_fs);
}

LUMO_MOD_FINI(fat) {
  lumo_fs_unregister(&lumo::fat::fat_fs);
  lumo::fat::my_mod = nullptr;
}
