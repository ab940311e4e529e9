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

// Set while the module is loaded; the operations below take their references on it.
constinit lumo_dl_t my_mod = nullptr;

// The driver's side of a mount guard.  The root is read with the volume,
// which owns it.
struct ext2_volume {
  using volume = ext2::volume;
  using node = ext2::node;
  static volume *mount(lumo_disk_t disk) { return ext2::mount(disk); }
  static node *make_root(lumo_disk_t, volume *vol) { return vol->root; }
  // Empty because unmount frees the root together with the volume; freeing it here as well would
  // release it twice.
  static void free_root(node *) {}
  static void unmount(volume *vol) { ext2::unmount(vol); }
  static lumo_err_t find(const char *path, node *root, void **found, int expected_type) {
    return lumo_pathwalk_find_file(path, root, found, iterate_dir, read_symlink,
                                   expected_type);
  }
};
using mounted = mount_guard<ext2_volume>;

// Carries the caller's hook and its data through the single data pointer that list_dir passes on.
struct listing {
  lumo_fs_dir_hook_t hook;
  void *data;
};

// Turns a path-walk entry into a directory-hook call. It owns the node it is given and must free
// it on every path. The hook's result goes back to list_dir, where non-zero ends the listing.
int list_entry(const char *name, int type, void *opaque, void *data) {
  auto *n = static_cast<node *>(opaque);
  auto *l = static_cast<listing *>(data);
  lumo_dirhook_info info = {};
  // The type may carry the case-insensitive bit, which has to be masked off before the comparison.
  if ((type & ~LUMO_PATHWALK_CASE_INSENSITIVE) == LUMO_PATHWALK_DIR)
    info.flags |= LUMO_DIRHOOK_DIR;
  if (read_inode(n) == LUMO_ERR_NONE) {
    info.flags |= LUMO_DIRHOOK_MTIME_SET;
    info.mtime = inode_mtime(n);
  } else {
    // An unreadable inode costs only the entry's time, not the listing. The error must be cleared,
    // because mapped_block takes a set lumo_errno for a failed read of its own.
    lumo_errno = LUMO_ERR_NONE;
  }
  lumo_free(n);
  return l->hook(name, &info, l->data);
}

// The reference is declared before the mount so that it is destroyed after it: the volume is
// released while the module is still held.
lumo_err_t ext2_dir(lumo_device_t device, const char *path, lumo_fs_dir_hook_t hook,
                    void *hook_data) {
  module_ref ref(my_mod);
  mounted m;
  lumo_err_t err = m.resolve(device, path, LUMO_PATHWALK_DIR);
  if (err != LUMO_ERR_NONE)
    return err;
  listing l = {hook, hook_data};
  int stopped;
  return list_dir(m.found(), list_entry, &l, &stopped);
}

// Success passes the node, the volume and one module reference to the open file, and ext2_close
// gives all three back. On an earlier return the guards release them.
lumo_err_t ext2_open(lumo_file_t file, const char *path) {
  module_ref ref(my_mod);
  mounted m;
  lumo_err_t err = m.resolve(file->device, path, LUMO_PATHWALK_REG);
  // The flags and the size below are taken from the node's inode bytes, so the inode must be read
  // first.
  if (err == LUMO_ERR_NONE)
    err = read_inode(m.found());
  if (err != LUMO_ERR_NONE)
    return err;
  if (inode_flags(m.found()) & INODE_ENCRYPTED)
    return lumo_error(LUMO_ERR_NOT_IMPLEMENTED_YET, "file is encrypted");
  node *n = m.hand_on();
  // The file keeps only the volume pointer; reads and close reach the node through current.
  n->vol->current = n;
  file->data = n->vol;
  file->size = inode_size(n);
  file->offset = 0;
  // Leaves the reference counted after return, to be matched by the lumo_dl_unref in ext2_close.
  ref.keep();
  return LUMO_ERR_NONE;
}

lumo_ssize_t ext2_read(lumo_file_t file, char *buf, lumo_size_t len) {
  module_ref ref(my_mod);
  auto *vol = static_cast<volume *>(file->data);
  return read_data(vol->current, file->read_hook, file->read_hook_data, file->offset, len,
                   buf);
}

// The node goes first, since it is reached through the volume and unmount does not free it.
lumo_err_t ext2_close(lumo_file_t file) {
  auto *vol = static_cast<volume *>(file->data);
  lumo_free(vol->current);
  unmount(vol);
  file->data = nullptr;
  lumo_dl_unref(my_mod);
  return LUMO_ERR_NONE;
}

// The caller frees the label, which is null on failure. A label that fills all 16 bytes has no
// terminator, hence the bounded copy.
lumo_err_t ext2_label(lumo_device_t device, char **label) {
  *label = nullptr;
  module_ref ref(my_mod);
  mounted m;
  lumo_err_t err = m.mount(device);
  if (err != LUMO_ERR_NONE)
    return err;
  const superblock &sb = m.vol()->sb;
  *label = lumo_strndup(reinterpret_cast<const char *>(sb.label), sizeof sb.label);
  return *label ? LUMO_ERR_NONE : lumo_errno;
}

// Prints the 16 bytes in stored order as eight big-endian groups: bytes 12 34 56 78 at the start
// give 12345678. The caller frees the string.
lumo_err_t ext2_uuid(lumo_device_t device, char **uuid) {
  *uuid = nullptr;
  module_ref ref(my_mod);
  mounted m;
  lumo_err_t err = m.mount(device);
  if (err != LUMO_ERR_NONE)
    return err;
  const superblock &sb = m.vol()->sb;
  reader r(sb.uuid, sizeof sb.uuid);
  unsigned g[8];
  for (unsigned &group : g)
    group = r.get_u16be();
  *uuid = lumo_xasprintf("%04x%04x-%04x-%04x-%04x-%04x%04x%04x", g[0], g[1], g[2], g[3],
                         g[4], g[5], g[6], g[7]);
  return *uuid ? LUMO_ERR_NONE : lumo_errno;
}

// Reports the superblock's 32-bit write time, widened to 64 bits, or 0 on failure.
lumo_err_t ext2_mtime(lumo_device_t device, int64_t *mtime) {
  *mtime = 0;
  module_ref ref(my_mod);
  mounted m;
  lumo_err_t err = m.mount(device);
  if (err != LUMO_ERR_NONE)
    return err;
  *mtime = m.vol()->sb.write_time;
  return LUMO_ERR_NONE;
}

constinit lumo_fs ext2_fs = {
    .next = nullptr,
    .prev = nullptr,
    .name = "ext2",
    .dir = ext2_dir,
    .open = ext2_open,
    .read = ext2_read,
    .close = ext2_close,
    .label = ext2_label,
    .uuid = ext2_uuid,
    .mtime = ext2_mtime,
};

} // namespace

} // namespace lumo::ext2

// The handle is stored before registering, so no operation can run without it; unloading goes in
// the reverse order.
LUMO_MOD_INIT(ext2) {
  lumo::ext2::my_mod = mod;
  lumo_fs_register(&lumo::ext2::ext2_fs);
}

LUMO_MOD_FINI(ext2) {
  lumo_fs_unregister(&lumo::ext2::ext2_fs);
  lumo::ext2::my_mod = nullptr;
}
