// Following cluster chains: reading a node's data from the fixed root area
// or cluster by cluster, with a cache of the position reached.
#include <lumo/disk.h>
#include <lumo/err.h>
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

// The FAT entry of a valid cluster; an entry beyond the FAT is refused.
lumo_err_t read_fat_entry(lumo_disk_t disk, const volume *v, uint32_t cluster,
                          uint32_t *value) {
  uint64_t at = 0;
  lumo_size_t width = 2;
  switch (v->fat_width) {
  case 32:
    at = uint64_t(cluster) * 4;
    width = 4;
    break;
  case 16:
    at = uint64_t(cluster) * 2;
    break;
  default:
    at = uint64_t(cluster) + cluster / 2;
    break;
  }
  if (at + width > v->fat_sectors << LUMO_DISK_SECTOR_BITS)
    return invalid_cluster(cluster);
  uint8_t raw[4] = {};
  if (lumo_disk_read(disk, v->fat_start, at, width, raw) != LUMO_ERR_NONE)
    return lumo_errno;
  reader r(raw, width);
  switch (v->fat_width) {
  case 32:
    *value = r.get_u32le() & 0x0FFFFFFF;
    break;
  case 16:
    *value = r.get_u16le();
    break;
  default:
    *value = (cluster & 1 ? r.get_u16le() >> 4 : r.get_u16le()) & 0xFFF;
    break;
  }
  return LUMO_ERR_NONE;
}

// Moves the position cache to chain index `index`; 1 when there, 0 when
// the chain ends before it, -1 on an error.
int seek_cluster(node *n, uint32_t index) {
  const volume *v = n->vol;
  if (index < n->cached_index || n->cached_index == NO_INDEX) {
    if (!is_data_cluster(v, n->first_cluster)) {
      invalid_cluster(n->first_cluster);
      return -1;
    }
    n->cached_index = 0;
    n->cached_cluster = n->first_cluster;
  }
  while (n->cached_index < index) {
    uint32_t next = 0;
    if (read_fat_entry(n->disk, v, n->cached_cluster, &next) != LUMO_ERR_NONE)
      return -1;
    lumo_dprintf("fat", "fat_size=%d, next_cluster=%u\n", v->fat_width, next);
    if (next >= v->end_of_chain)
      return 0;
    if (!is_data_cluster(v, next)) {
      invalid_cluster(next);
      return -1;
    }
    n->cached_cluster = next;
    n->cached_index++;
  }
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
  const lumo_size_t cluster_bytes = lumo_size_t(1) << shift;
  uint32_t index = uint32_t(offset >> shift);
  lumo_size_t within = lumo_size_t(offset & (cluster_bytes - 1));
  lumo_size_t done = 0;

  // Clusters that follow each other on disk are read in one go, so that
  // large reads reach the disk layer whole.
  bool chain_ended = false;
  while (done < len && !chain_ended) {
    int at = seek_cluster(n, index);
    if (at < 0)
      return -1;
    if (at == 0)
      break;
    const uint32_t run_first = n->cached_cluster;
    lumo_size_t run = cluster_bytes - within;
    if (run > len - done)
      run = len - done;
    uint32_t next = index + 1;
    while (run < len - done) {
      at = seek_cluster(n, next);
      if (at < 0)
        return -1;
      if (at == 0) {
        chain_ended = true;
        break;
      }
      if (n->cached_cluster != run_first + (next - index))
        break;
      run += len - done - run < cluster_bytes ? len - done - run : cluster_bytes;
      next++;
    }

    lumo_disk_addr_t sector =
        v->data_start + (lumo_disk_addr_t(run_first - 2) << v->cluster_shift);
    n->disk->read_hook = hook;
    n->disk->read_hook_data = hook_data;
    lumo_err_t err = lumo_disk_read(n->disk, sector, within, run, buf + done);
    n->disk->read_hook = nullptr;
    n->disk->read_hook_data = nullptr;
    if (err != LUMO_ERR_NONE)
      return -1;
    done += run;
    within = 0;
    index = next;
  }
  return lumo_ssize_t(done);
}

} // namespace lumo::fat
