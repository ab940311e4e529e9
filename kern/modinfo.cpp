// Walking the module-info block.  Entries are (type, size, data) with the
// size counting the 8-byte header; the next entry starts at the size
// rounded up to 4.  An entry that is too small or runs past the block ends
// the walk, so a damaged block can neither loop nor lead outside itself.
// Entries are 4-byte aligned: a block or first entry that is not ends the
// walk before any field is read out of place.
#include <lumo/kernel.h>

struct lumo_module_header *lumo_modinfo_next(const struct lumo_module_info_header *block,
                                             struct lumo_module_header *current) {
  if (!block || reinterpret_cast<uintptr_t>(block) % 4 ||
      block->magic != LUMO_MODINFO_MAGIC)
    return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  uint64_t pos;
  if (!current) {
    pos = block->offset;
    if (pos < sizeof(*block) || pos % 4)
      return nullptr;
  } else {
    pos = uint64_t(reinterpret_cast<uintptr_t>(current) - start) +
          ((uint64_t(current->size) + 3) & ~uint64_t(3));
  }
  if (pos + sizeof(lumo_module_header) > block->size)
    return nullptr;
  auto *entry = reinterpret_cast<lumo_module_header *>(start + uintptr_t(pos));
  if (entry->size < sizeof(lumo_module_header) || pos + entry->size > block->size)
    return nullptr;
  return entry;
}
