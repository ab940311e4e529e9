// Nodes with their extents, directory record headers, and reading a node's
// data across its extents.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/reader.h>
#include <lumo/safemath.h>

#include "iso9660_internal.h"

namespace lumo::iso9660 {

namespace {

constexpr uint32_t FIRST_EXTENTS = 8;

// Counts allocated extents, not used ones, because link_of finds the link target behind the whole
// array.
lumo_size_t node_bytes(uint32_t allocated, lumo_size_t link_bytes) {
  return sizeof(node) + allocated * sizeof(extent) + link_bytes;
}

} // namespace

bool parse_record(const uint8_t *raw, lumo_size_t len, record *out) {
  reader r(raw, len);
  out->length = r.get_u8();
  r.skip(1); // extended attribute record length
  out->block = r.get_u32le();
  r.skip(4);
  out->size = r.get_u32le();
  r.skip(4);
  r.bytes(out->date, sizeof out->date);
  out->flags = r.get_u8();
  r.skip(6); // unit size, gap size, volume sequence number
  out->name_length = r.get_u8();
  return r.ok() && RECORD_HEADER + out->name_length <= out->length && out->length <= len;
}

// A 5-byte name ends at 38 and needs no pad; a 4-byte name ends at 37 and the area starts at 38.
lumo_size_t system_use_start(uint8_t name_length) {
  return RECORD_HEADER + name_length + (name_length % 2 ? 0 : 1);
}

// The sum is 64 bits wide because several 32-bit extents together can exceed 4 GiB.
uint64_t node_size(node *n) {
  uint64_t total = 0;
  for (uint32_t i = 0; i < n->used; i++)
    total += extents_of(n)[i].size;
  return total;
}

node *make_node(volume *vol, uint32_t block, uint32_t size) {
  auto *n = static_cast<node *>(lumo_malloc(node_bytes(FIRST_EXTENTS, 0)));
  if (!n)
    return nullptr;
  n->vol = vol;
  n->used = 1;
  n->allocated = FIRST_EXTENTS;
  n->has_link = 0;
  extents_of(n)[0] = {block, size};
  return n;
}

node *add_extent(node *n, uint32_t block, uint32_t size) {
  if (n->used == n->allocated) {
    // Extents are appended while listing, before any link target is set.
    uint32_t more = 0;
    lumo_size_t bytes = 0;
    // Both the doubled count and the byte size are checked before the block is touched; on failure
    // the caller still owns the old node.
    if (mul_overflow(n->allocated, 2U, &more) ||
        mul_overflow(lumo_size_t(more), sizeof(extent), &bytes) ||
        add_overflow(bytes, sizeof(node), &bytes)) {
      lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
      return nullptr;
    }
    auto *grown = static_cast<node *>(lumo_realloc(n, bytes));
    if (!grown)
      return nullptr;
    n = grown;
    // Changed only once the block has grown, so allocated matches the real room.
    n->allocated = more;
  }
  extents_of(n)[n->used++] = {block, size};
  return n;
}

// Call it after the last add_extent: growing the array would move the place where link_of looks.
// On failure n is still the caller's to free.
node *set_link(node *n, const char *target) {
  lumo_size_t len = lumo_strlen(target);
  auto *grown = static_cast<node *>(lumo_realloc(n, node_bytes(n->allocated, len + 1)));
  if (!grown)
    return nullptr;
  lumo_memmove(link_of(grown), target, len + 1);
  grown->has_link = 1;
  return grown;
}

lumo_ssize_t read_data(node *n, lumo_disk_read_hook_t hook, void *hook_data,
                       uint64_t offset, lumo_size_t len, char *buf) {
  lumo_disk_t disk = n->vol->disk;
  const extent *ext = extents_of(n);
  uint32_t i = 0;
  // Turns the file offset into one within extent i. With extents of 4096 and 1000 bytes, offset
  // 5000 becomes 904 in the second.
  while (i < n->used && offset >= ext[i].size) {
    offset -= ext[i].size;
    i++;
  }
  lumo_size_t done = 0;
  while (done < len) {
    // Running past the last extent fails the whole read, even if some bytes are already in buf; a
    // len of 0 succeeds at any offset.
    if (i >= n->used) {
      lumo_error(LUMO_ERR_OUT_OF_RANGE, "read out of range");
      return -1;
    }
    uint64_t left = ext[i].size - offset;
    // With those extents, 200 bytes at 4000 are read as 96 from the first and 104 from the start
    // of the second.
    lumo_size_t piece = len - done < left ? len - done : lumo_size_t(left);
    disk->read_hook = hook;
    disk->read_hook_data = hook_data;
    lumo_err_t err = lumo_disk_read(disk, uint64_t(ext[i].block) << BLOCK_SECTOR_SHIFT,
                                    offset, piece, buf + done);
    // Cleared before the error check, so a failed read does not leave the hook on the disk.
    disk->read_hook = nullptr;
    disk->read_hook_data = nullptr;
    if (err != LUMO_ERR_NONE)
      return -1;
    done += piece;
    offset = 0;
    i++;
  }
  return lumo_ssize_t(done);
}

// Expects a zeroed text at first. After a failure further appends do nothing, so a caller can
// check failed once at the end.
void text_append(text *t, const char *bytes, lumo_size_t n) {
  if (t->failed)
    return;
  lumo_size_t need = 0;
  if (add_overflow(t->length, n, &need) || add_overflow(need, lumo_size_t(1), &need)) {
    t->failed = true;
    return;
  }
  // need includes the terminator: 60 bytes plus 10 need 71, so a room of 64 doubles to 128.
  if (need > t->room) {
    lumo_size_t room = t->room ? t->room : 64;
    while (room < need)
      room *= 2;
    auto *grown = static_cast<char *>(lumo_realloc(t->data, room));
    if (!grown) {
      // The old buffer stays in t->data for text_free to release.
      t->failed = true;
      return;
    }
    t->data = grown;
    t->room = room;
  }
  lumo_memmove(t->data + t->length, bytes, n);
  t->length += n;
  t->data[t->length] = 0;
}

void text_free(text *t) {
  lumo_free(t->data);
  *t = {};
}

} // namespace lumo::iso9660
