// The sector cache: 1021 direct-mapped slots of one 32 KiB block each,
// keyed by driver id, disk id and block start.
#include <lumo/disk.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

// Keeps copies of disk blocks in a fixed table where a key maps to exactly one slot, so storing a
// block evicts whatever occupied its slot. A successful fetch locks the slot and returns its own
// buffer, not a copy; the caller copies from it and then unlocks. The lock keeps
// lumo_disk_cache_invalidate_all from freeing the buffer meanwhile.
constinit struct lumo_disk_cache lumo_disk_cache_table[LUMO_DISK_CACHE_NUM] = {};

// The allocator empties the cache once before it reports out of memory.
void (*lumo_mm_release_hook)(void) = lumo_disk_cache_invalidate_all;

namespace {

lumo_disk_cache *slot_of(uint32_t dev_id, uint32_t disk_id, lumo_disk_addr_t sector) {
  return &lumo_disk_cache_table[lumo_disk_cache_get_index(dev_id, disk_id, sector)];
}

bool holds(const lumo_disk_cache *slot, uint32_t dev_id, uint32_t disk_id,
           lumo_disk_addr_t sector) {
  return slot->dev_id == dev_id && slot->disk_id == disk_id && slot->sector == sector;
}

void drop(lumo_disk_cache *slot) {
  slot->lock = 1;
  lumo_free(slot->data);
  slot->data = nullptr;
  slot->lock = 0;
}

} // namespace

char *lumo_disk_cache_fetch(uint32_t dev_id, uint32_t disk_id, lumo_disk_addr_t sector) {
  lumo_disk_cache *slot = slot_of(dev_id, disk_id, sector);
  if (!slot->data || !holds(slot, dev_id, disk_id, sector))
    return nullptr;
  slot->lock = 1;
  return slot->data;
}

void lumo_disk_cache_unlock(uint32_t dev_id, uint32_t disk_id, lumo_disk_addr_t sector) {
  lumo_disk_cache *slot = slot_of(dev_id, disk_id, sector);
  // The slot may have gone to another key since the fetch, and that key's lock is then left alone.
  if (holds(slot, dev_id, disk_id, sector))
    slot->lock = 0;
}

// A slot that holds a buffer keeps it for the new block: no allocation
// for a block that replaces another.
void lumo_disk_cache_store(uint32_t dev_id, uint32_t disk_id, lumo_disk_addr_t sector,
                           const void *data) {
  lumo_disk_cache *slot = slot_of(dev_id, disk_id, sector);
  if (!slot->data) {
    slot->data = static_cast<char *>(lumo_malloc(LUMO_DISK_CACHE_SIZE));
    if (!slot->data)
      return;
  }
  lumo_memmove(slot->data, data, LUMO_DISK_CACHE_SIZE);
  slot->dev_id = dev_id;
  slot->disk_id = disk_id;
  slot->sector = sector;
}

void lumo_disk_cache_invalidate_all(void) {
  for (lumo_disk_cache &slot : lumo_disk_cache_table)
    if (slot.data && !slot.lock)
      drop(&slot);
}
