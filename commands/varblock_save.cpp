// save_env: the block file is rewritten in place.  Reading it records where
// each piece of it lies on the disk; those pieces are checked against the
// disk before the changed bytes are written back to the same places.
#include <lumo/disk.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/partition.h>

#include "varblock_internal.h"

namespace {

// One piece of the file as the disk layer read it: absolute 512-byte
// sector, byte offset in it, length.
struct piece {
  lumo_disk_addr_t sector;
  unsigned offset;
  unsigned length;
};

struct piece_list {
  piece *items;
  lumo_size_t count;
  lumo_size_t room;
  bool failed; // an allocation failed while reading
};

// Runs as the file's read hook and returns nothing, so a failed allocation is kept in `failed`:
// later calls then do nothing, and varblock_save tests the flag once the read is over. Pieces are
// appended in the order they are read, which check_pieces and write_pieces rely on when they step
// through the buffer.
void record_piece(lumo_disk_addr_t sector, unsigned offset, unsigned length, void *data) {
  auto *list = static_cast<piece_list *>(data);
  if (list->failed)
    return;
  if (list->count == list->room) {
    // Room goes 0, 16, 32, 64 and so on. The list takes the new array and room only after the
    // allocation succeeds, so on failure it still owns the old array for varblock_save to free.
    lumo_size_t room = list->room ? list->room * 2 : 16;
    auto *items = static_cast<piece *>(lumo_realloc(list->items, room * sizeof(piece)));
    if (!items) {
      list->failed = true;
      return;
    }
    list->items = items;
    list->room = room;
  }
  list->items[list->count++] = {sector, offset, length};
}

// The length rounded up to whole sectors: 512 bytes give 1, 513 give 2.
lumo_disk_addr_t sectors_of(const piece &p) {
  return (lumo_disk_addr_t(p.length) + LUMO_DISK_SECTOR_SIZE - 1) / LUMO_DISK_SECTOR_SIZE;
}

// Half-open sector ranges meet when each starts before the other ends: 2 sectors from 10 and a
// piece at 12 are disjoint, as 12 < 12 fails. Two non-empty pieces starting in one sector overlap
// whatever their offsets.
bool overlap(const piece &a, const piece &b) {
  return a.sector < b.sector + sectors_of(b) && b.sector < a.sector + sectors_of(a);
}

// The pieces must be disjoint, cover the file exactly and hold on the disk
// what was read.
lumo_err_t check_pieces(const piece_list &list, lumo_file_t file, const char *buf,
                        lumo_disk_addr_t part_start) {
  for (lumo_size_t i = 0; i < list.count; i++)
    for (lumo_size_t j = i + 1; j < list.count; j++)
      if (overlap(list.items[i], list.items[j]))
        return lumo_error(LUMO_ERR_BAD_FS, "malformed file");

  // Summed in 64 bits. A sum that differs from the file size means some bytes have no recorded
  // place on the disk. Once it matches, the walk through buf below covers exactly file->size
  // bytes.
  uint64_t total = 0;
  for (lumo_size_t i = 0; i < list.count; i++)
    total += list.items[i].length;
  if (file->size >= (uint64_t(1) << 32) || total != file->size)
    return lumo_error(LUMO_ERR_BAD_FILE_TYPE, "sparse file not allowed");

  lumo_disk_t disk = file->device->disk;
  lumo_size_t at = 0;
  for (lumo_size_t i = 0; i < list.count; i++) {
    const piece &p = list.items[i];
    // An empty piece still asks for one byte, so a null result can only mean a failed allocation.
    auto *check = static_cast<char *>(lumo_malloc(p.length ? p.length : 1));
    if (!check)
      return lumo_errno;
    // Recorded sectors are absolute while the disk calls take them relative to the partition: with
    // a start of 2048, sector 2148 is read at 100. The comparison comes first so that the
    // subtraction cannot go below zero.
    bool same = p.sector >= part_start &&
                lumo_disk_read(disk, p.sector - part_start, p.offset, p.length, check) ==
                    LUMO_ERR_NONE &&
                lumo_memcmp(check, buf + at, p.length) == 0;
    lumo_free(check);
    if (!same)
      return lumo_error(LUMO_ERR_FILE_READ_ERROR, "invalid blocklist");
    at += p.length;
  }
  return LUMO_ERR_NONE;
}

// Changes only the copy in memory; a name with no value in the environment is deleted from the
// block. If a later name does not fit, earlier changes stay in the copy, but varblock_save then
// skips the write and the disk keeps its old contents.
lumo_err_t update_block(lumo_envblk_t blk, int argc, char **argv) {
  for (int i = 0; i < argc; i++) {
    const char *value = lumo_env_get(argv[i]);
    if (!value)
      lumo_envblk_delete(blk, argv[i]);
    else if (!lumo_envblk_set(blk, argv[i], value))
      return lumo_error(LUMO_ERR_BAD_ARGUMENT, "environment block too small");
  }
  return LUMO_ERR_NONE;
}

// Walks the list in the same order as check_pieces, so each piece gets the bytes from the position
// at which it was compared. A failed write ends the loop; pieces written before it stay written.
void write_pieces(const piece_list &list, lumo_disk_t disk, const char *buf,
                  lumo_disk_addr_t part_start) {
  lumo_size_t at = 0;
  for (lumo_size_t i = 0; i < list.count; i++) {
    const piece &p = list.items[i];
    if (lumo_disk_write(disk, p.sector - part_start, p.offset, p.length, buf + at) !=
        LUMO_ERR_NONE)
      return;
    at += p.length;
  }
}

} // namespace

lumo_err_t varblock_save(lumo_optcall_context *ctxt, int argc, char **argv) {
  if (argc == 0)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "no variable is specified");
  const lumo_arg_list &option = ctxt->state[VARBLOCK_OPTION_FILE];
  lumo_file_t file =
      varblock_open_file(option.set ? option.arg : nullptr,
                         LUMO_FILE_TYPE_ENVBLK_SAVE | LUMO_FILE_TYPE_SKIP_SIGNATURE);
  if (!file)
    return lumo_errno;
  // Tested before anything is read, because the steps below follow file->device->disk without
  // looking again.
  if (!file->device || !file->device->disk) {
    lumo_file_close(file);
    return lumo_error(LUMO_ERR_BAD_DEVICE, "disk device required");
  }

  piece_list list = {};
  // The hook is set only around varblock_read, so the list holds the pieces of that read and no
  // others. It points at a local variable and must not outlive this function.
  file->read_hook = record_piece;
  file->read_hook_data = &list;
  lumo_envblk_t blk = varblock_read(file);
  file->read_hook = nullptr;
  file->read_hook_data = nullptr;
  if (blk && list.failed)
    lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
  else if (blk) {
    lumo_disk_t disk = file->device->disk;
    lumo_disk_addr_t part_start = lumo_partition_get_start(disk->partition);
    // The check has to come before the update: it compares the buffer with the disk, and a changed
    // buffer would no longer match.
    if (check_pieces(list, file, blk->buf, part_start) == LUMO_ERR_NONE &&
        update_block(blk, argc, argv) == LUMO_ERR_NONE)
      write_pieces(list, disk, blk->buf, part_start);
  }
  if (blk)
    lumo_envblk_close(blk);
  lumo_free(list.items);
  lumo_file_close(file);
  return lumo_errno;
}
