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

constinit lumo_dl_t my_mod = nullptr;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool names_equal_nocase(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (ascii_lower(*a) != ascii_lower(*b))
      return false;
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
  while ((got = dir_next(it)) > 0) {
    const entry &e = it->current;
    if (is_label(e) || !names_equal_nocase(e.name, name))
      continue;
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
    n->cached_index = NO_INDEX;
    *found = n;
    *type = e.attr & ATTR_DIRECTORY ? LUMO_PATHWALK_DIR : LUMO_PATHWALK_REG;
    break;
  }
  lumo_free(it);
  return got < 0 ? lumo_errno : LUMO_ERR_NONE;
}

// A mounted volume with its root node, freed together.
struct mounted {
  volume *vol = nullptr;
  node *root = nullptr;

  lumo_err_t mount_disk(lumo_disk_t disk) {
    vol = mount(disk);
    if (!vol)
      return lumo_errno;
    root = make_root(disk, vol);
    return root ? LUMO_ERR_NONE : lumo_errno;
  }
  void release() {
    lumo_free(root);
    lumo_free(vol);
  }
};

lumo_disk_t disk_of(lumo_device_t device) { return device ? device->disk : nullptr; }

// Resolves path to a node of the expected type; *found may be the root.
lumo_err_t resolve(mounted *m, lumo_device_t device, const char *path, int expected,
                   node **found) {
  if (m->mount_disk(disk_of(device)) != LUMO_ERR_NONE)
    return lumo_errno;
  void *out = nullptr;
  if (lumo_pathwalk_find_file_lookup(path, m->root, &out, lookup, nullptr, expected) !=
      LUMO_ERR_NONE)
    return lumo_errno;
  *found = static_cast<node *>(out);
  return LUMO_ERR_NONE;
}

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
    if (hook(e.name, &info, hook_data))
      break;
  }
  lumo_free(it);
  if (got >= 0 && bad_time)
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "invalid modification timestamp for %s", path);
  return lumo_errno;
}

lumo_err_t fat_dir(lumo_device_t device, const char *path, lumo_fs_dir_hook_t hook,
                   void *hook_data) {
  module_ref ref(my_mod);
  mounted m;
  node *dir = nullptr;
  if (resolve(&m, device, path, LUMO_PATHWALK_DIR, &dir) == LUMO_ERR_NONE) {
    list(dir, path, hook, hook_data);
    if (dir != m.root)
      lumo_free(dir);
  }
  m.release();
  return lumo_errno;
}

lumo_err_t fat_open(lumo_file_t file, const char *path) {
  module_ref ref(my_mod);
  mounted m;
  node *n = nullptr;
  if (resolve(&m, file->device, path, LUMO_PATHWALK_REG, &n) != LUMO_ERR_NONE) {
    m.release();
    return lumo_errno;
  }
  lumo_free(m.root);
  file->data = n;
  file->size = n->size;
  file->offset = 0;
  ref.keep();
  return LUMO_ERR_NONE;
}

lumo_ssize_t fat_read(lumo_file_t file, char *buf, lumo_size_t len) {
  module_ref ref(my_mod);
  auto *n = static_cast<node *>(file->data);
  return read_data(n, file->read_hook, file->read_hook_data, file->offset, len, buf);
}

lumo_err_t fat_close(lumo_file_t file) {
  auto *n = static_cast<node *>(file->data);
  lumo_free(n->vol);
  lumo_free(n);
  file->data = nullptr;
  lumo_dl_unref(my_mod);
  return lumo_errno;
}

lumo_err_t fat_label(lumo_device_t device, char **label) {
  *label = nullptr;
  module_ref ref(my_mod);
  mounted m;
  if (m.mount_disk(disk_of(device)) == LUMO_ERR_NONE) {
    dir_iter *it = dir_open(m.root);
    if (it) {
      while (dir_next(it) > 0)
        if ((it->current.attr & ~ATTR_ARCHIVE) == ATTR_VOLUME_ID) {
          *label = lumo_strdup(it->current.name);
          break;
        }
      lumo_free(it);
    }
  }
  m.release();
  return lumo_errno;
}

lumo_err_t fat_uuid(lumo_device_t device, char **uuid) {
  *uuid = nullptr;
  module_ref ref(my_mod);
  volume *vol = mount(disk_of(device));
  if (vol) {
    *uuid = lumo_xasprintf("%04X-%04X", vol->serial >> 16, vol->serial & 0xFFFF);
    lumo_free(vol);
  }
  return lumo_errno;
}

constinit lumo_fs fat_fs = {
    nullptr, nullptr, "fat", fat_dir, fat_open, fat_read, fat_close, fat_label, fat_uuid,
    nullptr,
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
