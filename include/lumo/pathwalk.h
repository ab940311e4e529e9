// The path-walking helper of the file-system drivers: resolving an absolute
// path to a driver node, and reading a file described by a block map.
// Nodes are opaque to this plug-in; each is one heap block that lumo_free
// releases.  The driver's root node stays the driver's; every other node
// handed over here belongs to the helper until it comes back as a result.
#ifndef LUMO_PATHWALK_H
#define LUMO_PATHWALK_H 1

#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/types.h>

// Node types; entries of the undetermined type are never matched.
enum {
  LUMO_PATHWALK_UNKNOWN = 0,
  LUMO_PATHWALK_REG = 1,
  LUMO_PATHWALK_DIR = 2,
  LUMO_PATHWALK_SYMLINK = 3,
};
// Or-ed into a listed entry's type: compare its name ignoring ASCII case.
#define LUMO_PATHWALK_CASE_INSENSITIVE 0x100

// Links followed in one lookup before it fails.
#define LUMO_PATHWALK_MAX_SYMLINKS 7

// Log2 of the largest block, in 512-byte sectors, a block map may use.
#define LUMO_PATHWALK_MAX_LOG2_BLOCK 21

LUMO_BEGIN_DECLS

// One directory entry; returns non-zero to stop the listing.
typedef int (*lumo_pathwalk_entry_hook_t)(const char *name, int type, void *node,
                                          void *data);
// Calls hook for each entry of dir; non-zero as soon as the hook is, else 0
// (with the error set when the listing failed).
typedef int (*lumo_pathwalk_iterate_dir_t)(void *dir, lumo_pathwalk_entry_hook_t hook,
                                           void *data);
// Finds one name; *found stays empty when it does not exist.
typedef lumo_err_t (*lumo_pathwalk_lookup_file_t)(void *dir, const char *name,
                                                  void **found, int *type);
// The link's target as a new string, or nothing with the error set.
typedef char *(*lumo_pathwalk_read_symlink_t)(void *node);
// The file-system block holding file block `block`, 0 for a hole; sets the
// error on failure.
typedef uint64_t (*lumo_pathwalk_get_block_t)(void *node, uint64_t block);

// expected_type LUMO_PATHWALK_REG or LUMO_PATHWALK_DIR demands that type;
// any other value accepts every type.  *found may be root itself.  Without
// read_symlink, link nodes are not followed.
LUMO_EXPORT lumo_err_t lumo_pathwalk_find_file(const char *path, void *root, void **found,
                                               lumo_pathwalk_iterate_dir_t iterate_dir,
                                               lumo_pathwalk_read_symlink_t read_symlink,
                                               int expected_type);
LUMO_EXPORT lumo_err_t lumo_pathwalk_find_file_lookup(
    const char *path, void *root, void **found, lumo_pathwalk_lookup_file_t lookup_file,
    lumo_pathwalk_read_symlink_t read_symlink, int expected_type);

// Reads len bytes at pos of a file of filesize bytes whose blocks are
// 2^log2_block sectors counted from first_sector; the read hook sees the
// data reads only.  Returns the count read or -1 with the error set.
LUMO_EXPORT lumo_ssize_t lumo_pathwalk_read_file(
    lumo_disk_t disk, void *node, lumo_disk_read_hook_t read_hook, void *read_hook_data,
    uint64_t pos, lumo_size_t len, char *buf, lumo_pathwalk_get_block_t get_block,
    uint64_t filesize, int log2_block, lumo_disk_addr_t first_sector);

LUMO_END_DECLS

#ifdef __cplusplus
#include <lumo/device.h>
#include <lumo/mm.h>

namespace lumo {

// A volume mounted for one operation of a file-system driver, with its
// root node and the node a path resolved to; the guard frees them when the
// scope ends, but for what hand_on() gives to an open file.  Fs holds the
// driver's records and steps:
//   Fs::volume, Fs::node
//   volume *Fs::mount(lumo_disk_t)                   nothing with the error set
//   node *Fs::make_root(lumo_disk_t, volume *)       nothing with the error set
//   void Fs::free_root(node *)                       the root, unless the volume owns it
//   void Fs::unmount(volume *)
//   lumo_err_t Fs::find(const char *path, node *root, void **found, int expected_type)
template <typename Fs> class mount_guard {
public:
  using volume = typename Fs::volume;
  using node = typename Fs::node;

  mount_guard() = default;
  ~mount_guard() {
    if (found_ != root_)
      lumo_free(found_);
    if (root_)
      Fs::free_root(root_);
    if (vol_)
      Fs::unmount(vol_);
  }
  mount_guard(const mount_guard &) = delete;
  mount_guard &operator=(const mount_guard &) = delete;

  // Mounts the device's disk, without a root node.
  lumo_err_t mount(lumo_device_t device) {
    disk_ = device ? device->disk : nullptr;
    vol_ = Fs::mount(disk_);
    return vol_ ? LUMO_ERR_NONE : lumo_errno;
  }

  // Mounts the device's disk and makes its root node.
  lumo_err_t mount_root(lumo_device_t device) {
    lumo_err_t err = mount(device);
    if (err != LUMO_ERR_NONE)
      return err;
    root_ = Fs::make_root(disk_, vol_);
    return root_ ? LUMO_ERR_NONE : lumo_errno;
  }

  // Mounts the device's disk and resolves path to a node of the expected
  // type, which may be the root.
  lumo_err_t resolve(lumo_device_t device, const char *path, int expected_type) {
    lumo_err_t err = mount_root(device);
    if (err != LUMO_ERR_NONE)
      return err;
    void *out = nullptr;
    err = Fs::find(path, root_, &out, expected_type);
    found_ = static_cast<node *>(out);
    return err;
  }

  volume *vol() const { return vol_; }
  node *root() const { return root_; }
  node *found() const { return found_; }

  // Gives the volume and the resolved node, a file and so never the root,
  // to an open file whose close frees them; the root node goes now.
  node *hand_on() {
    if (root_)
      Fs::free_root(root_);
    node *n = found_;
    root_ = found_ = nullptr;
    vol_ = nullptr;
    return n;
  }

private:
  lumo_disk_t disk_ = nullptr;
  volume *vol_ = nullptr;
  node *root_ = nullptr;
  node *found_ = nullptr;
};

} // namespace lumo
#endif

#endif
