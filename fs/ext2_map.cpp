// File block to disk block: extent trees and classic block maps, and
// reading a node's data through the path walk's block-mapped reader.
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/pathwalk.h>
#include <lumo/reader.h>

#include "ext2_internal.h"

namespace lumo::ext2 {

namespace {

constexpr uint16_t EXTENT_MAGIC = 0xF30A;
constexpr lumo_size_t EXTENT_ENTRY_BYTES = 12;
constexpr uint64_t DIRECT_BLOCKS = 12;
constexpr uint32_t UNWRITTEN_LENGTH = 32768;

lumo_err_t invalid_extent() { return lumo_error(LUMO_ERR_BAD_FS, "invalid extent"); }

// The disk address of an absolute block; all bits set beyond every disk.
lumo_disk_addr_t block_sector(const volume *v, uint64_t block) {
  const int shift = block_log2_sectors(v);
  return block > (LUMO_UINT64_MAX >> (shift + LUMO_DISK_SECTOR_BITS)) ? LUMO_UINT64_MAX
                                                                      : block << shift;
}

// One node of an extent tree: its header and entries.
struct extent_node {
  uint16_t entries;
  uint16_t depth;
  reader body; // the entries
};

// Checks a node's header; its entries must fit in the bytes it came in.
bool parse_node(reader r, extent_node *out) {
  if (r.get_u16le() != EXTENT_MAGIC)
    return false;
  out->entries = r.get_u16le();
  r.skip(2); // the most entries the node may hold
  out->depth = r.get_u16le();
  r.skip(4);
  if (!r.ok() || out->entries > r.remaining() / EXTENT_ENTRY_BYTES)
    return false;
  out->body = r.sub(out->entries * EXTENT_ENTRY_BYTES);
  return true;
}

// The entry of the last extent or index whose first block is at most
// block; entries lie in ascending order.  False when there is none.
bool find_entry(extent_node node, uint64_t block, reader *entry) {
  bool found = false;
  for (uint16_t i = 0; i < node.entries; i++) {
    reader e = node.body.sub(EXTENT_ENTRY_BYTES);
    if (reader(e).get_u32le() > block)
      break;
    *entry = e;
    found = true;
  }
  return found;
}

// The index to descend by: the one found, or for a block before every
// index the first, whose subtree starts nearest (so a tree whose first
// extent starts past block 0 still has holes before it).
bool find_index(extent_node node, uint64_t block, reader *entry) {
  if (find_entry(node, block, entry))
    return true;
  if (node.entries == 0)
    return false;
  *entry = node.body.sub(EXTENT_ENTRY_BYTES);
  return true;
}

uint64_t extent_block(const node *n, uint64_t block) {
  volume *v = n->vol;
  reader area(n->inode, INODE_BYTES);
  area.skip(INODE_BLOCK_AREA);
  extent_node tree = {};
  if (!parse_node(area.sub(BLOCK_AREA_BYTES), &tree)) {
    invalid_extent();
    return 0;
  }
  heap_ptr<uint8_t> buf;
  reader entry;
  while (tree.depth != 0) {
    if (!find_index(tree, block, &entry)) {
      invalid_extent();
      return 0;
    }
    entry.skip(4);
    uint64_t child = entry.get_u32le();
    child |= uint64_t(entry.get_u16le()) << 32;
    const lumo_size_t size = block_bytes(v);
    if (!buf)
      buf.reset(static_cast<uint8_t *>(lumo_malloc(size)));
    if (!buf || lumo_disk_read(v->disk, block_sector(v, child), 0, size, buf.get()) !=
                    LUMO_ERR_NONE) {
      invalid_extent();
      return 0;
    }
    // Each level is one nearer the leaves, so a tree whose blocks point
    // back up cannot be walked for ever.
    const uint16_t depth = tree.depth;
    if (!parse_node(reader(buf.get(), size), &tree) || tree.depth != depth - 1) {
      invalid_extent();
      return 0;
    }
  }
  // No extent up to the block, or none that reaches it: a hole.
  if (!find_entry(tree, block, &entry))
    return 0;
  uint64_t first = entry.get_u32le();
  uint32_t length = entry.get_u16le();
  uint64_t start = uint64_t(entry.get_u16le()) << 32;
  start |= entry.get_u32le();
  // Lengths above 32768 mark blocks allocated but never written
  // (length - 32768 of them): they read as zeros, like a hole.
  if (length > UNWRITTEN_LENGTH)
    return 0;
  return block - first < length ? start + (block - first) : 0;
}

// Pointer `index` of the pointer block `block`; 0 (a hole) for block 0.
uint64_t pointer_in(const volume *v, uint64_t block, uint64_t index) {
  if (block == 0)
    return 0;
  uint8_t raw[4];
  if (lumo_disk_read(v->disk, block_sector(v, block), index * 4, sizeof raw, raw) !=
      LUMO_ERR_NONE)
    return 0;
  return reader(raw, sizeof raw).get_u32le();
}

uint64_t mapped_block(const node *n, uint64_t block) {
  const volume *v = n->vol;
  reader area(n->inode, INODE_BYTES);
  area.skip(INODE_BLOCK_AREA);
  uint32_t pointers[15];
  for (uint32_t &p : pointers)
    p = area.get_u32le();
  if (block < DIRECT_BLOCKS)
    return pointers[block];

  // p pointers a block: p, p^2 and p^3 blocks behind the single, double
  // and triple indirect pointers.  p^3 may not fit in 64 bits, so each
  // range is tested by shifting the rest down rather than p up.
  const int log_p = int(v->sb.log_block_size) + 8;
  const uint64_t mask = (1ULL << log_p) - 1;
  uint64_t rest = block - DIRECT_BLOCKS;
  if (rest >> log_p == 0)
    return pointer_in(v, pointers[12], rest);
  rest -= 1ULL << log_p;
  if (rest >> (2 * log_p) == 0) {
    uint64_t single = pointer_in(v, pointers[13], rest >> log_p);
    return lumo_errno ? 0 : pointer_in(v, single, rest & mask);
  }
  rest -= 1ULL << (2 * log_p);
  if (rest >> (2 * log_p) >> log_p == 0) {
    uint64_t dbl = pointer_in(v, pointers[14], rest >> (2 * log_p));
    uint64_t single = lumo_errno ? 0 : pointer_in(v, dbl, (rest >> log_p) & mask);
    return lumo_errno ? 0 : pointer_in(v, single, rest & mask);
  }
  lumo_error(LUMO_ERR_BAD_FS, "ext2fs doesn't support quadruple indirect blocks");
  return 0;
}

} // namespace

uint64_t get_block(void *opaque, uint64_t block) {
  const node *n = static_cast<const node *>(opaque);
  if (inode_flags(n) & INODE_EXTENTS)
    return extent_block(n, block);
  return mapped_block(n, block);
}

lumo_ssize_t read_data(node *n, lumo_disk_read_hook_t hook, void *hook_data, uint64_t pos,
                       lumo_size_t len, char *buf) {
  return lumo_pathwalk_read_file(n->vol->disk, n, hook, hook_data, pos, len, buf,
                                 get_block, inode_size(n), block_log2_sectors(n->vol), 0);
}

} // namespace lumo::ext2
