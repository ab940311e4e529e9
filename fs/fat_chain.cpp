// Following cluster chains: reading a node's data from the fixed root area
// or run by run, with the chain's runs remembered and the FAT read a window
// at a time.
#include <lumo/disk.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/reader.h>

#include "fat_internal.h"

namespace lumo::fat {

namespace {

lumo_err_t invalid_cluster(uint32_t cluster) {
  return lumo_error(LUMO_ERR_BAD_FS, "invalid cluster %u", cluster);
}

bool is_data_cluster(const volume *v, uint32_t cluster) {
  return cluster >= 2 && cluster < v->cluster_count;
}

// Makes the volume's FAT window hold bytes [at, at + width) of the FAT.
lumo_err_t load_window(lumo_disk_t disk, volume *v, uint64_t at, lumo_size_t width) {
  if (v->window_len && at >= v->window_at && at + width <= v->window_at + v->window_len)
    return LUMO_ERR_NONE;
  const uint64_t fat_bytes = v->fat_sectors << LUMO_DISK_SECTOR_BITS;
  uint64_t start = at & ~uint64_t(FAT_WINDOW - 1);
  // A FAT12 entry may straddle the window's end.
  if (at + width > start + FAT_WINDOW)
    start = at & ~uint64_t(LUMO_DISK_SECTOR_SIZE - 1);
  uint64_t length = fat_bytes - start < FAT_WINDOW ? fat_bytes - start : FAT_WINDOW;
  v->window_len = 0;
  if (lumo_disk_read(disk, v->fat_start, start, lumo_size_t(length), v->window) !=
      LUMO_ERR_NONE)
    return lumo_errno;
  v->window_at = start;
  v->window_len = uint32_t(length);
  return LUMO_ERR_NONE;
}

// Where the FAT entry of a cluster lies, in bytes from the FAT's start.
uint64_t entry_at(const volume *v, uint32_t cluster, lumo_size_t *width) {
  *width = v->fat_width == 32 ? 4 : 2;
  switch (v->fat_width) {
  case 32:
    return uint64_t(cluster) * 4;
  case 16:
    return uint64_t(cluster) * 2;
  default:
    return uint64_t(cluster) + cluster / 2;
  }
}

uint32_t decode_entry(const volume *v, uint32_t cluster, reader r) {
  switch (v->fat_width) {
  case 32:
    return r.get_u32le() & 0x0FFFFFFF;
  case 16:
    return r.get_u16le();
  default:
    return (cluster & 1 ? r.get_u16le() >> 4 : r.get_u16le()) & 0xFFF;
  }
}

// The FAT entry of a cluster when the window holds it.
bool entry_in_window(const volume *v, uint32_t cluster, uint32_t *value) {
  lumo_size_t width;
  const uint64_t at = entry_at(v, cluster, &width);
  if (!v->window_len || at < v->window_at || at + width > v->window_at + v->window_len)
    return false;
  *value = decode_entry(v, cluster, reader(v->window + (at - v->window_at), width));
  return true;
}

// The FAT entry of a valid cluster; an entry beyond the FAT is refused.
lumo_err_t read_fat_entry(lumo_disk_t disk, volume *v, uint32_t cluster,
                          uint32_t *value) {
  if (entry_in_window(v, cluster, value))
    return LUMO_ERR_NONE;
  lumo_size_t width;
  const uint64_t at = entry_at(v, cluster, &width);
  if (at + width > v->fat_sectors << LUMO_DISK_SECTOR_BITS)
    return invalid_cluster(cluster);
  if (load_window(disk, v, at, width) != LUMO_ERR_NONE)
    return lumo_errno;
  *value = decode_entry(v, cluster, reader(v->window + (at - v->window_at), width));
  return LUMO_ERR_NONE;
}

uint64_t run_end(const run *r) { return uint64_t(r->index) + r->length; }

// The remembered run holding chain index `index`, else the one ending
// nearest below it; none when no run starts at or below it.
run *nearest_run(node *n, uint32_t index) {
  run *best = nullptr;
  for (unsigned i = 0; i < n->runs_used; i++) {
    run *r = &n->runs[i];
    if (r->index > index)
      continue;
    if (index < run_end(r))
      return r;
    if (!best || run_end(r) > run_end(best))
      best = r;
  }
  return best;
}

run *add_run(node *n, run r) {
  unsigned slot = n->runs_used;
  if (slot < RUN_CACHE) {
    n->runs_used++;
  } else {
    slot = n->runs_next_victim;
    n->runs_next_victim = (slot + 1) % RUN_CACHE;
  }
  n->runs[slot] = r;
  return &n->runs[slot];
}

// The cluster after the last of run r, checked; 1 with it in *next, 0 at
// the end of the chain, -1 on an error.  Long chains are followed link by
// link, so whether to tell each link is asked once per seek.
int follow(node *n, const run *r, uint32_t *next, bool debug) {
  const uint32_t last = r->cluster + r->length - 1;
  if (read_fat_entry(n->disk, n->vol, last, next) != LUMO_ERR_NONE)
    return -1;
  if (debug)
    lumo_dprintf("fat", "fat_size=%d, next_cluster=%u\n", n->vol->fat_width, *next);
  if (*next >= n->vol->end_of_chain)
    return 0;
  if (!is_data_cluster(n->vol, *next)) {
    invalid_cluster(*next);
    return -1;
  }
  return 1;
}

// Grows run r over the window as long as it shows each cluster followed by
// the next one on disk, up to chain index `until`: the common case of a
// contiguous file, without the checks of a link that goes elsewhere.  The
// 12-bit FAT, whose entries are not byte-aligned, takes the way of follow.
void extend_in_window(const volume *v, run *r, uint64_t until) {
  if (v->fat_width == 12)
    return;
  const lumo_size_t width = v->fat_width / 8;
  const reader window(v->window, v->window_len);
  while (run_end(r) < until) {
    const uint32_t last = r->cluster + r->length - 1;
    const uint64_t at = uint64_t(last) * width;
    if (at < v->window_at || at + width > v->window_at + v->window_len)
      return;
    reader entry = window;
    entry.skip(lumo_size_t(at - v->window_at));
    uint32_t next = width == 4 ? entry.get_u32le() & 0x0FFFFFFF : entry.get_u16le();
    if (next != last + 1 || next >= v->end_of_chain || !is_data_cluster(v, next))
      return;
    r->length++;
  }
}

// Finds the cluster at chain index `index` and how many clusters follow it
// on disk, looking ahead for at most `want` of them: 1 when found, 0 when
// the chain ends before it, -1 on an error.
int seek_cluster(node *n, uint32_t index, uint32_t want, uint32_t *cluster,
                 uint32_t *count) {
  const bool debug = lumo_debug_enabled("fat");
  run *r = nearest_run(n, index);
  if (!r) {
    if (!is_data_cluster(n->vol, n->first_cluster)) {
      invalid_cluster(n->first_cluster);
      return -1;
    }
    r = add_run(n, {0, n->first_cluster, 1});
  }
  while (run_end(r) <= index) {
    if (!debug) {
      extend_in_window(n->vol, r, uint64_t(index) + 1);
      if (run_end(r) > index)
        break;
    }
    uint32_t next = 0;
    int got = follow(n, r, &next, debug);
    if (got <= 0)
      return got;
    if (next == r->cluster + r->length) {
      r->length++;
      continue;
    }
    const uint32_t at = uint32_t(run_end(r));
    run *known = nearest_run(n, at);
    r = known && known->index <= at && at < run_end(known) ? known
                                                           : add_run(n, {at, next, 1});
  }
  // Look ahead only while the clusters follow each other; a fault ahead is
  // reported when a read reaches it.
  {
    saved_error keep;
    while (run_end(r) < uint64_t(index) + want) {
      if (!debug) {
        extend_in_window(n->vol, r, uint64_t(index) + want);
        if (run_end(r) >= uint64_t(index) + want)
          break;
      }
      uint32_t next = 0;
      if (follow(n, r, &next, debug) <= 0 || next != r->cluster + r->length)
        break;
      r->length++;
    }
  }
  *cluster = r->cluster + (index - r->index);
  *count = uint32_t(run_end(r) - index);
  return 1;
}

lumo_ssize_t read_fixed_root(node *n, uint64_t offset, lumo_size_t len, char *buf) {
  uint64_t area = n->vol->root_sectors << LUMO_DISK_SECTOR_BITS;
  if (offset >= area)
    return 0;
  if (len > area - offset)
    len = lumo_size_t(area - offset);
  if (lumo_disk_read(n->disk, n->vol->root_start, offset, len, buf) != LUMO_ERR_NONE)
    return -1;
  return lumo_ssize_t(len);
}

} // namespace

lumo_ssize_t read_data(node *n, lumo_disk_read_hook_t hook, void *hook_data,
                       uint64_t offset, lumo_size_t len, char *buf) {
  if (n->first_cluster == FIXED_ROOT)
    return read_fixed_root(n, offset, len, buf);

  // A chain that loops is cut off: a file's by its size, a directory's by
  // the most entries a directory may hold.
  uint64_t limit =
      n->attr & ATTR_DIRECTORY ? uint64_t(MAX_DIR_ENTRIES) * ENTRY_SIZE : n->size;
  if (offset >= limit)
    return 0;
  if (len > limit - offset)
    len = lumo_size_t(limit - offset);

  const volume *v = n->vol;
  const int shift = v->cluster_shift + LUMO_DISK_SECTOR_BITS;
  const uint64_t cluster_bytes = uint64_t(1) << shift;
  uint32_t index = uint32_t(offset >> shift);
  uint64_t within = offset & (cluster_bytes - 1);
  lumo_size_t done = 0;

  // Clusters that follow each other on disk are read in one request, so
  // that large reads reach the disk layer whole.
  while (done < len) {
    const uint64_t wanted = (within + (len - done) + cluster_bytes - 1) >> shift;
    uint32_t cluster = 0, count = 0;
    int at = seek_cluster(n, index, uint32_t(wanted), &cluster, &count);
    if (at < 0)
      return -1;
    if (at == 0)
      break;
    uint64_t bytes = (uint64_t(count) << shift) - within;
    lumo_size_t piece = bytes < len - done ? lumo_size_t(bytes) : len - done;

    lumo_disk_addr_t sector =
        v->data_start + (lumo_disk_addr_t(cluster - 2) << v->cluster_shift);
    n->disk->read_hook = hook;
    n->disk->read_hook_data = hook_data;
    lumo_err_t err = lumo_disk_read(n->disk, sector, within, piece, buf + done);
    n->disk->read_hook = nullptr;
    n->disk->read_hook_data = nullptr;
    if (err != LUMO_ERR_NONE)
      return -1;
    done += piece;
    within = 0;
    index += count;
  }
  return lumo_ssize_t(done);
}

} // namespace lumo::fat
