// The FAT driver's own records, shared by its source files.  Every sector
// number here is in 512-byte units.
#ifndef LUMO_FS_FAT_INTERNAL_H
#define LUMO_FS_FAT_INTERNAL_H 1

#include <lumo/disk.h>
#include <lumo/types.h>

namespace lumo::fat {

// Attribute bits of a directory entry.
constexpr uint8_t ATTR_VOLUME_ID = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;
constexpr uint8_t ATTR_LONG_NAME = 0x0F;

// The first cluster of the fixed root area of FAT12/16.
constexpr uint32_t FIXED_ROOT = LUMO_UINT32_MAX;
// Bytes of the FAT read at a time while following chains.
constexpr uint32_t FAT_WINDOW = 4096;
// Runs of a chain a node remembers.
constexpr unsigned RUN_CACHE = 8;

// The most entries a directory holds; a chain that runs on longer loops.
constexpr uint32_t MAX_DIR_ENTRIES = 65536;
constexpr uint32_t ENTRY_SIZE = 32;

struct volume {
  int sector_shift; // log2(bytes per sector) - 9
  uint64_t total_sectors;
  uint64_t fat_start;
  uint64_t fat_sectors;
  int fat_width;         // 12, 16 or 32
  uint32_t root_cluster; // FIXED_ROOT for FAT12/16
  uint64_t root_start;
  uint64_t root_sectors;
  int cluster_shift; // log2(sectors per cluster)
  uint32_t end_of_chain;
  uint64_t data_start;    // sector of cluster 2
  uint32_t cluster_count; // valid clusters are 2 to cluster_count - 1
  uint32_t serial;
  // The part of the FAT read last: window_len bytes from byte window_at.
  uint64_t window_at;
  uint32_t window_len;
  uint8_t window[FAT_WINDOW];
};

// Consecutive clusters of a chain: chain index index + k is cluster
// cluster + k for every k below length.
struct run {
  uint32_t index;
  uint32_t cluster;
  uint32_t length;
};

// One directory entry found by a lookup, or the root; one heap block.
struct node {
  lumo_disk_t disk;
  volume *vol;
  uint8_t attr;
  uint32_t size;
  uint32_t first_cluster; // FIXED_ROOT for the fixed root area
  // Runs of the chain found so far; the oldest gives way to a new one.
  run runs[RUN_CACHE];
  unsigned runs_used;
  unsigned runs_next_victim;
};

// A directory entry as the listing reports it.
struct entry {
  char name[64 * 13 * 4 + 1];
  uint8_t attr;
  uint32_t size;
  uint32_t first_cluster;
  uint16_t time;
  uint16_t date;
};

// Reads the boot sector; a new volume, or nothing with the error set.
volume *mount(lumo_disk_t disk);

// A new node for the root directory, or nothing with the error set.
node *make_root(lumo_disk_t disk, volume *vol);

// Reads from the node's data through its cluster chain, with the read hook
// on the disk around data reads only; bytes read or -1 with the error set.
lumo_ssize_t read_data(node *n, lumo_disk_read_hook_t hook, void *hook_data,
                       uint64_t offset, lumo_size_t len, char *buf);

// Walks one directory's entries; large, so it lives on the heap.
struct dir_iter {
  node *dir;
  int64_t offset;    // of the entry last read
  int checksum;      // of the long name being gathered, or -1
  unsigned expected; // number of the next long-name piece
  unsigned pieces;
  uint16_t units[64 * 13];
  entry current;
};

// A new iterator at the start of dir, or nothing with the error set.
dir_iter *dir_open(node *dir);
// 1 with the next entry in it->current, 0 at the end, -1 on a read error.
int dir_next(dir_iter *it);

// Checks and converts an entry's modification date and time.
bool timestamp_to_unix(uint16_t date, uint16_t time, int64_t *out);

// Converts units of UTF-16 up to the first zero unit; dest has room for
// three bytes a unit plus the terminator.
void utf16_to_utf8(char *dest, const uint16_t *src, lumo_size_t units);

// The checksum of an 11-byte short name that long-name pieces carry.
uint8_t short_name_checksum(const uint8_t name[11]);

// The listing form of a short name: a label keeps its case and spaces
// inside; any other name is lowered base "." extension.
void short_name(char *dest, const uint8_t name[11], bool label);

} // namespace lumo::fat

#endif
