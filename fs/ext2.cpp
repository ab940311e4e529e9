// The read-only ext2/3/4 driver: its file-system operations and its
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
#include <lumo/reader.h>

#include "ext2_internal.h"

namespace lumo::ext2 {

namespace {

constinit lumo_dl_t my_mod = nullptr;

lumo_disk_t disk_of(lumo_device_t device) { return device ? device->disk : nullptr; }

// Resolves path on a freshly mounted volume; *found may be the root.
lumo_err_t resolve(lumo_device_t device, const char *path, int expected, volume **vol,
                   node **found) {
  *vol = mount(disk_of(device));
  if (!*vol)
    return lumo_errno;
  void *out = nullptr;
  if (lumo_pathwalk_find_file(path, (*vol)->root, &out, iterate_dir, read_symlink, expected) !=
      LUMO_ERR_NONE)
    return lumo_errno;
  *found = static_cast<node *>(out);
  return LUMO_ERR_NONE;
}

struct listing {
  lumo_fs_dir_hook_t hook;
  void *data;
};

int list_entry(const char *name, int type, void *opaque, void *data) {
  auto *n = static_cast<node *>(opaque);
  auto *l = static_cast<listing *>(data);
  lumo_dirhook_info info = {};
  if ((type & ~LUMO_PATHWALK_CASE_INSENSITIVE) == LUMO_PATHWALK_DIR)
    info.flags |= LUMO_DIRHOOK_DIR;
  if (read_inode(n) == LUMO_ERR_NONE) {
    info.flags |= LUMO_DIRHOOK_MTIME_SET;
    info.mtime = inode_mtime(n);
  } else {
    lumo_errno = LUMO_ERR_NONE;
  }
  lumo_free(n);
  return l->hook(name, &info, l->data);
}

lumo_err_t ext2_dir(lumo_device_t device, const char *path, lumo_fs_dir_hook_t hook,
                    void *hook_data) {
  module_ref ref(my_mod);
  volume *vol = nullptr;
  node *dir = nullptr;
  if (resolve(device, path, LUMO_PATHWALK_DIR, &vol, &dir) == LUMO_ERR_NONE) {
    listing l = {hook, hook_data};
    iterate_dir(dir, list_entry, &l);
    if (dir != vol->root)
      lumo_free(dir);
  }
  unmount(vol);
  return lumo_errno;
}

lumo_err_t ext2_open(lumo_file_t file, const char *path) {
  module_ref ref(my_mod);
  volume *vol = nullptr;
  node *n = nullptr;
  if (resolve(file->device, path, LUMO_PATHWALK_REG, &vol, &n) == LUMO_ERR_NONE &&
      read_inode(n) == LUMO_ERR_NONE) {
    if (!(inode_flags(n) & INODE_ENCRYPTED)) {
      vol->current = n;
      file->data = vol;
      file->size = inode_size(n);
      file->offset = 0;
      ref.keep();
      return LUMO_ERR_NONE;
    }
    lumo_error(LUMO_ERR_NOT_IMPLEMENTED_YET, "file is encrypted");
  }
  // A regular file is never the root, which stays with the volume.
  if (vol && n != vol->root)
    lumo_free(n);
  unmount(vol);
  return lumo_errno;
}

lumo_ssize_t ext2_read(lumo_file_t file, char *buf, lumo_size_t len) {
  module_ref ref(my_mod);
  auto *vol = static_cast<volume *>(file->data);
  return read_data(vol->current, file->read_hook, file->read_hook_data, file->offset, len,
                   buf);
}

lumo_err_t ext2_close(lumo_file_t file) {
  auto *vol = static_cast<volume *>(file->data);
  lumo_free(vol->current);
  unmount(vol);
  file->data = nullptr;
  lumo_dl_unref(my_mod);
  return lumo_errno;
}

lumo_err_t ext2_label(lumo_device_t device, char **label) {
  *label = nullptr;
  module_ref ref(my_mod);
  volume *vol = mount(disk_of(device));
  if (vol) {
    *label = lumo_strndup(reinterpret_cast<const char *>(vol->sb.label), sizeof vol->sb.label);
    unmount(vol);
  }
  return lumo_errno;
}

lumo_err_t ext2_uuid(lumo_device_t device, char **uuid) {
  *uuid = nullptr;
  module_ref ref(my_mod);
  volume *vol = mount(disk_of(device));
  if (vol) {
    reader r(vol->sb.uuid, sizeof vol->sb.uuid);
    unsigned g[8];
    for (unsigned &group : g)
      group = r.get_u16be();
    *uuid = lumo_xasprintf("%04x%04x-%04x-%04x-%04x-%04x%04x%04x", g[0], g[1], g[2], g[3],
                           g[4], g[5], g[6], g[7]);
    unmount(vol);
  }
  return lumo_errno;
}

lumo_err_t ext2_mtime(lumo_device_t device, int64_t *mtime) {
  *mtime = 0;
  module_ref ref(my_mod);
  volume *vol = mount(disk_of(device));
  if (vol) {
    *mtime = vol->sb.write_time;
    unmount(vol);
  }
  return lumo_errno;
}

constinit lumo_fs ext2_fs = {
    nullptr,   nullptr,    "ext2",     ext2_dir,  ext2_open,
    ext2_read, ext2_close, ext2_label, ext2_uuid, ext2_mtime,
};

} // namespace

} // namespace lumo::ext2

LUMO_MOD_INIT(ext2) {
  lumo::ext2::my_mod = mod;
  lumo_fs_register(&lumo::ext2::ext2_fs);
}

LUMO_MOD_FINI(ext2) {
  lumo_fs_unregister(&lumo::ext2::ext2_fs);
  lumo::ext2::my_mod = nullptr;
}
