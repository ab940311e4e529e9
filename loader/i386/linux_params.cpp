// The fields of the boot parameter block that this loader writes.
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/reader.h>
#include <lumo/writer.h>

#include "linux_internal.h"

namespace lumo::bzimage {

namespace {

// Writes the loader's part of the boot parameter block and parses the memory limit. fill_params
// works on a block that already holds the copied setup header; e820_add and set_efi_memmap add the
// memory maps at boot. The EFI fields have two layouts chosen by header version, and fill_params,
// which writes the signature and system table, must choose the same one as set_efi_memmap, which
// writes the rest.
constexpr uint8_t loader_type = 0x72;
constexpr uint16_t cmdline_magic = 0xA33F;
constexpr uint16_t cmdline_offset_old = 0x1000;
constexpr uint16_t heap_end = 0x8E00;
constexpr uint32_t mem_k = 0x8000;
constexpr uint16_t font_points = 16;
constexpr uint32_t low_kernel_address = 0x100000;

} // namespace

void fill_params(uint8_t *params, const kernel_info &info, uint32_t kernel_target,
                 unsigned align) {
  writer p(params, params_size);
  p.at(BOOT_FLAG).put_u16le(0);
  p.at(TYPE_OF_LOADER).put_u8(loader_type);
  params[LOADFLAGS] |= CAN_USE_HEAP;
  p.at(CL_MAGIC).put_u16le(cmdline_magic);
  p.at(CL_OFFSET).put_u16le(cmdline_offset_old);
  p.at(RAMDISK_IMAGE).put_u32le(0);
  p.at(RAMDISK_SIZE).put_u32le(0);
  p.at(CODE32_START).put_u32le(kernel_target + info.code32_start - low_kernel_address);
  p.at(HEAP_END_PTR).put_u16le(heap_end);
  p.at(KERNEL_ALIGNMENT).put_u32le(uint32_t(1) << align);
  p.at(EXT_MEM_K).put_u16le(uint16_t(mem_k));
  p.at(ALT_MEM_K).put_u32le(mem_k);
  p.at(ORIG_VIDEO_PAGE).put_u16le(0);
  p.at(ORIG_VIDEO_EGA_BX).put_u16le(0);
  p.at(ORIG_VIDEO_POINTS).put_u16le(font_points);

  auto systab = uint32_t(reinterpret_cast<uintptr_t>(lumo_efi_system_table));
  if (info.version >= 0x206) {
    p.at(EFI_LOADER_SIGNATURE).bytes("EL32", 4);
    p.at(EFI_INFO_1).put_u32le(systab);
  } else if (info.version >= 0x204) {
    p.at(EFI_LOADER_SIGNATURE).bytes("EFIL", 4);
    p.at(EFI_SYSTAB_OLD).put_u32le(systab);
  }
}

void set_no_video(uint8_t *params) {
  writer p(params, params_size);
  p.at(ORIG_VIDEO_MODE).put_u8(0);
  p.at(ORIG_VIDEO_COLS).put_u8(0);
  p.at(ORIG_VIDEO_LINES).put_u8(0);
  p.at(ORIG_VIDEO_IS_VGA).put_u8(0);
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
  case 'k':
  case 'K':
    limit <<= 10;
    break;
  case 'm':
  case 'M':
    limit <<= 20;
    break;
  case 'g':
  case 'G':
    limit <<= 30;
    break;
  default:
    break;
  }
  return limit > LUMO_UINT32_MAX ? 0 : uint32_t(limit);
}

void e820_add(uint8_t *page, uint64_t addr, uint64_t size, lumo_memory_type_t type) {
  writer out(page, e820_table_end);
  uint32_t count = page[E820_ENTRIES];
  if (count) {
    uint32_t last = E820_TABLE + (count - 1) * e820_entry_size;
    reader entry(page, e820_table_end);
    entry.skip(last);
    uint64_t last_addr = entry.get_u64le();
    uint64_t last_size = entry.get_u64le();
    if (last_addr + last_size == addr && entry.get_u32le() == uint32_t(type)) {
      out.at(last + 8).put_u64le(last_size + size);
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
  out.at(E820_TABLE + count * e820_entry_size);
  out.put_u64le(addr);
  out.put_u64le(size);
  out.put_u32le(uint32_t(type));
  out.at(E820_ENTRIES).put_u8(uint8_t(count + 1));
}

void set_efi_memory_map(uint8_t *params, uint16_t version, uint32_t map_addr,
                        uint32_t map_size, uint32_t desc_size, uint32_t desc_version) {
  writer p(params, params_size);
  if (version >= 0x206) {
    p.at(EFI_INFO_2).put_u32le(desc_size);
    p.at(EFI_INFO_3).put_u32le(desc_version);
    p.at(EFI_INFO_4).put_u32le(map_addr);
    p.at(EFI_INFO_5).put_u32le(map_size);
  } else if (version >= 0x204) {
    p.at(EFI_INFO_1).put_u32le(desc_size);
    p.at(EFI_INFO_2).put_u32le(desc_version);
    p.at(EFI_INFO_3).put_u32le(map_size);
    p.at(EFI_INFO_4).put_u32le(map_addr);
  }
}

} // namespace lumo::bzimage
