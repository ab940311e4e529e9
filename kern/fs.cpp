// The file-system registry and probing: the first driver whose listing of
// "/" succeeds owns the device; the autoload hook may bring more drivers.
#include <lumo/device.h>
#include <lumo/err.h>
#include <lumo/fs.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/net.h>

struct lumo_fs *lumo_fs_list;
int (*lumo_fs_autoload_hook)(void);

namespace {

// Set while the autoload hook runs: a driver it loads may open files, and
// their probes must not start the hook again.
bool autoload_active;

enum class probe_result { found, not_this, stop };

int stop_at_first_entry(const char *, const lumo_dirhook_info *, void *) { return 1; }

// Errors meaning "not this file system"; any other one ends the probe.
bool is_mismatch(lumo_err_t err) {
  return err == LUMO_ERR_BAD_FS || err == LUMO_ERR_OUT_OF_RANGE;
}

// Tells the debug output that fs refused the device, keeping its error.
void note_failure(lumo_fs_t fs) {
  lumo::saved_error keep;
  lumo_dprintf("fs", "%s detection failed.\n", fs->name);
}

// An error left pending from before (by the caller, or by the autoload
// hook) would pass for a failed listing, so it is dropped first.
probe_result try_fs(lumo_fs_t fs, lumo_device_t device) {
  lumo_dprintf("fs", "Detecting %s...\n", fs->name);
  lumo_errno = LUMO_ERR_NONE;
  fs->dir(device, "/", stop_at_first_entry, nullptr);
  if (lumo_errno == LUMO_ERR_NONE)
    return probe_result::found;
  note_failure(fs);
  if (!is_mismatch(lumo_errno))
    return probe_result::stop;
  lumo_errno = LUMO_ERR_NONE;
  return probe_result::not_this;
}

lumo_fs_t unknown_fs() {
  lumo_error(LUMO_ERR_UNKNOWN_FS, "unknown filesystem");
  return nullptr;
}

} // namespace

lumo_fs_t lumo_fs_probe(lumo_device_t device) {
  // A network device names its own file system.
  if (!device->disk)
    return device->net && device->net->fs ? device->net->fs : unknown_fs();

  for (lumo_fs_t fs = lumo_fs_list; fs; fs = fs->next) {
    probe_result r = try_fs(fs, device);
    if (r == probe_result::found)
      return fs;
    if (r == probe_result::stop)
      return nullptr;
  }

  if (!lumo_fs_autoload_hook || autoload_active)
    return unknown_fs();
  autoload_active = true;
  while (lumo_fs_autoload_hook()) {
    // The driver just loaded is at the head of the list.
    lumo_fs_t fs = lumo_fs_list;
    probe_result r = fs ? try_fs(fs, device) : probe_result::not_this;
    if (r != probe_result::not_this) {
      autoload_active = false;
      return r == probe_result::found ? fs : nullptr;
    }
  }
  autoload_active = false;
  return unknown_fs();
}
