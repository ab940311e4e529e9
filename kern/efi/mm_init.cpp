// Start-up feeding of the heap: a share of the firmware's free conventional
// memory between 1 MiB and 4 GiB, taken as a few large fixed ranges.
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/mm.h>

#define LUMO_MM_INIT_MAP_PAGES 6
#define LUMO_MM_INIT_MAP_OFFER 0x3000U
#define LUMO_MM_INIT_SPARE_DESCRIPTORS 32
#define LUMO_MM_INIT_LOW_LIMIT 0x100000ULL
#define LUMO_MM_INIT_HIGH_LIMIT 0x100000000ULL
// The last page below 4 GiB stays out of the heap.
#define LUMO_MM_INIT_PAGE_LIMIT 0xfffffULL
#define LUMO_MM_INIT_MIN_QUOTA 256ULL
#define LUMO_MM_INIT_MAX_QUOTA 409600ULL

static uint64_t pages_for(uint64_t bytes) {
  return (bytes >> EFI_PAGE_SHIFT) + ((bytes & (EFI_PAGE_SIZE - 1)) != 0);
}

// Reads the memory map into a fresh page buffer of at least twice the map's
// size, so the filtered list fits behind it.
static void *read_memory_map(efi_uintn_t *buffer_pages, efi_uintn_t *map_size,
                             efi_uintn_t *desc_size) {
  efi_uintn_t pages = LUMO_MM_INIT_MAP_PAGES;
  efi_uintn_t offer = LUMO_MM_INIT_MAP_OFFER;
  void *map = lumo_efi_allocate_any_pages(pages);
  if (!map)
    lumo_fatal("cannot allocate memory");

  efi_uintn_t size = offer;
  int ret = lumo_efi_get_memory_map(&size, (struct efi_memory_descriptor *)map, 0,
                                    desc_size, 0);
  if (ret == 0) {
    lumo_efi_free_pages((uintptr_t)map, pages);
    efi_uintn_t spare;
    if (__builtin_mul_overflow(*desc_size, LUMO_MM_INIT_SPARE_DESCRIPTORS, &spare) ||
        __builtin_add_overflow(size, spare, &offer) ||
        __builtin_mul_overflow((efi_uintn_t)pages_for(offer), 2U, &pages))
      lumo_fatal("cannot allocate memory");
    map = lumo_efi_allocate_any_pages(pages);
    if (!map)
      lumo_fatal("cannot allocate memory");
    size = offer;
    ret = lumo_efi_get_memory_map(&size, (struct efi_memory_descriptor *)map, 0,
                                  desc_size, 0);
  }
  // A map larger than offered or with descriptors too small for their fields
  // cannot be read safely.
  if (ret <= 0 || size > offer || *desc_size < sizeof(struct efi_memory_descriptor))
    lumo_fatal("cannot get memory map");

  *buffer_pages = pages;
  *map_size = size;
  return map;
}

// Copies the usable part of a descriptor: conventional memory between
// 1 MiB and the last page below 4 GiB.  Returns 0 when nothing is left.
static int keep_descriptor(const struct efi_memory_descriptor *d,
                           struct efi_memory_descriptor *kept) {
  if (d->type != EFI_CONVENTIONAL_MEMORY || d->num_pages == 0 ||
      d->physical_start >= LUMO_MM_INIT_HIGH_LIMIT)
    return 0;
  uint64_t start = d->physical_start;
  uint64_t pages = d->num_pages;
  uint64_t bytes, end;
  if (!__builtin_mul_overflow(pages, (uint64_t)EFI_PAGE_SIZE, &bytes) &&
      !__builtin_add_overflow(start, bytes, &end) && end <= LUMO_MM_INIT_LOW_LIMIT)
    return 0;

  if (start < LUMO_MM_INIT_LOW_LIMIT) {
    pages -= pages_for(LUMO_MM_INIT_LOW_LIMIT - start);
    start = LUMO_MM_INIT_LOW_LIMIT;
  }
  uint64_t first_page = pages_for(start);
  if (first_page >= LUMO_MM_INIT_PAGE_LIMIT)
    pages = 0;
  else if (pages > LUMO_MM_INIT_PAGE_LIMIT - first_page)
    pages = LUMO_MM_INIT_PAGE_LIMIT - first_page;
  if (pages == 0)
    return 0;

  *kept = *d;
  kept->physical_start = start;
  kept->num_pages = pages;
  return 1;
}

// Largest first; equal counts keep their map order.
static void sort_by_pages(struct efi_memory_descriptor *list, efi_uintn_t count) {
  for (efi_uintn_t i = 1; i < count; i++) {
    struct efi_memory_descriptor d = list[i];
    efi_uintn_t j = i;
    for (; j > 0 && list[j - 1].num_pages < d.num_pages; j--)
      list[j] = list[j - 1];
    list[j] = d;
  }
}

void lumo_efi_mm_init(void) {
  efi_uintn_t buffer_pages, map_size;
  efi_uintn_t desc_size = sizeof(struct efi_memory_descriptor);
  uint8_t *map = (uint8_t *)read_memory_map(&buffer_pages, &map_size, &desc_size);

  // The filtered copies follow the map, 8-byte aligned for their 64-bit
  // fields; there are at most as many as map entries.
  efi_uintn_t entries = map_size / desc_size;
  efi_uintn_t kept_offset = (map_size + 7) & ~7U;
  efi_uintn_t kept_bytes, kept_end;
  if (__builtin_mul_overflow(entries, sizeof(struct efi_memory_descriptor),
                             &kept_bytes) ||
      __builtin_add_overflow(kept_offset, kept_bytes, &kept_end) ||
      kept_end > (uint64_t)buffer_pages * EFI_PAGE_SIZE)
    lumo_fatal("cannot get memory map");
  struct efi_memory_descriptor *kept =
      (struct efi_memory_descriptor *)(map + kept_offset);
  efi_uintn_t count = 0;
  uint64_t total = 0;
  for (efi_uintn_t i = 0; i < entries; i++) {
    const struct efi_memory_descriptor *d =
        (const struct efi_memory_descriptor *)(map + i * desc_size);
    if (keep_descriptor(d, &kept[count])) {
      total += kept[count].num_pages;
      count++;
    }
  }

  uint64_t quota = total >> 2;
  if (quota < LUMO_MM_INIT_MIN_QUOTA)
    quota = LUMO_MM_INIT_MIN_QUOTA;
  if (quota > LUMO_MM_INIT_MAX_QUOTA)
    quota = LUMO_MM_INIT_MAX_QUOTA;

  sort_by_pages(kept, count);

  for (efi_uintn_t i = 0; quota > 0; i++) {
    if (i == count)
      lumo_fatal("too little memory");
    uint64_t start = kept[i].physical_start;
    uint64_t pages = kept[i].num_pages;
    if (pages > quota) {
      start += (pages - quota) << EFI_PAGE_SHIFT;
      pages = quota;
    }
    if (!lumo_efi_allocate_pages_real(start, (efi_uintn_t)pages, EFI_ALLOCATE_ADDRESS,
                                      EFI_LOADER_CODE))
      lumo_fatal("cannot allocate conventional memory %p with %u pages",
                 (void *)(uintptr_t)start, (unsigned)pages);
    lumo_mm_add_region((uintptr_t)start, (lumo_size_t)(pages << EFI_PAGE_SHIFT));
    quota -= pages;
  }

  lumo_efi_free_pages((uintptr_t)map, buffer_pages);
}
