// The fields of the boot parameter block that this loader writes.
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/misc.h>

#include "linux_internal.h"

namespace lumo::bzimage {

namespace {

constexpr uint8_t loader_type = 0x72;
constexpr uint16_t cmdline_magic = 0xA33F;
constexpr uint16_t cmdline_offset_old = 0x1000;
constexpr uint16_t heap_end = 0x8E00;
constexpr uint32_t mem_k = 0x8000;
constexpr uint16_t font_points = 16;
constexpr uint32_t low_kernel_address = 0x100000;

void put_signature(uint8_t *params, const char (&sig)[5]) {
  for (uint32_t i = 0; i < 4; i++)
    params[EFI_LOADER_SIGNATURE + i] = uint8_t(sig[i]);
}

} // namespace

void fill_params(uint8_t *params, const kernel_info &info, uint32_t kernel_target,
                 unsigned align) {
  put16(params, BOOT_FLAG, 0);
  params[TYPE_OF_LOADER] = loader_type;
  params[LOADFLAGS] |= CAN_USE_HEAP;
  put16(params, CL_MAGIC, cmdline_magic);
  put16(params, CL_OFFSET, cmdline_offset_old);
  put32(params, RAMDISK_IMAGE, 0);
  put32(params, RAMDISK_SIZE, 0);
  put32(params, CODE32_START, kernel_target + info.code32_start - low_kernel_address);
  put16(params, HEAP_END_PTR, heap_end);
  put32(params, KERNEL_ALIGNMENT, uint32_t(1) << align);
  put16(params, EXT_MEM_K, uint16_t(mem_k));
  put32(params, ALT_MEM_K, mem_k);
  put16(params, ORIG_VIDEO_PAGE, 0);
  put16(params, ORIG_VIDEO_EGA_BX, 0);
  put16(params, ORIG_VIDEO_POINTS, font_points);

  auto systab = uint32_t(reinterpret_cast<uintptr_t>(lumo_efi_system_table));
  if (info.version >= 0x206) {
    put_signature(params, "EL32");
    put32(params, EFI_INFO_1, systab);
  } else if (info.version >= 0x204) {
    put_signature(params, "EFIL");
    put32(params, EFI_SYSTAB_OLD, systab);
  }
}

void set_no_video(uint8_t *params) {
  params[ORIG_VIDEO_MODE] = 0;
  params[ORIG_VIDEO_COLS] = 0;
  params[ORIG_VIDEO_LINES] = 0;
  params[ORIG_VIDEO_IS_VGA] = 0;
}

// Called with no error pending: a value that does not parse leaves one,
// which is cleared.
uint32_t parse_mem_limit(const char *value) {
  const char *end = value;
  uint64_t limit = lumo_strtoul(value, &end, 0);
  if (lumo_errno != LUMO_ERR_NONE) {
    lumo_errno = LUMO_ERR_NONE;
    return 0;
  }
  switch (*end) {
  case 'k': case 'K': limit <<= 10; break;
  case 'm': case 'M': limit <<= 20; break;
  case 'g': case 'G': limit <<= 30; break;
  default: break;
  }
  return limit > LUMO_UINT32_MAX ? 0 : uint32_t(limit);
}

void e820_add(uint8_t *page, uint64_t addr, uint64_t size, lumo_memory_type_t type) {
  uint32_t count = page[E820_ENTRIES];
  if (count) {
    uint8_t *last = page + E820_TABLE + (count - 1) * e820_entry_size;
    uint64_t last_addr = uint64_t(get32(last, 0)) | uint64_t(get32(last, 4)) << 32;
    uint64_t last_size = uint64_t(get32(last, 8)) | uint64_t(get32(last, 12)) << 32;
    if (last_addr + last_size == addr && get32(last, 16) == uint32_t(type)) {
      put64(last, 8, last_size + size);
      return;
    }
  }
  // The count is one byte and the table has room for 128: the map is
  // walked upwards, so what is dropped is the highest memory.
  if (count == e820_max_entries) {
    lumo_dprintf("linux", "e820 table full, dropping 0x%llx+0x%llx\n",
                 (unsigned long long)addr, (unsigned long long)size);
    return;
  }
  uint8_t *entry = page + E820_TABLE + count * e820_entry_size;
  put64(entry, 0, addr);
  put64(entry, 8, size);
  put32(entry, 16, uint32_t(type));
  page[E820_ENTRIES] = uint8_t(count + 1);
}

void set_efi_memory_map(uint8_t *params, uint16_t version, uint32_t map_addr,
                        uint32_t map_size, uint32_t desc_size, uint32_t desc_version) {
  if (version >= 0x206) {
    put32(params, EFI_INFO_2, desc_size);
    put32(params, EFI_INFO_3, desc_version);
    put32(params, EFI_INFO_4, map_addr);
    put32(params, EFI_INFO_5, map_size);
  } else if (version >= 0x204) {
    put32(params, EFI_INFO_1, desc_size);
    put32(params, EFI_INFO_2, desc_version);
    put32(params, EFI_INFO_3, map_size);
    put32(params, EFI_INFO_4, map_addr);
  }
}

} // namespace lumo::bzimage
