// Matching a device by a string its file system reports (label, UUID).
#ifndef LUMO_COMMANDS_LOCBY_FS_H
#define LUMO_COMMANDS_LOCBY_FS_H 1

#include <lumo/device.h>
#include <lumo/fs.h>
#include <lumo/mm.h>

namespace {

// A driver without the operation, an error or no string is no match.
template <typename Compare>
bool fs_string_matches(const char *device, const char *key,
                       lumo_err_t (*lumo_fs::*op)(lumo_device_t, char **), Compare same) {
  lumo_device_t dev = lumo_device_open(device);
  if (!dev)
    return false;
  bool match = false;
  lumo_fs_t fs = lumo_fs_probe(dev);
  char *value = nullptr;
  if (fs && fs->*op && (fs->*op)(dev, &value) == LUMO_ERR_NONE && value)
    match = same(value, key);
  lumo_free(value);
  lumo_device_close(dev);
  return match;
}

} // namespace

#endif
