// Devices: an opened disk, or a network connection when no disk driver
// knows the name; and the walk over every disk and partition.
#include <lumo/device.h>
#include <lumo/disk.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/partition.h>

// Turns a name into an open device and walks the drivers' disks and partitions for a caller's
// hook. Opening tries the disk layer first and falls back to lumo_net_open if that pointer is set,
// so a device holds a disk or a connection, not both. The walk passes a disk's name to the hook,
// then opens the disk, gathers its partition names in a list, closes it and passes those on. A
// nonzero answer from the hook ends the walk.
struct lumo_net *(*lumo_net_open)(const char *name) = nullptr;

namespace {

// Partition device names of one disk, newest at the front.
struct name_entry {
  name_entry *next;
  char *name;
};

struct collect_state {
  const char *disk_name;
  name_entry *names;
};

// Returns 1 when a name cannot be made or stored, after freeing what it allocated; entries already
// listed stay for iterate_disk to report and free.
int collect_partition(lumo_disk_t, const lumo_partition *part, void *data) {
  auto *state = static_cast<collect_state *>(data);
  char *part_name = lumo_partition_get_name(part);
  if (!part_name)
    return 1;
  auto *entry = static_cast<name_entry *>(lumo_malloc(sizeof(name_entry)));
  char *name = entry ? lumo_xasprintf("%s,%s", state->disk_name, part_name) : nullptr;
  lumo_free(part_name);
  if (!name) {
    lumo_free(entry);
    return 1;
  }
  entry->name = name;
  entry->next = state->names;
  state->names = entry;
  return 0;
}

struct iterate_state {
  lumo_device_iterate_hook_t hook;
  void *data;
};

int iterate_disk(const char *name, void *data) {
  auto *state = static_cast<iterate_state *>(data);
  if (state->hook(name, state->data))
    return 1;

  lumo_device_t dev = lumo_device_open(name);
  if (!dev) {
    // A disk that cannot be opened has no partitions to report, so its error is cleared and the
    // walk goes on.
    lumo_errno = LUMO_ERR_NONE;
    return 0;
  }
  if (!dev->disk) {
    lumo_device_close(dev);
    return 0;
  }
  collect_state parts = {name, nullptr};
  lumo_partition_iterate(dev->disk, collect_partition, &parts);
  // Closed before the hook sees the partition names, so this device is not held while the hook
  // works with them.
  lumo_device_close(dev);
  lumo_errno = LUMO_ERR_NONE;

  int ret = 0;
  while (parts.names) {
    name_entry *entry = parts.names;
    parts.names = entry->next;
    // Once the hook has asked to stop, the loop only frees the remaining entries.
    if (!ret)
      ret = state->hook(entry->name, state->data);
    lumo_free(entry->name);
    lumo_free(entry);
  }
  return ret;
}

} // namespace

lumo_device_t lumo_device_open(const char *name) {
  if (!name) {
    name = lumo_env_get("root");
    if (!name || !*name) {
      lumo_error(LUMO_ERR_BAD_DEVICE, "variable `%s' isn't set", "root");
      return nullptr;
    }
  }
  auto *dev = static_cast<lumo_device *>(lumo_zalloc(sizeof(lumo_device)));
  if (!dev)
    return nullptr;
  dev->disk = lumo_disk_open(name);
  if (dev->disk)
    return dev;
  // Only an unknown name is offered to the network; another disk error is kept for the caller.
  if (lumo_net_open && lumo_errno == LUMO_ERR_UNKNOWN_DEVICE) {
    lumo_errno = LUMO_ERR_NONE;
    dev->net = lumo_net_open(name);
    if (dev->net)
      return dev;
  }
  lumo_free(dev);
  return nullptr;
}

lumo_err_t lumo_device_close(lumo_device_t device) {
  if (device->disk)
    lumo_disk_close(device->disk);
  if (device->net) {
    // The connection record begins with its owned server name.
    lumo_free(*reinterpret_cast<char **>(device->net));
    lumo_free(device->net);
  }
  lumo_free(device);
  return lumo_errno;
}

int lumo_device_iterate(lumo_device_iterate_hook_t hook, void *data) {
  iterate_state state = {hook, data};
  for (int pull = LUMO_DISK_PULL_NONE; pull < LUMO_DISK_PULL_MAX; pull++)
    for (lumo_disk_dev *dev = lumo_disk_dev_list; dev; dev = dev->next)
      if (dev->iterate &&
          dev->iterate(iterate_disk, &state, static_cast<lumo_disk_pull_t>(pull)))
        return 1;
  return 0;
}
