// Mounting: the superblock's checks and features, and finding an inode
// through its group descriptor, with every block number checked before it
// becomes a disk address.
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/reader.h>
#include <lumo/safemath.h>

#include "ext2_internal.h"

namespace lumo::ext2 {

namespace {

// Mounts a volume and loads inodes from it. mount decodes the superblock with parse, refuses it
// unless superblock_valid and the feature mask agree, and then loads the root inode as a last
// proof that the volume is readable. read_inode turns an inode number into a group, finds the
// group's descriptor through descriptor_place, and takes the inode table's block from it. Block
// numbers become byte addresses in block_address, where overflow yields an all-ones address that
// read_at passes on to fail as an ordinary read. The inode_* accessors decode the bytes read_inode
// stored, so it must succeed first.
constexpr uint64_t SUPERBLOCK_OFFSET = 1024;
constexpr lumo_size_t SUPERBLOCK_BYTES = 336;
constexpr uint16_t MAGIC = 0xEF53;
// Blocks are 1024 << n bytes, so 15 allows 32 MiB and keeps the 32-bit shift in superblock_valid
// from overflowing.
constexpr uint32_t MAX_LOG_BLOCK_SIZE = 15;
constexpr int LOG_DESC_SIZE_32 = 5;
constexpr int MAX_LOG_DESC_SIZE = 12;
constexpr lumo_size_t DESC_BYTES = 64;
constexpr uint32_t SUPPORTED_INCOMPAT =
    FEATURE_FILETYPE | FEATURE_RECOVER | FEATURE_META_BG | FEATURE_EXTENTS |
    FEATURE_64BIT | FEATURE_MMP | FEATURE_FLEX_BG | FEATURE_ENCRYPT;

// The trailing numbers are byte offsets in the superblock, and each skip bridges the gap to the
// next field: the magic ends at 58, and skipping 18 reaches the revision at 76.
superblock parse(reader r) {
  superblock sb = {};
  r.skip(20);
  sb.first_data_block = r.get_u32le(); // 20
  sb.log_block_size = r.get_u32le();   // 24
  r.skip(4);
  sb.blocks_per_group = r.get_u32le(); // 32
  r.skip(4);
  sb.inodes_per_group = r.get_u32le(); // 40
  r.skip(4);
  sb.write_time = r.get_u32le(); // 48
  r.skip(4);
  uint16_t magic = r.get_u16le(); // 56
  r.skip(18);
  sb.revision = r.get_u32le(); // 76
  r.skip(8);
  sb.inode_size = r.get_u16le(); // 88
  r.skip(6);
  sb.feature_incompat = r.get_u32le();  // 96
  sb.feature_ro_compat = r.get_u32le(); // 100
  r.bytes(sb.uuid, sizeof sb.uuid);     // 104
  r.bytes(sb.label, sizeof sb.label);   // 120
  r.skip(254 - 136);
  sb.desc_size = r.get_u16le(); // 254
  r.skip(4);
  sb.first_meta_bg = r.get_u32le(); // 260
  // A superblock without the magic is not one; keep the test in one place.
  if (magic != MAGIC)
    sb.inodes_per_group = 0;
  return sb;
}

lumo_err_t not_ext2() { return lumo_error(LUMO_ERR_BAD_FS, "not an ext2 filesystem"); }

// A zero inodes_per_group covers both a missing magic, as parse reports it, and a zero divisor in
// read_inode. An inode no larger than a block keeps read_inode's inodes-per-block count above
// zero.
bool superblock_valid(const superblock &sb) {
  if (sb.log_block_size > MAX_LOG_BLOCK_SIZE || sb.inodes_per_group == 0)
    return false;
  if (sb.revision != 0 &&
      (sb.inode_size == 0 || sb.inode_size > (1024U << sb.log_block_size)))
    return false;
  return true;
}

// Gives log2 of the descriptor size: a desc_size of 64 gives 6. A size that is no power of two
// from 32 to 4096 falls back to 32 bytes.
int log_desc_size(const superblock &sb) {
  if (sb.revision == 0 || !(sb.feature_incompat & FEATURE_64BIT))
    return LOG_DESC_SIZE_32;
  for (int log = LOG_DESC_SIZE_32; log <= MAX_LOG_DESC_SIZE; log++)
    if (sb.desc_size == 1U << log)
      return log;
  return LOG_DESC_SIZE_32;
}

// Whether group g holds a copy of the superblock (and so of the
// descriptors): every group without sparse_super, else 0, 1 and the powers
// of 3, 5 and 7.
bool has_superblock_copy(const superblock &sb, uint64_t g) {
  if (!(sb.feature_ro_compat & RO_FEATURE_SPARSE_SUPER) || g <= 1)
    return true;
  constexpr uint64_t bases[] = {3, 5, 7};
  for (uint64_t base : bases) {
    uint64_t p = base;
    bool beyond = false;
    // For g = 49, base 3 passes it at 81 and base 5 at 125, while base 7 lands on it. The overflow
    // flag keeps a wrapped product from being taken for a match.
    while (p < g && !beyond)
      beyond = mul_overflow(p, base, &p);
    if (!beyond && p == g)
      return true;
  }
  return false;
}

// The byte address of byte `offset` of an absolute block; all bits set
// when it lies beyond every disk, which the disk layer then refuses.
uint64_t block_address(const volume *v, uint64_t block, uint64_t offset) {
  const int log_bs = int(v->sb.log_block_size) + 10;
  uint64_t bytes = 0;
  // The block is compared before the shift, since shifting first would silently drop high bits and
  // give a plausible but wrong address.
  if (block > (LUMO_UINT64_MAX >> log_bs) ||
      add_overflow(block << log_bs, offset, &bytes))
    return LUMO_UINT64_MAX;
  return bytes;
}

lumo_err_t read_at(const volume *v, uint64_t address, lumo_size_t len, void *buf) {
  return lumo_disk_read(v->disk, address >> LUMO_DISK_SECTOR_BITS,
                        address & (LUMO_DISK_SECTOR_SIZE - 1), len, buf);
}

// The absolute block of the descriptor table that holds group g's
// descriptor, and the descriptor's offset in it.
void descriptor_place(const volume *v, uint32_t g, uint64_t *block, uint32_t *offset) {
  const int log_bs = int(v->sb.log_block_size) + 10;
  uint64_t at = uint64_t(g) << v->log_desc_size;
  uint64_t b = at >> log_bs;
  *offset = uint32_t(at & ((1ULL << log_bs) - 1));
  uint64_t relative = b + 1;
  if ((v->sb.feature_incompat & FEATURE_META_BG) && b >= v->sb.first_meta_bg) {
    // Each meta group keeps its descriptor block in its own first group.
    uint64_t first = log_bs >= v->log_desc_size ? b << (log_bs - v->log_desc_size) : 0;
    if (mul_overflow(first, uint64_t(v->sb.blocks_per_group), &relative)) {
      *block = LUMO_UINT64_MAX;
      return;
    }
    if (has_superblock_copy(v->sb, first))
      relative++;
  }
  if (add_overflow(relative, uint64_t(v->sb.first_data_block), block))
    *block = LUMO_UINT64_MAX;
}

} // namespace

uint16_t inode_mode(const node *n) { return reader(n->inode, INODE_BYTES).get_u16le(); }

uint64_t inode_size(const node *n) {
  // Two readers, because each get advances its own position and the order of the two calls in the
  // return expression is not fixed.
  reader low(n->inode, INODE_BYTES), high(n->inode, INODE_BYTES);
  low.skip(4);
  high.skip(108);
  return uint64_t(high.get_u32le()) << 32 | low.get_u32le();
}

uint32_t inode_flags(const node *n) {
  reader r(n->inode, INODE_BYTES);
  r.skip(32);
  return r.get_u32le();
}

int32_t inode_mtime(const node *n) {
  reader r(n->inode, INODE_BYTES);
  r.skip(16);
  // The stored seconds are signed, so values from 0x80000000 up mean times before 1970.
  return int32_t(r.get_u32le());
}

node *make_node(volume *v, uint32_t number) {
  // Zeroed memory leaves have_inode false, so the first read_inode goes to the disk. The node
  // borrows v, which must outlive it.
  auto *n = static_cast<node *>(lumo_zalloc(sizeof(node)));
  if (n) {
    n->vol = v;
    n->number = number;
  }
  return n;
}

lumo_err_t read_inode(node *n) {
  if (n->have_inode)
    return LUMO_ERR_NONE;
  const volume *v = n->vol;
  const superblock &sb = v->sb;
  // Inode numbers start at 1: with 256-byte inodes and 1 KiB blocks, inode 6 has index 5, which is
  // byte 256 of the group's second table block.
  uint32_t index = n->number - 1;
  uint32_t group = index / sb.inodes_per_group;
  index %= sb.inodes_per_group;

  uint64_t desc_block = 0;
  uint32_t desc_offset = 0;
  descriptor_place(v, group, &desc_block, &desc_offset);
  uint8_t desc[DESC_BYTES];
  if (read_at(v, block_address(v, desc_block, desc_offset), sizeof desc, desc) !=
      LUMO_ERR_NONE)
    return lumo_errno;
  reader r(desc, sizeof desc);
  r.skip(8);
  uint64_t table = r.get_u32le();
  // Only descriptors larger than 32 bytes carry the high half of the table's block number, at byte
  // 40; in a 32-byte table those bytes already belong to the next descriptor.
  if (v->log_desc_size > LOG_DESC_SIZE_32) {
    r.skip(40 - 12);
    table |= uint64_t(r.get_u32le()) << 32;
  }

  const uint32_t size = sb.revision == 0 ? INODE_BYTES : sb.inode_size;
  const uint32_t per_block = block_bytes(v) / size;
  uint64_t block = 0;
  // Starting from the all-ones address lets an overflowing table block fail in read_at like any
  // other bad address.
  uint64_t address = LUMO_UINT64_MAX;
  if (!add_overflow(table, uint64_t(index / per_block), &block))
    address = block_address(v, block, uint64_t(index % per_block) * size);
  if (read_at(v, address, INODE_BYTES, n->inode) != LUMO_ERR_NONE)
    return lumo_errno;
  // Set only after a full read, so a failed attempt is repeated on the next call.
  n->have_inode = true;
  return LUMO_ERR_NONE;
}

volume *mount(lumo_disk_t disk) {
  if (!disk) {
    not_ext2();
    return nullptr;
  }
  uint8_t raw[SUPERBLOCK_BYTES];
  if (lumo_disk_read(disk, 0, SUPERBLOCK_OFFSET, sizeof raw, raw) != LUMO_ERR_NONE) {
    // A disk too short to hold a superblock is reported as a foreign filesystem, while other read
    // errors keep their own code.
    if (lumo_errno == LUMO_ERR_OUT_OF_RANGE)
      not_ext2();
    return nullptr;
  }
  superblock sb = parse(reader(raw, sizeof raw));
  if (!superblock_valid(sb)) {
    not_ext2();
    return nullptr;
  }
  // Revision 0 volumes skip this test, just as log_desc_size disregards their feature bits.
  if (sb.revision != 0 && (sb.feature_incompat & ~SUPPORTED_INCOMPAT)) {
    lumo_error(LUMO_ERR_BAD_FS, "filesystem has unsupported incompatible features");
    return nullptr;
  }

  auto *v = static_cast<volume *>(lumo_zalloc(sizeof(volume)));
  if (!v)
    return nullptr;
  // read_inode works from these fields, so they must be set before the root is loaded.
  v->sb = sb;
  v->log_desc_size = log_desc_size(sb);
  v->disk = disk;
  v->root = make_node(v, ROOT_INODE);
  if (!v->root || read_inode(v->root) != LUMO_ERR_NONE) {
    // Here out of range means the volume's own block numbers lead off the disk, so it too counts
    // as not ext2.
    if (lumo_errno == LUMO_ERR_OUT_OF_RANGE)
      not_ext2();
    unmount(v);
    return nullptr;
  }
  return v;
}

// Frees what mount allocated; the disk remains the caller's.
void unmount(volume *v) {
  if (!v)
    return;
  lumo_free(v->root);
  lumo_free(v);
}

} // namespace lumo::ext2
