// The checks of a bzImage's setup header and the layout derived from it.
#include <lumo/err.h>
#include <lumo/reader.h>
#include <lumo/safemath.h>

#include "linux_internal.h"

namespace lumo::bzimage {

namespace {

constexpr uint16_t boot_flag_magic = 0xAA55;
constexpr uint32_t header_magic = 0x53726448; // "HdrS"
constexpr uint32_t max_setup_sects = 64;
constexpr uint32_t default_setup_sects = 4;
constexpr uint32_t sector_size = 512;
constexpr uint32_t default_cmdline_max = 256;
constexpr uint32_t min_cmdline_max = 128;
// The real-mode area lies inside [0x10000, 0x90000): no longer command
// line could be placed.
constexpr uint32_t cmdline_limit = 0x80000;
constexpr uint32_t low_kernel_address = 0x100000;
constexpr uint32_t initrd_limit = 0x37FFFFFF;

uint8_t u8_at(const uint8_t *h, uint32_t at) {
  reader r(h, header_read_size);
  r.skip(at);
  return r.get_u8();
}
uint16_t u16_at(const uint8_t *h, uint32_t at) {
  reader r(h, header_read_size);
  r.skip(at);
  return r.get_u16le();
}
uint32_t u32_at(const uint8_t *h, uint32_t at) {
  reader r(h, header_read_size);
  r.skip(at);
  return r.get_u32le();
}

lumo_err_t too_big() { return lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected"); }

} // namespace

lumo_err_t check_header(const uint8_t *h, uint64_t file_size, const char *filename,
                        kernel_info *info) {
  if (u16_at(h, BOOT_FLAG) != boot_flag_magic)
    return lumo_error(LUMO_ERR_BAD_OS, "invalid magic number");
  uint32_t setup_sects = u8_at(h, SETUP_SECTS);
  if (setup_sects > max_setup_sects)
    return lumo_error(LUMO_ERR_BAD_OS, "too many setup sectors");
  uint16_t version = u16_at(h, VERSION);
  if (u32_at(h, HEADER) != header_magic || version < 0x203)
    return lumo_error(LUMO_ERR_BAD_OS, "version too old for 32-bit boot");
  uint8_t loadflags = u8_at(h, LOADFLAGS);
  if (!(loadflags & LOADED_HIGH))
    return lumo_error(LUMO_ERR_BAD_OS, "zImage doesn't support 32-bit boot");
  // The header ends where the jump at 0x200 lands; one that lands before
  // the header signature has no extent to copy.
  auto jump = static_cast<int8_t>(u8_at(h, JUMP + 1));
  if (jump < 0)
    return lumo_error(LUMO_ERR_BAD_OS, "invalid setup header size");

  *info = {};
  info->version = version;
  info->header_end = HEADER + uint32_t(jump);

  if (version >= 0x206) {
    uint64_t max = uint64_t(u32_at(h, CMDLINE_SIZE)) + 1;
    if (max < min_cmdline_max)
      max = min_cmdline_max;
    info->cmdline_max = max > cmdline_limit ? cmdline_limit : uint32_t(max);
  } else {
    info->cmdline_max = default_cmdline_max;
  }

  info->setup_sects = setup_sects ? setup_sects : default_setup_sects;
  info->setup_size = info->setup_sects * sector_size;
  if (file_size < uint64_t(info->setup_size) + sector_size)
    return lumo_error(LUMO_ERR_BAD_OS, "premature end of file %s", filename);
  uint64_t prot_size = file_size - info->setup_size - sector_size;
  if (prot_size > LUMO_UINT32_MAX - page_size)
    return too_big();
  info->prot_file_size = uint32_t(prot_size);

  uint32_t kernel_alignment = version >= 0x205 ? u32_at(h, KERNEL_ALIGNMENT) : 0;
  if (kernel_alignment && !(kernel_alignment & (kernel_alignment - 1))) {
    info->align = unsigned(__builtin_ctz(kernel_alignment));
    info->relocatable = u8_at(h, RELOCATABLE_KERNEL) != 0;
  }

  uint64_t space;
  if (version >= 0x20A) {
    info->min_align = u8_at(h, MIN_ALIGNMENT);
    // A protected-mode part larger than the size the kernel asks for gets
    // the larger room: it is read in whole before it starts.
    uint32_t init_size = u32_at(h, INIT_SIZE);
    info->kernel_size =
        init_size > info->prot_file_size ? init_size : info->prot_file_size;
    space = page_up(uint64_t(info->kernel_size));
    info->pref_address = info->relocatable ? u32_at(h, PREF_ADDRESS) : low_kernel_address;
  } else {
    info->min_align = info->align;
    info->kernel_size = info->prot_file_size;
    space = 3 * page_up(uint64_t(info->prot_file_size));
    info->pref_address = low_kernel_address;
  }
  if (space > LUMO_UINT32_MAX - page_size)
    return too_big();
  info->kernel_space = uint32_t(space);

  info->code32_start = u32_at(h, CODE32_START);
  uint32_t initrd_max = u32_at(h, INITRD_ADDR_MAX);
  info->initrd_addr_max = initrd_max < initrd_limit ? initrd_max : initrd_limit;
  return LUMO_ERR_NONE;
}

} // namespace lumo::bzimage
