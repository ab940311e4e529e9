// Memory services: pages over the map, the map itself, pool memory from the
// host heap, and the exit from boot services.
#include "internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define LUMO_HOST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define LUMO_HOST_LSAN 1
#endif
#endif

namespace fake {
namespace {

constexpr uint64_t page_size = EFI_PAGE_SIZE;
// Page allocations stay below 4 GiB, even when the caller's limit is higher.
constexpr uint64_t highest_address = 0xffffffffULL;
constexpr uint64_t attribute_cacheable = 0xf; // UC | WC | WT | WB
constexpr uint64_t attribute_runtime = 1ULL << 63;
constexpr uint64_t local_apic_base = 0xfee00000ULL;
constexpr uint64_t firmware_pages = 16;
constexpr uint32_t oem_memory_types = 0x70000000U;

// The mapping that stands for main memory. It is kept across resets and replaced only when the
// configured size changes.
uint8_t *buffer;
uint32_t buffer_size;
bool low_mapped;
// Pool blocks outlive resets: the kernel may still hold them.
std::set<void *> *pool;

// Leaves exactly size bytes of zeroed memory at LUMO_HOST_MEMORY_BASE or aborts. The size must be
// a nonzero multiple of the page size and end within LUMO_HOST_MEMORY_LIMIT.
void map_buffer(uint32_t size) {
  if (buffer && buffer_size == size) {
    // Fresh zero pages, as after a power cycle.
    madvise(buffer, buffer_size, MADV_DONTNEED);
    return;
  }
  if (buffer) {
#ifdef LUMO_HOST_LSAN
    // The leak checker reads registered regions, so this one must be withdrawn, with the same
    // address and size, before it is unmapped.
    __lsan_unregister_root_region(buffer, buffer_size);
#endif
    munmap(buffer, buffer_size);
    buffer = nullptr;
  }
  if (size == 0 || size % page_size ||
      size > LUMO_HOST_MEMORY_LIMIT - LUMO_HOST_MEMORY_BASE) {
    std::fprintf(stderr, "fake firmware: memory size %u is not usable\n", size);
    std::abort();
  }
  void *want = reinterpret_cast<void *>(uintptr_t(LUMO_HOST_MEMORY_BASE));
  // Executable as firmware memory is: plug-ins run from the heap, which
  // start-up places here.
  void *got = mmap(want, size, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // Compared with the wanted address rather than MAP_FAILED alone: a kernel that does not know
  // MAP_FIXED_NOREPLACE takes the address as a hint and may map elsewhere.
  if (got != want) {
    std::fprintf(stderr, "fake firmware: cannot map memory at %p\n", want);
    std::abort();
  }
  buffer = static_cast<uint8_t *>(got);
  buffer_size = size;
  // The kernel's heap lives here and holds pointers to pool blocks.
#ifdef LUMO_HOST_LSAN
  __lsan_register_root_region(buffer, buffer_size);
#endif
}

// Low memory stays mapped once made: fresh zero pages at every reset.
void map_low_memory() {
  void *low = reinterpret_cast<void *>(uintptr_t(LUMO_HOST_LOW_MEMORY_BASE));
  const size_t size = LUMO_HOST_LOW_MEMORY_END - LUMO_HOST_LOW_MEMORY_BASE;
  if (low_mapped) {
    // Dropping the pages of a private anonymous mapping makes the next access see zeros, while the
    // address range stays reserved.
    madvise(low, size, MADV_DONTNEED);
    return;
  }
  void *got = mmap(low, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got != low) {
    std::fprintf(stderr,
                 "fake firmware: cannot map low memory at %p (vm.mmap_min_addr above "
                 "it?)\n",
                 low);
    std::abort();
  }
  low_mapped = true;
}

uint64_t end_of(const memory_entry &e) { return e.start + e.pages * page_size; }

bool is_free(const memory_entry &e) {
  return e.type == EFI_CONVENTIONAL_MEMORY && !e.allocated;
}

// Accepts the defined types below EFI_MAX_MEMORY_TYPE and values from 0x70000000 up. Conventional
// memory is refused because that type marks free pages, so an allocation of it could not be told
// from free memory by type.
bool valid_memory_type(uint32_t type) {
  return (type < EFI_MAX_MEMORY_TYPE || type >= oem_memory_types) &&
         type != EFI_CONVENTIONAL_MEMORY;
}

// Joins neighbours that touch and agree in type, attribute and allocated flag. It compares each
// entry only with the one before it, so the map must be sorted by start.
void merge(std::vector<memory_entry> &m) {
  std::vector<memory_entry> out;
  for (const memory_entry &e : m) {
    if (!out.empty()) {
      memory_entry &last = out.back();
      if (end_of(last) == e.start && last.type == e.type &&
          last.attribute == e.attribute && last.allocated == e.allocated) {
        last.pages += e.pages;
        continue;
      }
    }
    out.push_back(e);
  }
  m = out;
}

// Splits entries so that addr is an entry boundary (or inside no entry).
void split_at(std::vector<memory_entry> &m, uint64_t addr) {
  for (size_t i = 0; i < m.size(); i++) {
    if (m[i].start < addr && addr < end_of(m[i])) {
      // The copy is taken before the lower part shrinks. Splitting 16 pages at 0x100000 at address
      // 0x104000 leaves 4 pages below and 12 above.
      memory_entry upper = m[i];
      m[i].pages = (addr - m[i].start) / page_size;
      upper.start = addr;
      upper.pages -= m[i].pages;
      m.insert(m.begin() + long(i) + 1, upper);
      // Entries do not overlap, so at most one contains addr.
      return;
    }
  }
}

// Whether [start, end) is covered without gaps by entries passing test.
template <typename Test>
bool covered(const std::vector<memory_entry> &m, uint64_t start, uint64_t end,
             Test test) {
  // Walks a sorted map with at as the first address not yet accounted for. An entry that starts
  // beyond it reveals a gap. The range may span several entries, as long as each passes the test.
  uint64_t at = start;
  for (const memory_entry &e : m) {
    if (end_of(e) <= at || e.start >= end)
      continue;
    if (e.start > at || !test(e))
      return false;
    at = end_of(e);
    if (at >= end)
      return true;
  }
  return at >= end;
}

// Retypes [start, end) after cutting the map at both ends, so an entry is either wholly inside or
// wholly outside. Callers check the range with covered or find_free first; parts that no entry
// describes are passed over. Retyping 2 pages in the middle of a free entry leaves three entries,
// and freeing them again merges back to one.
void mark(std::vector<memory_entry> &m, uint64_t start, uint64_t end, uint32_t type,
          bool allocated) {
  split_at(m, start);
  split_at(m, end);
  for (memory_entry &e : m)
    if (e.start >= start && end_of(e) <= end) {
      e.type = type;
      e.allocated = allocated;
    }
  merge(m);
}

// Picks the lowest or highest fitting address below limit, which is exclusive. *start is written
// only on success.
bool find_free(const std::vector<memory_entry> &m, uint64_t bytes, uint64_t limit,
               bool lowest_first, uint64_t *start) {
  auto fits = [&](const memory_entry &e, uint64_t *at) {
    if (!is_free(e))
      return false;
    uint64_t top = std::min(end_of(e), limit);
    // Also rejects entries that lie wholly above the limit, and so keeps top - bytes from going
    // below the entry's start.
    if (top < e.start + bytes)
      return false;
    *at = lowest_first ? e.start : top - bytes;
    return true;
  };
  if (lowest_first) {
    for (const memory_entry &e : m)
      if (fits(e, start))
        return true;
  } else {
    for (auto it = m.rbegin(); it != m.rend(); ++it)
      if (fits(*it, start))
        return true;
  }
  return false;
}

efi_status_t EFIAPI allocate_pages(uint32_t type, uint32_t memory_type, efi_uintn_t pages,
                                   efi_physical_address_t *memory) {
  if (boot_services_gone("AllocatePages"))
    return EFI_UNSUPPORTED;
  state &s = current();
  if (!memory || type > EFI_ALLOCATE_ADDRESS || !valid_memory_type(memory_type) ||
      pages == 0)
    return EFI_INVALID_PARAMETER;
  const uint64_t bytes = uint64_t(pages) * page_size;
  uint64_t start;
  if (type == EFI_ALLOCATE_ADDRESS) {
    start = *memory;
    // A fixed request needs a page-aligned start, an end that does not wrap past 64 bits, and free
    // memory throughout.
    if (start % page_size || start + bytes < start ||
        !covered(s.memory, start, start + bytes, is_free))
      return EFI_NOT_FOUND;
  } else {
    uint64_t limit = type == EFI_ALLOCATE_MAX_ADDRESS ? *memory : highest_address;
    // Capped before 1 is added below, so a limit of all ones cannot wrap to 0.
    limit = std::min(limit, highest_address);
    // The caller's limit is the last usable byte, so 1 makes it exclusive, and rounding down keeps
    // top-down results page aligned: 0xffffff gives 0x1000000, while 0xfffffe gives 0xfff000.
    const uint64_t limit_end = (limit + 1) & ~(page_size - 1);
    if (!find_free(s.memory, bytes, limit_end, s.config.lowest_first, &start))
      return EFI_OUT_OF_RESOURCES;
  }
  mark(s.memory, start, start + bytes, memory_type, true);
  // Each change of the map makes earlier keys stale, which exit_boot_services then refuses.
  s.map_key++;
  *memory = start;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI free_pages(efi_physical_address_t memory, efi_uintn_t pages) {
  if (boot_services_gone("FreePages"))
    return EFI_UNSUPPORTED;
  state &s = current();
  if (memory % page_size)
    return EFI_INVALID_PARAMETER;
  const uint64_t end = memory + uint64_t(pages) * page_size;
  // Any run of allocated pages may be freed, including part of one allocation or several adjoining
  // ones. The firmware's own regions are not flagged as allocated, so freeing them gives
  // EFI_NOT_FOUND.
  if (pages == 0 ||
      !covered(s.memory, memory, end, [](const memory_entry &e) { return e.allocated; }))
    return EFI_NOT_FOUND;
  mark(s.memory, memory, end, EFI_CONVENTIONAL_MEMORY, false);
  s.map_key++;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI get_memory_map(efi_uintn_t *memory_map_size,
                                   struct efi_memory_descriptor *memory_map,
                                   efi_uintn_t *map_key, efi_uintn_t *descriptor_size,
                                   uint32_t *descriptor_version) {
  if (boot_services_gone("GetMemoryMap"))
    return EFI_UNSUPPORTED;
  state &s = current();
  if (!memory_map_size)
    return EFI_INVALID_PARAMETER;
  const efi_uintn_t reported = s.config.descriptor_size;
  // A configured size of 0 is reported as 0, while the entries are still laid out at the size of
  // the structure.
  const efi_uintn_t stride =
      reported ? reported : efi_uintn_t(sizeof(struct efi_memory_descriptor));
  if (descriptor_size)
    *descriptor_size = reported;
  if (descriptor_version)
    *descriptor_version = 1;
  const efi_uintn_t needed = efi_uintn_t(s.memory.size()) * stride;
  // Checked before the buffer pointer, so the usual first call with size 0 and a null map learns
  // the needed size. The descriptor size is already set by then; the key is not.
  if (*memory_map_size < needed) {
    *memory_map_size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!memory_map)
    return EFI_INVALID_PARAMETER;
  auto *out = reinterpret_cast<uint8_t *>(memory_map);
  // Clears the padding too when the stride exceeds the structure. With a stride of 48 the second
  // descriptor starts at byte 48, so callers must step by the reported size and not by sizeof.
  std::memset(out, 0, needed);
  for (const memory_entry &e : s.memory) {
    efi_memory_descriptor d = {};
    d.type = e.type;
    d.physical_start = e.start;
    d.num_pages = e.pages;
    d.attribute = e.attribute;
    std::memcpy(out, &d, sizeof(d));
    out += stride;
  }
  *memory_map_size = needed;
  if (map_key)
    *map_key = s.map_key;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI allocate_pool(uint32_t pool_type, efi_uintn_t size, void **out) {
  if (boot_services_gone("AllocatePool"))
    return EFI_UNSUPPORTED;
  if (!out || !valid_memory_type(pool_type))
    return EFI_INVALID_PARAMETER;
  // malloc(0) may return null, which would look like exhausted memory; asking for 1 byte gives an
  // empty request a block of its own.
  void *block = std::malloc(size ? size : 1);
  if (!block)
    return EFI_OUT_OF_RESOURCES;
  pool->insert(block);
  // Pool blocks come from the host heap and leave the entries alone, but the key still moves, so a
  // map fetched before a pool allocation no longer permits the exit.
  current().map_key++;
  *out = block;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI free_pool(void *block) {
  if (boot_services_gone("FreePool"))
    return EFI_UNSUPPORTED;
  // Only a block still in the set is released, so a foreign pointer or a second free is answered
  // with an error and does not reach std::free.
  if (!pool->erase(block))
    return EFI_INVALID_PARAMETER;
  std::free(block);
  current().map_key++;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI exit_boot_services(efi_handle_t image_handle, efi_uintn_t map_key) {
  if (boot_services_gone("ExitBootServices"))
    return EFI_UNSUPPORTED;
  state &s = current();
  if (image_handle != s.image_handle)
    return EFI_INVALID_PARAMETER;
  // Imitates a map that changes behind the caller's back. With one change left, a call with the
  // current key 7 moves it to 8 and fails; fetching the map again and passing 8 succeeds. A wrong
  // image handle returns earlier and uses up no change.
  if (s.map_changes_left) {
    s.map_changes_left--;
    s.map_key++;
  }
  if (map_key != s.map_key)
    return EFI_INVALID_PARAMETER;
  // Set before the hook, which therefore runs with the exit already recorded.
  s.exited = true;
  if (s.config.on_exit_boot_services)
    s.config.on_exit_boot_services();
  return EFI_SUCCESS;
}

// Describes the mapped buffer, so map_buffer must have run. Three firmware regions of 16 pages
// surround the free memory: 16 MiB is 4096 pages, of which 4048 are conventional. The subtraction
// relies on a buffer of at least 48 pages.
std::vector<memory_entry> default_layout() {
  const uint64_t base = uintptr_t(buffer);
  const uint64_t pages = buffer_size / page_size;
  const uint64_t conventional = pages - 3 * firmware_pages;
  uint64_t at = base;
  // Each call starts where the previous region ended, so the order of the calls below is the order
  // in memory.
  auto next = [&](uint32_t type, uint64_t n, uint64_t attribute) {
    memory_entry e = {at, n, type, attribute, false};
    at += n * page_size;
    return e;
  };
  std::vector<memory_entry> m;
  m.push_back(next(EFI_BOOT_SERVICES_DATA, firmware_pages, attribute_cacheable));
  m.push_back(next(EFI_CONVENTIONAL_MEMORY, conventional, attribute_cacheable));
  m.push_back(next(EFI_ACPI_RECLAIM_MEMORY, firmware_pages, attribute_cacheable));
  m.push_back(next(EFI_RUNTIME_SERVICES_DATA, firmware_pages,
                   attribute_cacheable | attribute_runtime));
  m.push_back({local_apic_base, 1, EFI_MEMORY_MAPPED_IO, attribute_runtime | 1, false});
  return m;
}

} // namespace

void reset_memory(state &s) {
  if (!pool)
    pool = new std::set<void *>;
  map_buffer(s.config.memory_size);
  if (s.config.memory_map.empty()) {
    s.memory = default_layout();
  } else {
    // Ranges are appended, so the state must arrive with an empty map. They are then sorted
    // because merge and covered depend on ascending starts.
    for (const lumo_host_memory_range &r : s.config.memory_map)
      s.memory.push_back({r.start, r.pages, r.type, r.attribute, false});
    std::sort(
        s.memory.begin(), s.memory.end(),
        [](const memory_entry &a, const memory_entry &b) { return a.start < b.start; });
  }
  if (s.config.low_memory) {
    map_low_memory();
    // Placed in front without a new sort, which keeps the order as long as the other entries start
    // above low memory.
    s.memory.insert(s.memory.begin(),
                    {LUMO_HOST_LOW_MEMORY_BASE,
                     (LUMO_HOST_LOW_MEMORY_END - LUMO_HOST_LOW_MEMORY_BASE) / page_size,
                     EFI_CONVENTIONAL_MEMORY, attribute_cacheable, false});
  }
  s.map_changes_left = s.config.map_changes_before_exit;
}

void install_memory_services(efi_boot_services *bs) {
  bs->allocate_pages = allocate_pages;
  bs->free_pages = free_pages;
  bs->get_memory_map = get_memory_map;
  bs->allocate_pool = allocate_pool;
  bs->free_pool = free_pool;
  bs->exit_boot_services = exit_boot_services;
}

} // namespace fake

using namespace fake;

uint8_t *lumo_host_memory_base() { return buffer; }

std::vector<lumo_host_memory_range> lumo_host_memory_ranges() {
  std::vector<lumo_host_memory_range> out;
  for (const memory_entry &e : current().memory)
    out.push_back({e.type, e.start, e.pages, e.attribute});
  return out;
}

// Counts pages handed out by allocate_pages and not yet freed; the firmware's own regions and pool
// blocks are not included.
uint64_t lumo_host_allocated_pages() {
  uint64_t pages = 0;
  for (const memory_entry &e : current().memory)
    if (e.allocated)
      pages += e.pages;
  return pages;
}

efi_uintn_t lumo_host_map_key() { return current().map_key; }

// Includes blocks left over from before a reset, so a leak check should compare two readings and
// not expect 0. Before the first reset there is no set yet.
size_t lumo_host_pool_blocks() { return pool ? pool->size() : 0; }
