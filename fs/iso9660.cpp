// The read-only ISO 9660 driver with Rock Ridge and Joliet: its file-system
// operations and its registration.  Each operation mounts the volume anew
// and holds a reference on the plug-in while it runs; an open file keeps it
// until close.
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/pathwalk.h>

#include "iso9660_internal.h"

namespace lumo::iso9660 {

namespace {

// Set before the driver is registered and cleared after it is unregistered, so the operations have
// a module to reference.
constinit lumo_dl_t my_mod = nullptr;

constexpr lumo_size_t LABEL_BYTES = 32;
constexpr lumo_size_t DATE_DIGITS = 16;

// Hands each entry to the path walk, which takes the node.
struct walk_hook {
  lumo_pathwalk_entry_hook_t hook;
  void *data;
};

int to_walk(const listed &e, void *data) {
  auto *w = static_cast<walk_hook *>(data);
  return w->hook(e.name, e.type, e.n, w->data);
}

int iterate_for_walk(void *dir, lumo_pathwalk_entry_hook_t hook, void *data) {
  walk_hook w = {hook, data};
  int stopped;
  iterate(static_cast<node *>(dir), to_walk, &w, &stopped);
  return stopped;
}

// Returns a heap copy, so the text does not depend on the node's block, which may be freed.
char *read_symlink(void *n) {
  auto *nd = static_cast<node *>(n);
  return nd->has_link ? lumo_strdup(link_of(nd)) : nullptr;
}

// The driver's side of a mount guard.
struct iso_volume {
  using volume = iso9660::volume;
  using node = iso9660::node;
  static volume *mount(lumo_disk_t disk) { return iso9660::mount(disk); }
  static node *make_root(lumo_disk_t, volume *vol) { return iso9660::make_root(vol); }
  static void free_root(node *root) { lumo_free(root); }
  static void unmount(volume *vol) { lumo_free(vol); }
  static lumo_err_t find(const char *path, node *root, void **found, int expected_type) {
    return lumo_pathwalk_find_file(path, root, found, iterate_for_walk, read_symlink,
                                   expected_type);
  }
};
using mounted = mount_guard<iso_volume>;

// Carries the caller's hook and its data through the single data pointer of iterate.
struct dir_hook {
  lumo_fs_dir_hook_t hook;
  void *data;
};

int to_dir_hook(const listed &e, void *data) {
  auto *d = static_cast<dir_hook *>(data);
  // A listing needs only the name, type and date. Name and date lie in iterate's buffers rather
  // than in the node, so they stay readable after this.
  lumo_free(e.n);
  lumo_dirhook_info info = {};
  // The case flag shares an integer with the type and must be masked off before the comparison, or
  // a directory with a plain name would not be recognised.
  int type = e.type & ~LUMO_PATHWALK_CASE_INSENSITIVE;
  if (type == LUMO_PATHWALK_DIR)
    info.flags |= LUMO_DIRHOOK_DIR;
  if (e.type & LUMO_PATHWALK_CASE_INSENSITIVE)
    info.flags |= LUMO_DIRHOOK_CASE_INSENSITIVE;
  // An invalid date leaves mtime at zero and the flag clear, so the hook can tell it from a real
  // time of 0.
  if (record_date_to_unix(e.date, &info.mtime))
    info.flags |= LUMO_DIRHOOK_MTIME_SET;
  return d->hook(e.name, &info, d->data);
}

lumo_err_t iso_dir(lumo_device_t device, const char *path, lumo_fs_dir_hook_t hook,
                   void *hook_data) {
  module_ref ref(my_mod);
  mounted m;
  lumo_err_t err = m.resolve(device, path, LUMO_PATHWALK_DIR);
  if (err != LUMO_ERR_NONE)
    return err;
  dir_hook d = {hook, hook_data};
  int stopped;
  return iterate(m.found(), to_dir_hook, &d, &stopped);
}

lumo_err_t iso_open(lumo_file_t file, const char *path) {
  module_ref ref(my_mod);
  mounted m;
  lumo_err_t err = m.resolve(file->device, path, LUMO_PATHWALK_REG);
  if (err != LUMO_ERR_NONE)
    return err;
  node *n = m.hand_on();
  n->vol->open_node = n;
  file->data = n->vol;
  file->size = node_size(n);
  file->offset = 0;
  ref.keep();
  return LUMO_ERR_NONE;
}

lumo_ssize_t iso_read(lumo_file_t file, char *buf, lumo_size_t len) {
  module_ref ref(my_mod);
  auto *vol = static_cast<volume *>(file->data);
  return read_data(vol->open_node, file->read_hook, file->read_hook_data, file->offset,
                   len, buf);
}

lumo_err_t iso_close(lumo_file_t file) {
  auto *vol = static_cast<volume *>(file->data);
  lumo_free(vol->open_node);
  lumo_free(vol);
  file->data = nullptr;
  lumo_dl_unref(my_mod);
  return LUMO_ERR_NONE;
}

// The label with trailing spaces removed; Joliet labels are UCS-2.
char *label_of(const volume *vol) {
  const uint8_t *field = vol->descriptor + DESCRIPTOR_LABEL;
  // Sized for the larger case: 16 UCS-2 units of up to 3 bytes plus a terminator make 49 bytes,
  // while a plain label needs 33.
  char text[LABEL_BYTES / 2 * 3 + 1];
  if (vol->joliet) {
    ucs2be_to_utf8(text, field, LABEL_BYTES / 2);
  } else {
    lumo_memmove(text, field, LABEL_BYTES);
    // The field is padded with spaces and has no terminator of its own.
    text[LABEL_BYTES] = 0;
  }
  lumo_size_t n = lumo_strlen(text);
  while (n > 0 && text[n - 1] == ' ')
    n--;
  return lumo_strndup(text, n);
}

lumo_err_t iso_label(lumo_device_t device, char **label) {
  *label = nullptr;
  module_ref ref(my_mod);
  mounted m;
  if (m.mount(device) != LUMO_ERR_NONE) {
    // A volume that does not mount has no label; that is no failure.
    lumo_errno = LUMO_ERR_NONE;
    return LUMO_ERR_NONE;
  }
  *label = label_of(m.vol());
  return LUMO_ERR_NONE;
}

// Empty means sixteen zero bytes; a date written as '0' characters is not empty.
bool date_is_empty(const uint8_t *digits) {
  for (lumo_size_t i = 0; i < DATE_DIGITS; i++)
    if (digits[i])
      return false;
  return true;
}

lumo_err_t iso_uuid(lumo_device_t device, char **uuid) {
  *uuid = nullptr;
  module_ref ref(my_mod);
  mounted m;
  lumo_err_t err = m.mount(device);
  if (err != LUMO_ERR_NONE)
    return err;
  const uint8_t *c = m.vol()->descriptor + DESCRIPTOR_MODIFIED;
  if (date_is_empty(c))
    return lumo_error(LUMO_ERR_BAD_NUMBER,
                      "no creation date in filesystem to generate UUID");
  *uuid = lumo_xasprintf("%c%c%c%c-%c%c-%c%c-%c%c-%c%c-%c%c-%c%c", c[0], c[1], c[2], c[3],
                         c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13],
                         c[14], c[15]);
  return *uuid ? LUMO_ERR_NONE : lumo_errno;
}

// The value of n decimal digits, or -1 when one is not a digit.
int digits_value(const uint8_t *p, int n) {
  int value = 0;
  for (int i = 0; i < n; i++) {
    // The -1 needs no check in iso_mtime, since it lies outside the range date_to_unix accepts for
    // each field read this way.
    if (p[i] < '0' || p[i] > '9')
      return -1;
    value = value * 10 + (p[i] - '0');
  }
  return value;
}

lumo_err_t iso_mtime(lumo_device_t device, int64_t *mtime) {
  module_ref ref(my_mod);
  mounted m;
  lumo_err_t err = m.mount(device);
  if (err != LUMO_ERR_NONE)
    return err;
  const uint8_t *c = m.vol()->descriptor + DESCRIPTOR_MODIFIED;
  if (date_is_empty(c))
    return lumo_error(LUMO_ERR_BAD_NUMBER, "empty date");
  if (!date_to_unix(digits_value(c, 4), digits_value(c + 4, 2), digits_value(c + 6, 2),
                    digits_value(c + 8, 2), digits_value(c + 10, 2),
                    digits_value(c + 12, 2), int8_t(c[DATE_DIGITS]), mtime))
    return lumo_error(LUMO_ERR_BAD_NUMBER, "incorrect date");
  return LUMO_ERR_NONE;
}

constinit lumo_fs iso9660_fs = {
    .next = nullptr,
    .prev = nullptr,
    .name = "iso9660",
    .dir = iso_dir,
    .open = iso_open,
    .read = iso_read,
    .close = iso_close,
    .label = iso_label,
    .uuid = iso_uuid,
    .mtime = iso_mtime,
};

} // namespace

} // namespace lumo::iso9660

LUMO_MOD_INIT(iso9660) {
  // Must come before registration, after which an operation may run and reference my_mod.
  lumo::iso9660::my_mod = mod;
  lumo_fs_register(&lumo::iso9660::iso9660_fs);
}

LUMO_MOD_FINI(iso9660) {
  // Unregistering comes first, so that no new lookup finds the driver once my_mod is null.
  lumo_fs_unregister(&lumo::iso9660::iso9660_fs);
  lumo::iso9660::my_mod = nullptr;
}
