// Where the loader was started from, out of arbitrary device paths: the
// input holds the device path of the image's device handle and the image's
// file path (each a length byte and the bytes, shaped into whole nodes by
// support/device_path_shape.h), then the embedded prefix text.  The fake firmware has
// one MBR disk with two partitions behind Block I/O, so a path can name the
// disk, one of its partitions, or nothing known.  The names found, and the
// cmdpath, root and prefix made from them, must agree with each other.
#include <lumo/efi/disk.h>
#include <lumo/efi/efi.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/kernel.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/host/fake_firmware.h"
#include "support/device_path_shape.h"
#include "support/fuzz_heap.h"

LUMO_EXTERN_C void lumo_mod_init_mbrslice(lumo_dl_t mod);

namespace {

struct input {
  const uint8_t *p;
  size_t left;
  std::vector<uint8_t> take(size_t n) {
    n = n < left ? n : left;
    std::vector<uint8_t> out(p, p + n);
    p += n;
    left -= n;
    return out;
  }
};

// 64 sectors: partitions at 8 (16 sectors) and 32 (24 sectors).
std::vector<uint8_t> mbr_disk() {
  std::vector<uint8_t> disk(64 * 512);
  auto entry = [&](int i, uint32_t start, uint32_t count) {
    uint8_t *e = &disk[446 + 16 * i];
    e[4] = 0x83;
    memcpy(e + 8, &start, 4);
    memcpy(e + 12, &count, 4);
  };
  entry(0, 8, 16);
  entry(1, 32, 24);
  disk[510] = 0x55;
  disk[511] = 0xaa;
  return disk;
}

std::optional<std::string> var(const char *name) {
  const char *v = lumo_env_get(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool done;
  if (!done) {
    done = true;
    lumo_fuzz_heap_init();
    lumo_mod_init_mbrslice(nullptr);
  }
  input in = {data, size};
  auto shape = [](const std::vector<uint8_t> &bytes) {
    return lumo_fuzz_shape_device_path(bytes.data(), bytes.size());
  };
  std::vector<uint8_t> head = in.take(1);
  std::vector<uint8_t> device_path = shape(in.take(head.empty() ? 0 : head[0]));
  head = in.take(1);
  std::vector<uint8_t> file_path = shape(in.take(head.empty() ? 0 : head[0]));
  std::vector<uint8_t> rest = in.take(in.left);
  std::string prefix(rest.begin(), rest.end());
  prefix = prefix.substr(0, prefix.find('\0'));

  lumo_host_firmware_config config;
  config.memory_size = 1U << 20;
  lumo_host_block_device disk;
  disk.device_path = lumo_host_device_path(
      {lumo_host_pci_root_node(), lumo_host_pci_node(0x1f, 2), lumo_host_sata_node(0)});
  disk.memory = mbr_disk();
  config.block_devices.push_back(disk);
  config.image_device_path = device_path;
  config.image_file_path = file_path;
  lumo_host_firmware_reset(&config);
  lumo_efidisk_init();
  lumo_env_unset("cmdpath");
  lumo_env_unset("root");
  lumo_env_unset("prefix");

  size_t before = lumo_fuzz_heap_free_bytes();
  char *device = nullptr, *path = nullptr;
  lumo_errno = LUMO_ERR_NONE;
  lumo_machine_boot_location(&device, &path);
  if (device && strcmp(device, "hd0") != 0 && strcmp(device, "hd0,msdos1") != 0 &&
      strcmp(device, "hd0,msdos2") != 0)
    abort();
  if (path && (path[0] != '/' || strstr(path, "//") || strchr(path, '\\')))
    if (path[0] != 0)
      abort();
  lumo_set_boot_variables(device, path, prefix.empty() ? nullptr : prefix.c_str());

  if (device && var("cmdpath") != "(" + std::string(device) + ")" + (path ? path : ""))
    abort();
  if (!device && var("cmdpath"))
    abort();
  const std::optional<std::string> root = var("root"), full = var("prefix");
  if (bool(root) != bool(full))
    abort();
  if (root && full->compare(0, root->size() + 2, "(" + *root + ")") != 0)
    abort();
  lumo_free(device);
  lumo_free(path);
  lumo_env_unset("cmdpath");
  lumo_env_unset("root");
  lumo_env_unset("prefix");
  lumo_errno = LUMO_ERR_NONE;
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  lumo_efidisk_fini();
  return 0;
}
