// Entering an operating system in 32-bit protected mode: the stub
// (relocator32_stub.S) gets a chunk of its own in low memory, its
// immediates are filled from the processor state, and the relocation code
// copies every chunk and jumps to it.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/writer.h>

#include "relocator_internal.h"

extern "C" {
extern const uint8_t lumo_relocator32_start[], lumo_relocator32_end[];
extern const uint8_t lumo_relocator32_esp[], lumo_relocator32_ebp[],
    lumo_relocator32_eax[], lumo_relocator32_ebx[], lumo_relocator32_ecx[],
    lumo_relocator32_edx[], lumo_relocator32_eip[], lumo_relocator32_esi[],
    lumo_relocator32_edi[];
}

namespace {

// Low memory, clear of what firmware keeps at the top of the first
// 640 KiB.
constexpr lumo_phys_addr_t stub_min = 0x1000;
constexpr lumo_phys_addr_t stub_limit = 0x9a000;
constexpr lumo_size_t stub_align = 16;

// The immediate at field, a label inside the stub's template.
void put32(lumo::writer &stub, const uint8_t *field, uint32_t value) {
  stub.at(size_t(field - lumo_relocator32_start)).put_u32le(value);
}

} // namespace

lumo_err_t lumo_relocator32_boot(struct lumo_relocator *rel,
                                 struct lumo_relocator32_state state,
                                 int avoid_efi_boot_services) {
  lumo_size_t size = lumo_size_t(lumo_relocator32_end - lumo_relocator32_start);
  lumo_relocator_chunk_t ch;
  lumo_err_t err = lumo_relocator_alloc_chunk_align(
      rel, &ch, stub_min, stub_limit - size, size, stub_align,
      LUMO_RELOCATOR_PREFERENCE_LOW, avoid_efi_boot_services);
  if (err)
    return err;

  void *code_at = get_virtual_current_address(ch);
  lumo_memmove(code_at, lumo_relocator32_start, size);
  lumo::writer stub(code_at, size);
  put32(stub, lumo_relocator32_esp, state.esp);
  put32(stub, lumo_relocator32_ebp, state.ebp);
  put32(stub, lumo_relocator32_eax, state.eax);
  put32(stub, lumo_relocator32_ebx, state.ebx);
  put32(stub, lumo_relocator32_ecx, state.ecx);
  put32(stub, lumo_relocator32_edx, state.edx);
  put32(stub, lumo_relocator32_eip, state.eip);
  put32(stub, lumo_relocator32_esi, state.esi);
  put32(stub, lumo_relocator32_edi, state.edi);

  void *code;
  err =
      lumo_relocator_prepare_relocs(rel, get_physical_target_address(ch), &code, nullptr);
  if (err)
    return err;

  asm volatile("cli" ::: "memory");
  reinterpret_cast<void (*)(void)>(code)();
  __builtin_unreachable();
}
