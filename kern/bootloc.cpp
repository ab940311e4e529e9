// Where the loader came from and where its files are: cmdpath, root and
// prefix from the firmware boot location and the embedded prefix.
#include <lumo/env.h>
#include <lumo/kernel.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

namespace {

// The disk part of a firmware device name: up to the first comma that is
// not escaped by a backslash.
lumo_size_t disk_part_length(const char *dev) {
  for (lumo_size_t i = 0; dev[i]; i++)
    if (dev[i] == ',' && (i == 0 || dev[i - 1] != '\\'))
      return i;
  return lumo_strlen(dev);
}

} // namespace

void lumo_set_boot_variables(const char *fwdevice, const char *fwpath,
                             const char *prefix) {
  if (fwdevice) {
    char *cmdpath = lumo_xasprintf("(%s)%s", fwdevice, fwpath ? fwpath : "");
    if (cmdpath) {
      lumo_env_set("cmdpath", cmdpath);
      lumo_env_export("cmdpath");
      lumo_free(cmdpath);
    }
  }

  char *pdev = nullptr;
  const char *ppath = prefix;
  if (prefix && prefix[0] == '(') {
    const char *close = lumo_strrchr(prefix, ')');
    if (close) {
      pdev = lumo_strndup(prefix + 1, lumo_size_t(close - prefix - 1));
      if (!pdev)
        return;
      ppath = close + 1;
    }
  }
  if (ppath && !*ppath)
    ppath = nullptr;

  char *root = nullptr;
  if (!pdev) {
    root = fwdevice ? lumo_strdup(fwdevice) : nullptr;
  } else if (fwdevice && (!pdev[0] || pdev[0] == ',')) {
    lumo_size_t disk = disk_part_length(fwdevice);
    lumo_size_t rest = lumo_strlen(pdev);
    root = static_cast<char *>(lumo_malloc(disk + rest + 1));
    if (root) {
      lumo_memmove(root, fwdevice, disk);
      lumo_memmove(root + disk, pdev, rest + 1);
    }
  } else {
    root = lumo_strdup(pdev);
  }
  lumo_free(pdev);

  char *path = nullptr;
  if (ppath) {
    path = lumo_strdup(ppath);
  } else if (fwpath) {
    path = lumo_strdup(fwpath);
    if (path) {
      lumo_size_t len = lumo_strlen(path);
      while (len > 1 && path[len - 1] == '/')
        path[--len] = 0;
      if (len >= 8 && lumo_strcmp(path + len - 8, "i386-efi") == 0)
        path[len - 8] = 0;
    }
  }

  if (root) {
    char *full = lumo_xasprintf("(%s)%s", root, path ? path : "");
    if (full) {
      lumo_env_set("prefix", full);
      lumo_free(full);
    }
    lumo_env_set("root", root);
  }
  lumo_free(root);
  lumo_free(path);
}
