// The partition core: resolving partition paths, walking every partition
// of a disk including nested maps, and partition names.
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/partition.h>

constinit struct lumo_partition_map *lumo_partition_map_list = nullptr;

namespace {

const char *map_name(const lumo_partition *part) {
  return part->partmap && part->partmap->name ? part->partmap->name : "";
}

int depth_of(const lumo_partition *part) {
  int depth = 0;
  for (; part; part = part->parent)
    depth++;
  return depth;
}

// Whether the candidate lies inside the disk handle's current restriction,
// or inside the disk for an outermost partition.  Compared without sums so
// that values from the disk cannot wrap.
bool contained(lumo_disk *disk, const lumo_partition *part) {
  const lumo_partition *outer = disk->partition;
  uint64_t limit = outer ? outer->len : lumo_disk_native_sectors(disk);
  if (!outer && limit == LUMO_DISK_SIZE_UNKNOWN)
    return true;
  if (part->start < limit && part->len <= limit - part->start)
    return true;
  if (outer) {
    char *name = lumo_partition_get_name(outer);
    lumo_dprintf("partition", "sub-partition %s%d of (%s,%s) ends after parent.\n",
                 map_name(part), part->number + 1, disk->name, name ? name : "");
    lumo_free(name);
  } else {
    lumo_dprintf("partition", "partition %s%d of (%s) ends after the disk.\n",
                 map_name(part), part->number + 1, disk->name);
  }
  return false;
}

struct probe_state {
  int wanted;
  lumo_partition *found;
};

int probe_hook(lumo_disk_t disk, const lumo_partition *part, void *data) {
  auto *state = static_cast<probe_state *>(data);
  if (part->number != state->wanted || !contained(disk, part))
    return 0;
  state->found = static_cast<lumo_partition *>(lumo_malloc(sizeof(lumo_partition)));
  if (state->found)
    *state->found = *part;
  return 1;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One path component at the level the disk is restricted to: the copy of
// the matching partition, or nothing (with the error of a failed map).
lumo_partition *probe_one(lumo_disk *disk, lumo_partition *level, const char *name,
                          lumo_size_t name_len, int wanted) {
  lumo_partition *outer = disk->partition;
  for (lumo_partition_map *map = lumo_partition_map_list; map; map = map->next) {
    if (name_len != 0 &&
        (lumo_strncmp(map->name, name, name_len) != 0 || map->name[name_len] != 0))
      continue;
    probe_state state = {wanted, nullptr};
    disk->partition = level;
    map->iterate(disk, probe_hook, &state);
    disk->partition = outer;
    if (lumo_errno == LUMO_ERR_NONE)
      return state.found;
    lumo_free(state.found);
    if (lumo_errno != LUMO_ERR_BAD_PART_TABLE)
      return nullptr;
    lumo_errno = LUMO_ERR_NONE;
  }
  return nullptr;
}

// Frees the levels the probe added on top of the disk's own partition.
void free_levels(lumo_partition *level, const lumo_partition *keep) {
  while (level && level != keep) {
    lumo_partition *parent = level->parent;
    lumo_free(level);
    level = parent;
  }
}

struct walk_state {
  lumo_partition_iterate_hook_t hook;
  void *data;
  int stop;
};

int walk_hook(lumo_disk_t disk, const lumo_partition *part, void *data);

// Runs every map inside the disk handle's current restriction; ends after
// the first map during which a hook asked to stop.
void walk_maps(lumo_disk *disk, walk_state *state) {
  for (lumo_partition_map *map = lumo_partition_map_list; map; map = map->next) {
    if (map->iterate(disk, walk_hook, state) != LUMO_ERR_NONE)
      lumo_errno = LUMO_ERR_NONE;
    if (state->stop)
      return;
  }
}

int walk_hook(lumo_disk_t disk, const lumo_partition *part, void *data) {
  auto *state = static_cast<walk_state *>(data);
  lumo_partition copy = *part;
  if (!contained(disk, &copy))
    return 0;
  copy.parent = disk->partition;
  disk->partition = nullptr;
  if (state->hook(disk, &copy, state->data)) {
    state->stop = 1;
    disk->partition = copy.parent;
    return 1;
  }
  // A map at start 0 would find itself again; nesting is bounded in depth.
  if (copy.start != 0 && depth_of(&copy) < LUMO_PARTITION_MAX_DEPTH) {
    disk->partition = &copy;
    walk_maps(disk, state);
  }
  disk->partition = copy.parent;
  return state->stop;
}

} // namespace

lumo_partition_t lumo_partition_probe(lumo_disk_t disk, const char *path) {
  if (!path)
    return nullptr;
  lumo_partition *outer = disk->partition;
  lumo_partition *level = outer;
  int depth = depth_of(outer);
  while (*path) {
    const char *name = path;
    while (is_letter(*path))
      path++;
    lumo_size_t name_len = lumo_size_t(path - name);
    // A missing or overflowing number matches nothing; it is no error.
    const char *end = path;
    lumo_err_t before = lumo_errno;
    unsigned long number = lumo_strtoul(path, &end, 0);
    int wanted = number >= 1 && number <= 0x7fffffffUL ? int(number - 1) : -1;
    lumo_errno = before;

    lumo_partition *found = ++depth > LUMO_PARTITION_MAX_DEPTH
                                ? nullptr
                                : probe_one(disk, level, name, name_len, wanted);
    if (!found) {
      free_levels(level, outer);
      return nullptr;
    }
    found->parent = level;
    level = found;
    if (*end != ',')
      break;
    path = end + 1;
  }
  return level;
}

int lumo_partition_iterate(lumo_disk_t disk, lumo_partition_iterate_hook_t hook,
                           void *data) {
  walk_state state = {hook, data, 0};
  walk_maps(disk, &state);
  return state.stop;
}

char *lumo_partition_get_name(const struct lumo_partition *partition) {
  lumo_size_t len = 0;
  char number[12];
  for (const lumo_partition *p = partition; p; p = p->parent)
    len += lumo_strlen(map_name(p)) +
           lumo_size_t(lumo_snprintf(number, sizeof(number), "%d", p->number + 1)) +
           (p != partition);
  auto *name = static_cast<char *>(lumo_malloc(len + 1));
  if (!name)
    return nullptr;
  // Filled from the end: the given partition is the last component.
  char *at = name + len;
  *at = 0;
  for (const lumo_partition *p = partition; p; p = p->parent) {
    lumo_size_t n =
        lumo_size_t(lumo_snprintf(number, sizeof(number), "%d", p->number + 1));
    at -= n;
    lumo_memmove(at, number, n);
    lumo_size_t m = lumo_strlen(map_name(p));
    at -= m;
    lumo_memmove(at, map_name(p), m);
    if (p->parent)
      *--at = ',';
  }
  return name;
}
