// Partitions, partition maps and partition paths such as "gpt2,msdos1".
#ifndef LUMO_PARTITION_H
#define LUMO_PARTITION_H 1

#include <lumo/disk.h>
#include <lumo/types.h>

// Nested maps deeper than this are not searched.
#define LUMO_PARTITION_MAX_DEPTH 8

LUMO_BEGIN_DECLS

struct lumo_partition_map;

// One partition; a plain record that is copied freely.
struct lumo_partition {
  int number;             // 0-based within its map; names show number + 1
  lumo_disk_addr_t start; // relative to the enclosing partition or disk
  lumo_disk_addr_t len;
  lumo_disk_addr_t offset; // the table sector holding this entry
  int index;               // MBR slot, or byte offset of a GPT entry
  struct lumo_partition *parent;
  struct lumo_partition_map *partmap;
  uint8_t msdostype;
};
typedef struct lumo_partition *lumo_partition_t;

// The partition is a temporary: a hook that keeps it copies it.
typedef int (*lumo_partition_iterate_hook_t)(lumo_disk_t disk,
                                             const struct lumo_partition *partition,
                                             void *data);

// One map driver, statically allocated by its plug-in.
struct lumo_partition_map {
  struct lumo_partition_map *next;
  struct lumo_partition_map **prev;
  const char *name;
  // Reports the map's partitions in the disk as currently restricted;
  // returns as soon as the hook returns non-zero.
  lumo_err_t (*iterate)(lumo_disk_t disk, lumo_partition_iterate_hook_t hook, void *data);
};
typedef struct lumo_partition_map *lumo_partition_map_t;

extern struct lumo_partition_map *lumo_partition_map_list;

lumo_partition_t lumo_partition_probe(lumo_disk_t disk, const char *path);
int lumo_partition_iterate(lumo_disk_t disk, lumo_partition_iterate_hook_t hook,
                           void *data);
char *lumo_partition_get_name(const struct lumo_partition *partition);

// The map plug-ins.
LUMO_EXPORT lumo_err_t lumo_partition_msdos_iterate(lumo_disk_t disk,
                                                    lumo_partition_iterate_hook_t hook,
                                                    void *data);
LUMO_EXPORT lumo_err_t lumo_gpt_partition_map_iterate(lumo_disk_t disk,
                                                      lumo_partition_iterate_hook_t hook,
                                                      void *data);

LUMO_END_DECLS

// The partition's first sector counted from the start of the disk.
static inline lumo_disk_addr_t lumo_partition_get_start(const struct lumo_partition *p) {
  lumo_disk_addr_t start = 0;
  for (; p; p = p->parent)
    start += p->start;
  return start;
}

#ifdef __cplusplus
static_assert(__builtin_offsetof(struct lumo_partition, start) == 4);
static_assert(__builtin_offsetof(struct lumo_partition, offset) == 20);
static_assert(__builtin_offsetof(struct lumo_partition, parent) == 32);
static_assert(__builtin_offsetof(struct lumo_partition, msdostype) == 40);
static_assert(sizeof(struct lumo_partition) == 44);
static_assert(__builtin_offsetof(struct lumo_partition_map, iterate) == 12);
#endif

#endif
