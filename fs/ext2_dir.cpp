// Directory entries and symbolic-link targets for the path walk.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/pathwalk.h>
#include <lumo/reader.h>
#include <lumo/safemath.h>

#include "ext2_internal.h"

namespace lumo::ext2 {

namespace {

// Inode number (4 bytes), record length (2), name length (1) and file type (1).
constexpr lumo_size_t ENTRY_HEADER_BYTES = 8;
// The length is stored in one byte, so a buffer of this size plus a terminator holds any name.
constexpr lumo_size_t MAX_NAME_BYTES = 255;
// Links shorter than this live in the inode's block area.
constexpr uint64_t FAST_LINK_LIMIT = 60;

int type_of_entry(uint8_t file_type) {
  switch (file_type) {
  case 1:
    return LUMO_PATHWALK_REG;
  case 2:
    return LUMO_PATHWALK_DIR;
  case 7:
    return LUMO_PATHWALK_SYMLINK;
  default:
    return LUMO_PATHWALK_UNKNOWN;
  }
}

// Only the top four bits hold the type: mode 0x81A4 masks to 0x8000, a regular file.
int type_of_mode(uint16_t mode) {
  switch (mode & MODE_TYPE) {
  case MODE_REG:
    return LUMO_PATHWALK_REG;
  case MODE_DIR:
    return LUMO_PATHWALK_DIR;
  case MODE_LINK:
    return LUMO_PATHWALK_SYMLINK;
  default:
    return LUMO_PATHWALK_UNKNOWN;
  }
}

// Reads exactly len bytes at pos of the node's data: 1 when read, 0 when
// the data ends first, -1 on an error (then set).
int read_exact(node *n, uint64_t pos, lumo_size_t len, void *buf) {
  lumo_ssize_t got = read_data(n, nullptr, nullptr, pos, len, static_cast<char *>(buf));
  return got < 0 ? -1 : got == lumo_ssize_t(len);
}

} // namespace

// Each entry's node passes to the hook, which must free it. The directory's own node stays with
// the caller.
lumo_err_t list_dir(node *dir, lumo_pathwalk_entry_hook_t hook, void *data,
                    int *stopped) {
  *stopped = 0;
  lumo_err_t err = read_inode(dir);
  if (err != LUMO_ERR_NONE)
    return err;
  if (inode_flags(dir) & INODE_ENCRYPTED)
    return lumo_error(LUMO_ERR_NOT_IMPLEMENTED_YET, "directory is encrypted");
  const uint64_t size = uint32_t(inode_size(dir));
  uint64_t pos = 0;
  while (pos < size) {
    uint8_t raw[ENTRY_HEADER_BYTES];
    int got = read_exact(dir, pos, sizeof raw, raw);
    // Data that ends inside an entry ends the listing without an error; only a failed read is
    // reported.
    if (got <= 0)
      return got < 0 ? lumo_errno : LUMO_ERR_NONE;
    reader r(raw, sizeof raw);
    uint32_t inode = r.get_u32le();
    uint16_t record = r.get_u16le();
    uint8_t name_len = r.get_u8();
    uint8_t file_type = r.get_u8();
    // A zero record length would leave pos where it is and loop for ever, so it ends the listing.
    if (record == 0)
      return LUMO_ERR_NONE;
    // Inode 0 marks an unused entry. It is passed over, but its record length still counts towards
    // the next position.
    if (inode != 0 && name_len != 0) {
      char name[MAX_NAME_BYTES + 1];
      got = read_exact(dir, pos + ENTRY_HEADER_BYTES, name_len, name);
      if (got <= 0)
        return got < 0 ? lumo_errno : LUMO_ERR_NONE;
      name[name_len] = 0;
      node *entry = make_node(dir->vol, inode);
      if (!entry)
        return lumo_errno;
      int type = type_of_entry(file_type);
      // Type 0 means the entry does not record one, so the inode's mode decides, at the cost of a
      // disk read. Other unlisted types stay unknown.
      if (file_type == 0) {
        err = read_inode(entry);
        if (err != LUMO_ERR_NONE) {
          // The hook has not been given the node yet, so it is still ours to free.
          lumo_free(entry);
          return err;
        }
        type = type_of_mode(inode_mode(entry));
      }
      *stopped = hook(name, type, entry, data);
      if (*stopped)
        return LUMO_ERR_NONE;
    }
    // The record length, not the name, leads to the next entry: a 1-byte name uses 9 bytes, but
    // its record may be 12 or reach to the end of the block.
    pos += record;
  }
  return LUMO_ERR_NONE;
}

// The path walk's form of list_dir. The returned error code is dropped, so a failed listing gives
// 0, like one that ran to its end.
int iterate_dir(void *dir, lumo_pathwalk_entry_hook_t hook, void *data) {
  int stopped;
  list_dir(static_cast<node *>(dir), hook, data, &stopped);
  return stopped;
}

// Returns a terminated heap string that the caller frees, or null; the link's node is not freed.
char *read_symlink(void *opaque) {
  auto *link = static_cast<node *>(opaque);
  if (read_inode(link) != LUMO_ERR_NONE)
    return nullptr;
  if (inode_flags(link) & INODE_ENCRYPTED) {
    lumo_error(LUMO_ERR_NOT_IMPLEMENTED_YET, "symlink is encrypted");
    return nullptr;
  }
  const uint64_t size = inode_size(link);
  // The target and its terminator must fit in memory's address range.
  lumo_size_t bytes = 0;
  if (size == LUMO_UINT64_MAX || add_overflow(size, 1, &bytes)) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
    return nullptr;
  }
  auto *target = static_cast<char *>(lumo_malloc(bytes));
  if (!target)
    return nullptr;
  // A 59-byte target fills inode bytes 40 to 98, within the 128 that were read. From 60 bytes on,
  // the target is in the data blocks and is read like file contents.
  if (size < FAST_LINK_LIMIT) {
    reader area(link->inode, INODE_BYTES);
    area.skip(INODE_BLOCK_AREA);
    area.bytes(target, lumo_size_t(size));
  } else if (read_exact(link, 0, lumo_size_t(size), target) <= 0) {
    lumo_free(target);
    return nullptr;
  }
  // Neither source supplies a terminator; the extra byte allocated above is for this one.
  target[size] = 0;
  return target;
}

} // namespace lumo::ext2
