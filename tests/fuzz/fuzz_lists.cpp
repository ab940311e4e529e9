// Arbitrary bytes as the list files under the prefix: the input, split at
// its first two 0x01 bytes, is command.lst, fs.lst and terminal.lst of a
// memory file system on hd0; a list whose separator is missing is no file.
// The lists are read twice, the second time with the contents rotated (so
// new lists replace old ones, and a missing file keeps the old list), the
// first placeholder commands are run and the file-system list is used up
// on hd1, which no driver recognises; every plug-in load fails, as nothing
// but the lists is served.  Once the lists are removed the heap must be as
// full as before.
#include <lumo/command.h>
#include <lumo/device.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/fs.h>
#include <lumo/normal.h>
#include <lumo/term.h>

#include <string.h>

#include <string>
#include <vector>

#include "normal/lists_internal.h"
#include "support/fuzz_heap.h"
#include "support/mem_disk.h"

namespace {

constexpr int list_count = 3;
const char *const list_paths[list_count] = {
    "/lumo/i386-efi/command.lst", "/lumo/i386-efi/fs.lst", "/lumo/i386-efi/terminal.lst"};
struct list_file {
  bool present;
  std::string content;
};
list_file lists[list_count];

lumo_err_t lists_dir(lumo_device_t device, const char *, lumo_fs_dir_hook_t, void *) {
  if (strcmp(device->disk->name, "hd0") != 0)
    return lumo_error(LUMO_ERR_BAD_FS, "not a list volume");
  return LUMO_ERR_NONE;
}

lumo_err_t lists_open(lumo_file_t file, const char *path) {
  for (int i = 0; i < list_count; i++)
    if (lists[i].present && strcmp(path, list_paths[i]) == 0) {
      file->size = lists[i].content.size();
      file->data = &lists[i].content;
      return LUMO_ERR_NONE;
    }
  return lumo_error(LUMO_ERR_FILE_NOT_FOUND, "file `%s' not found", path);
}

lumo_ssize_t lists_read(lumo_file_t file, char *buf, lumo_size_t len) {
  const std::string &s = *static_cast<const std::string *>(file->data);
  size_t left = s.size() - size_t(file->offset);
  size_t n = len < left ? len : left;
  memcpy(buf, s.data() + file->offset, n);
  return lumo_ssize_t(n);
}

lumo_fs lists_fs = {
    .next = nullptr,
    .prev = nullptr,
    .name = "lists",
    .dir = lists_dir,
    .open = lists_open,
    .read = lists_read,
    .close = nullptr,
    .label = nullptr,
    .uuid = nullptr,
    .mtime = nullptr,
};

void quiet(const char *) {}

void split_input(const uint8_t *data, size_t size) {
  const char *p = reinterpret_cast<const char *>(data);
  const char *end = p + size;
  bool present = true;
  for (int i = 0; i < list_count; i++) {
    const char *stop =
        i + 1 < list_count ? static_cast<const char *>(memchr(p, 1, end - p)) : nullptr;
    const char *e = stop ? stop : end;
    lists[i] = {present, std::string(p, e)};
    present = present && stop;
    p = stop ? stop + 1 : end;
  }
}

void rotate_lists() {
  list_file first = lists[0];
  for (int i = 0; i + 1 < list_count; i++)
    lists[i] = lists[i + 1];
  lists[list_count - 1] = first;
}

// The placeholders are collected first: running one may remove it.
void run_placeholders(int limit) {
  std::vector<lumo_command_t> found;
  for (lumo_command_t cmd = lumo_command_list; cmd && int(found.size()) < limit;
       cmd = cmd->next)
    if (cmd->flags & LUMO_COMMAND_FLAG_PLACEHOLDER)
      found.push_back(cmd);
  for (lumo_command_t cmd : found) {
    char word[] = "x";
    char *argv[] = {word, nullptr};
    cmd->func(cmd, 1, argv);
    lumo_errno = LUMO_ERR_NONE;
  }
}

void use_fs_list() {
  lumo_device_t device = lumo_device_open("hd1");
  if (!device)
    __builtin_trap();
  lumo_fs_probe(device);
  lumo_device_close(device);
  lumo_errno = LUMO_ERR_NONE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumo_fuzz_heap_init();
  lumo_xputs = quiet;
  static MemDiskDriver *disks;
  if (!disks) {
    disks = new MemDiskDriver;
    disks->add("hd0", std::vector<uint8_t>(4096));
    disks->add("hd1", std::vector<uint8_t>(4096));
    lumo_fs_register(&lists_fs);
    lumo_env_set("prefix", "(hd0)/lumo");
  }
  split_input(data, size);
  size_t before = lumo_fuzz_heap_free_bytes();

  lumo_normal_lists_watch_prefix();
  run_placeholders(1);
  rotate_lists();
  lumo_normal_lists_watch_prefix();
  run_placeholders(2);
  use_fs_list();
  lumo_normal_lists_fini();

  lumo_errno = LUMO_ERR_NONE;
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  return 0;
}
