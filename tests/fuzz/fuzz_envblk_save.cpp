// save_env over arbitrary bytes as a FAT or ext2 volume holding /lumoenv.
// The places the file system reports while the file is read decide where
// save_env writes, so a damaged volume must never steer a write elsewhere:
// whatever save_env does, every byte of the disk outside the file's pieces
// (as a read of the file reports them, before the command) keeps its value,
// and every write the disk sees lies in the sectors of those pieces.  When
// save_env reports success, the file reads back as a block holding the
// saved values.
#include <lumo/command.h>
#include <lumo/disk.h>
#include <lumo/env.h>
#include <lumo/envblk.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/term.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/fuzz_heap.h"
#include "support/mem_disk.h"

LUMO_EXTERN_C void lumo_mod_init_disk(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_init_optcall(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_init_varblock(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_init_fat(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_init_ext2(lumo_dl_t mod);

namespace {

constexpr char file_name[] = "(vol)/lumoenv";
// Larger files than save_env can hold in the fuzzer's heap are not read.
constexpr uint64_t max_file = LUMO_FUZZ_HEAP_SIZE / 2;
constexpr char saved_value[] = "a value\nwith \\ and a line feed";

struct piece {
  uint64_t sector;
  unsigned offset;
  unsigned length;
};

void record(lumo_disk_addr_t sector, unsigned offset, unsigned length, void *data) {
  static_cast<std::vector<piece> *>(data)->push_back({sector, offset, length});
}

// The file's pieces as a read of the whole file reports them, and its
// bytes; false when the file cannot be read whole.  Reads repeat until the
// file is done, as save_env's own read does.
bool read_file(std::vector<piece> *pieces, std::string *bytes) {
  lumo_disk_cache_invalidate_all();
  lumo_errno = LUMO_ERR_NONE;
  lumo_file_t f = lumo_file_open(file_name, LUMO_FILE_TYPE_ENVBLK_LOAD);
  if (!f)
    return false;
  bool whole = f->size <= max_file;
  if (whole) {
    bytes->assign(size_t(f->size), 0);
    f->read_hook = record;
    f->read_hook_data = pieces;
    for (size_t done = 0; whole && done < bytes->size();) {
      lumo_ssize_t got =
          lumo_file_read(f, bytes->data() + done, lumo_size_t(bytes->size() - done));
      whole = got > 0;
      done += whole ? size_t(got) : 0;
    }
    f->read_hook = nullptr;
  }
  lumo_file_close(f);
  lumo_errno = LUMO_ERR_NONE;
  return whole;
}

// As load_env reads the block: the last line of a name wins.
struct saved_check {
  int saved; // 1: the saved value, -1: another one, 0: none
  bool dropped;
};

int find_saved(const char *name, const char *value, void *data) {
  auto *check = static_cast<saved_check *>(data);
  if (strcmp(name, "saved") == 0)
    check->saved = strcmp(value, saved_value) == 0 ? 1 : -1;
  if (strcmp(name, "dropped") == 0)
    check->dropped = true;
  return 0;
}

void discard(const char *) {}

MemDisk &setup() {
  static MemDisk *disk = [] {
    lumo_fuzz_heap_init();
    lumo_xputs = discard;
    lumo_mod_init_disk(nullptr);
    lumo_mod_init_optcall(nullptr);
    lumo_mod_init_varblock(nullptr);
    lumo_mod_init_fat(nullptr);
    lumo_mod_init_ext2(nullptr);
    auto *driver = new MemDiskDriver;
    return &driver->add("vol", {}, 9);
  }();
  return *disk;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemDisk &disk = setup();
  // Whole sectors, as a disk has.
  disk.bytes.assign(data, data + (size & ~size_t(511)));
  disk.writes.clear();
  disk.reads.clear();
  const std::vector<uint8_t> before = disk.bytes;

  std::vector<piece> pieces;
  std::string old_bytes;
  bool readable = read_file(&pieces, &old_bytes);
  // The bytes the file's pieces cover, and the sectors they touch.
  std::vector<bool> file_byte(before.size()), file_sector(before.size() / 512);
  for (const piece &p : pieces) {
    uint64_t from = p.sector * 512 + p.offset;
    for (uint64_t at = from; at < from + p.length && at < before.size(); at++) {
      file_byte[size_t(at)] = true;
      file_sector[size_t(at / 512)] = true;
    }
  }

  lumo_env_set("saved", saved_value);
  lumo_env_unset("dropped");
  lumo_command_t cmd = lumo_command_find("save_env");
  if (!cmd)
    abort();
  char f_opt[] = "-f", name[sizeof file_name], saved[] = "saved", dropped[] = "dropped";
  memcpy(name, file_name, sizeof file_name);
  char *argv[] = {f_opt, name, saved, dropped, nullptr};
  lumo_disk_cache_invalidate_all();
  lumo_errno = LUMO_ERR_NONE;
  lumo_err_t err = cmd->func(cmd, 4, argv);
  lumo_errno = LUMO_ERR_NONE;

  if (!readable && !disk.writes.empty())
    abort();
  for (const MemDisk::Call &w : disk.writes)
    for (uint64_t s = w.sector; s < w.sector + w.count; s++)
      if (s >= file_sector.size() || !file_sector[size_t(s)])
        abort();
  for (size_t at = 0; at < before.size(); at++)
    if (disk.bytes[at] != before[at] && !file_byte[at])
      abort();

  if (err == LUMO_ERR_NONE) {
    std::vector<piece> after_pieces;
    std::string new_bytes;
    if (!readable || !read_file(&after_pieces, &new_bytes) ||
        new_bytes.size() != old_bytes.size())
      abort();
    char *copy = static_cast<char *>(lumo_malloc(lumo_size_t(new_bytes.size() + 1)));
    if (copy) {
      memcpy(copy, new_bytes.data(), new_bytes.size());
      lumo_envblk_t blk = lumo_envblk_open(copy, lumo_size_t(new_bytes.size()));
      if (!blk)
        abort();
      saved_check check = {0, false};
      lumo_envblk_iterate(blk, &check, find_saved);
      if (check.saved != 1 || check.dropped)
        abort();
      lumo_envblk_close(blk);
    }
  }
  lumo_disk_cache_invalidate_all();
  lumo_errno = LUMO_ERR_NONE;
  return 0;
}
