// Booting a loaded kernel: the real-mode area below 0x90000 with the
// parameter block, the e820 table, the command line and the final firmware
// memory map; then the end of boot services.  The jump itself is the
// relocator's.
#include <lumo/efi/efi.h>
#include <lumo/efi/secureboot.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/ramlayout.h>
#include <lumo/reader.h>
#include <lumo/relocator.h>
#include <lumo/safemath.h>
#include <lumo/writer.h>

#include "linux_internal.h"

namespace lumo::bzimage {

namespace {

constexpr uint64_t real_mode_low = 0x10000;
constexpr uint64_t real_mode_high = 0x90000;

int count_entry(uint64_t, uint64_t, lumo_memory_type_t, void *data) {
  ++*static_cast<uint32_t *>(data);
  return 0;
}

struct real_mode_search {
  uint64_t need;
  uint64_t target;
  bool found;
};

// Every region is looked at: the last one that fits wins.
int find_real_mode(uint64_t addr, uint64_t size, lumo_memory_type_t type, void *data) {
  auto *s = static_cast<real_mode_search *>(data);
  if (type != LUMO_MEMORY_AVAILABLE || addr > real_mode_high ||
      addr + size <= real_mode_low)
    return 0;
  uint64_t start = addr < real_mode_low ? real_mode_low : addr;
  uint64_t end = addr + size > real_mode_high ? real_mode_high : addr + size;
  if (end - start >= s->need) {
    s->target = end - s->need;
    s->found = true;
    lumo_dprintf("linux", "addr = %lx, size = %x, need_size = %x\n", (unsigned long)start,
                 unsigned(end - start), unsigned(s->need));
  }
  return 0;
}

int add_e820(uint64_t addr, uint64_t size, lumo_memory_type_t type, void *data) {
  e820_add(static_cast<uint8_t *>(data), addr, size, type);
  return 0;
}

} // namespace

lumo_err_t prepare_boot(handoff *out) {
  kernel_state &k = current;
  set_video(k.params);

  uint32_t entries = 0;
  lumo_err_t err = lumo_ramlayout_iterate(count_entry, &entries);
  if (err != LUMO_ERR_NONE)
    return err;
  uint64_t map_room = page_up(uint64_t(entries) * e820_entry_size + page_size);
  uint64_t cmdline_offset = map_room + page_size;
  if (page_up(uint64_t(k.info.setup_size)) > cmdline_offset)
    cmdline_offset = page_up(uint64_t(k.info.setup_size));
  uint64_t real_size = page_up(cmdline_offset + k.info.cmdline_max);
  lumo_size_t map_size = lumo_efi_find_ramlayout_size();
  if (!map_size)
    return lumo_errno;
  lumo_dprintf("linux", "real_size = %x, ramlayout_size = %x\n", unsigned(real_size),
               map_size);

  uint64_t need = real_size + map_size;
  if (need > real_mode_high - real_mode_low)
    return lumo_error(LUMO_ERR_OUT_OF_MEMORY, "cannot allocate real mode pages");

  // A boot that failed before the jump left its area placed: it is used
  // again when it is large enough, since placements cannot be taken back.
  if (!k.real_mode_chunk || k.real_mode_need < need) {
    real_mode_search search = {need, 0, false};
    lumo_efi_ramlayout_iterate(find_real_mode, &search, 1);
    if (!search.found)
      lumo_efi_ramlayout_iterate(find_real_mode, &search, 0);
    lumo_dprintf("linux",
                 "real_mode_target = %lx, real_size = %x, efi_ramlayout_size = %x\n",
                 (unsigned long)search.target, unsigned(real_size), map_size);
    if (!search.found)
      return lumo_error(LUMO_ERR_OUT_OF_MEMORY, "cannot allocate real mode pages");
    lumo_relocator_chunk_t chunk;
    err = lumo_relocator_alloc_chunk_addr(k.rel, &chunk, uint32_t(search.target),
                                          uint32_t(need));
    if (err != LUMO_ERR_NONE)
      return err;
    k.real_mode_chunk = chunk;
    k.real_mode_need = uint32_t(need);
  }

  auto *area = static_cast<uint8_t *>(get_virtual_current_address(k.real_mode_chunk));
  uint32_t target = get_physical_target_address(k.real_mode_chunk);
  lumo_dprintf("linux", "real_mode_mem = %p\n", area);

  lumo_memset(area, 0, uint32_t(real_size));
  lumo_memmove(area, k.params, params_size);
  writer params(area, params_size);
  params.at(CMD_LINE_PTR).put_u32le(target + uint32_t(cmdline_offset));
  lumo_memmove(area + cmdline_offset, k.cmdline, k.info.cmdline_max);
  reader code32(area, params_size);
  code32.skip(CODE32_START);
  uint32_t code32_start = code32.get_u32le();
  lumo_dprintf("linux", "code32_start = %x\n", code32_start);

  err = lumo_ramlayout_iterate(add_e820, area);
  if (err != LUMO_ERR_NONE)
    return err;

  params.at(SECURE_BOOT).put_u8(uint8_t(lumo_efi_get_secureboot()));
  efi_uintn_t efi_map_size = map_size;
  efi_uintn_t key, desc_size;
  uint32_t desc_version;
  err = lumo_efi_finish_boot_services(&efi_map_size, area + real_size, &key, &desc_size,
                                      &desc_version);
  if (err != LUMO_ERR_NONE)
    return err;
  set_efi_memory_map(area, k.info.version, target + uint32_t(real_size), efi_map_size,
                     desc_size, desc_version);

  *out = {};
  out->area = area;
  out->target = target;
  out->real_size = uint32_t(real_size);
  out->cmdline_offset = uint32_t(cmdline_offset);
  out->state.esp = target;
  out->state.esi = target;
  out->state.eip = code32_start;
  return LUMO_ERR_NONE;
}

} // namespace lumo::bzimage
