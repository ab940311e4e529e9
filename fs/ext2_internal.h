// The ext2/3/4 driver's own records, shared by its source files.
#ifndef LUMO_FS_EXT2_INTERNAL_H
#define LUMO_FS_EXT2_INTERNAL_H 1

#include <lumo/disk.h>
#include <lumo/pathwalk.h>
#include <lumo/types.h>

namespace lumo::ext2 {

constexpr uint32_t ROOT_INODE = 2;
// Only the first 128 bytes of an inode are read, whatever its size.
constexpr lumo_size_t INODE_BYTES = 128;
// The block area of an inode: block pointers, an extent tree or a link.
constexpr lumo_size_t INODE_BLOCK_AREA = 40;
constexpr lumo_size_t BLOCK_AREA_BYTES = 60;

// Incompatible features.
constexpr uint32_t FEATURE_FILETYPE = 0x2;
constexpr uint32_t FEATURE_RECOVER = 0x4;
constexpr uint32_t FEATURE_META_BG = 0x10;
constexpr uint32_t FEATURE_EXTENTS = 0x40;
constexpr uint32_t FEATURE_64BIT = 0x80;
constexpr uint32_t FEATURE_MMP = 0x100;
constexpr uint32_t FEATURE_FLEX_BG = 0x200;
constexpr uint32_t FEATURE_ENCRYPT = 0x10000;
// Read-only compatible features.
constexpr uint32_t RO_FEATURE_SPARSE_SUPER = 0x1;

// Inode flags.
constexpr uint32_t INODE_ENCRYPTED = 0x800;
constexpr uint32_t INODE_EXTENTS = 0x80000;

// File types of the inode mode.
constexpr uint16_t MODE_TYPE = 0xF000;
constexpr uint16_t MODE_DIR = 0x4000;
constexpr uint16_t MODE_LINK = 0xA000;
constexpr uint16_t MODE_REG = 0x8000;

// The superblock fields the driver uses.
struct superblock {
  uint32_t first_data_block;
  uint32_t log_block_size;
  uint32_t blocks_per_group;
  uint32_t inodes_per_group;
  uint32_t write_time;
  uint32_t revision;
  uint16_t inode_size;
  uint32_t feature_incompat;
  uint32_t feature_ro_compat;
  uint8_t uuid[16];
  uint8_t label[16];
  uint16_t desc_size;
  uint32_t first_meta_bg;
};

struct node;

struct volume {
  superblock sb;
  int log_desc_size; // log2 of the group-descriptor size
  lumo_disk_t disk;
  node *root;    // inode 2; owned by the volume
  node *current; // the open file's node, if any
};

// One inode; a single heap block, as the path walk frees nodes whole.
struct node {
  volume *vol;
  uint8_t inode[INODE_BYTES];
  uint32_t number;
  bool have_inode;
};

// The inode fields the driver uses.
uint16_t inode_mode(const node *n);
uint64_t inode_size(const node *n);
uint32_t inode_flags(const node *n);
int32_t inode_mtime(const node *n);

inline uint32_t block_bytes(const volume *v) { return 1024U << v->sb.log_block_size; }
// log2 of the block size in 512-byte sectors.
inline int block_log2_sectors(const volume *v) { return int(v->sb.log_block_size) + 1; }

// Reads the superblock and the root inode; a new volume, or nothing with
// the error set.
volume *mount(lumo_disk_t disk);
// Frees the volume with its root node (not the current node).
void unmount(volume *v);

// A new node for inode `number`, its inode not read yet.
node *make_node(volume *v, uint32_t number);
// Reads the node's inode unless it has been.
lumo_err_t read_inode(node *n);

// Reads bytes of the node's data, block by block; the count or -1.
lumo_ssize_t read_data(node *n, lumo_disk_read_hook_t hook, void *hook_data, uint64_t pos,
                       lumo_size_t len, char *buf);

// Lists dir until hook returns non-zero, which *stopped keeps (else 0);
// the error of a failed read, or LUMO_ERR_NONE.
lumo_err_t list_dir(node *dir, lumo_pathwalk_entry_hook_t hook, void *data, int *stopped);

// The path-walk callbacks.
uint64_t get_block(void *node, uint64_t block);
int iterate_dir(void *dir, lumo_pathwalk_entry_hook_t hook, void *data);
char *read_symlink(void *node);

} // namespace lumo::ext2

#endif
