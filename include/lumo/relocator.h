// Placing an operating-system image at physical addresses the loader cannot
// write to while it runs.  Each piece (chunk) gets a target and a current
// buffer that is free now and stays untouched; the loader fills the
// buffer.  At boot, after boot services have ended, generated code copies
// every chunk to its target and enters the operating system.
//
// Order of calls: lumo_relocator_new, any number of chunk allocations,
// fill the buffers, end boot services, lumo_relocator32_boot; or
// lumo_relocator_unload at any point after lumo_relocator_new.
//
// Addresses are 32-bit physical addresses; memory is identity-mapped.
#ifndef LUMO_RELOCATOR_H
#define LUMO_RELOCATOR_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

typedef uint32_t lumo_phys_addr_t;

struct lumo_relocator;
struct lumo_relocator_chunk;
typedef struct lumo_relocator_chunk *lumo_relocator_chunk_t;

#define LUMO_RELOCATOR_PREFERENCE_NONE 0
#define LUMO_RELOCATOR_PREFERENCE_LOW 1
#define LUMO_RELOCATOR_PREFERENCE_HIGH 2

// The registers the hand-off stub loads before it jumps to eip with flat
// 32-bit segments, paging off and interrupts disabled.
struct lumo_relocator32_state {
  uint32_t esp;
  uint32_t ebp;
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
  uint32_t eip;
  uint32_t esi;
  uint32_t edi;
};

// None when memory runs out.
LUMO_EXPORT struct lumo_relocator *lumo_relocator_new(void);
// Gives back every buffer, and the pages kept by the call below; accepts
// none.
LUMO_EXPORT void lumo_relocator_unload(struct lumo_relocator *rel);
// The same for a relocator about to be replaced: the pages it took from
// the firmware stay the loader's, free to the next relocator's chunks,
// until the next unload of either kind.  A buffer placed where one was
// before is not given back and asked for again.
LUMO_EXPORT void lumo_relocator_unload_for_reuse(struct lumo_relocator *rel);

// A chunk whose target is exactly [target, target + size).
LUMO_EXPORT lumo_err_t lumo_relocator_alloc_chunk_addr(struct lumo_relocator *rel,
                                                       lumo_relocator_chunk_t *out,
                                                       lumo_phys_addr_t target,
                                                       lumo_size_t size);
// A chunk whose target starts at an aligned address in [min_addr,
// max_addr] in usable RAM, clear of the other chunks' targets.  Memory that
// is free now and ends at or below max_addr is taken as it is (lowest or
// highest first by preference); otherwise the target is the lowest or
// highest such place in the firmware's map, or the first with no
// preference.
LUMO_EXPORT lumo_err_t lumo_relocator_alloc_chunk_align(
    struct lumo_relocator *rel, lumo_relocator_chunk_t *out, lumo_phys_addr_t min_addr,
    lumo_phys_addr_t max_addr, lumo_size_t size, lumo_size_t align, int preference,
    int avoid_efi_boot_services);

// Where the loader writes the chunk's contents.
LUMO_EXPORT void *get_virtual_current_address(lumo_relocator_chunk_t chunk);
// Where the contents will be when the operating system starts.
LUMO_EXPORT lumo_phys_addr_t get_physical_target_address(lumo_relocator_chunk_t chunk);

// Copies every chunk to its target and enters the operating system in
// 32-bit protected mode with the registers of state.  Call only after boot
// services have ended; on success it does not return.
LUMO_EXPORT lumo_err_t lumo_relocator32_boot(struct lumo_relocator *rel,
                                             struct lumo_relocator32_state state,
                                             int avoid_efi_boot_services);

// The relocation code: every chunk copied to its target in an order that
// keeps uncopied buffers intact, then a jump to entry with eax = entry.
// *code_size may be none.
LUMO_EXPORT lumo_err_t lumo_relocator_prepare_relocs(struct lumo_relocator *rel,
                                                     lumo_phys_addr_t entry, void **code,
                                                     lumo_size_t *code_size);

// Code builders: each writes its piece (forward, backward or jumper size
// bytes) at at.
LUMO_EXPORT extern lumo_size_t lumo_relocator_forward_size;
LUMO_EXPORT extern lumo_size_t lumo_relocator_backward_size;
LUMO_EXPORT extern const lumo_size_t lumo_relocator_jumper_size;
LUMO_EXPORT extern const lumo_size_t lumo_relocator_align;
LUMO_EXPORT void lumo_cpu_relocator_init(void);
LUMO_EXPORT void lumo_cpu_relocator_forward(void *at, lumo_phys_addr_t dest,
                                            lumo_phys_addr_t src, lumo_size_t size);
LUMO_EXPORT void lumo_cpu_relocator_backward(void *at, lumo_phys_addr_t dest,
                                             lumo_phys_addr_t src, lumo_size_t size);
LUMO_EXPORT void lumo_cpu_relocator_jumper(void *at, lumo_phys_addr_t addr);

// Checks every free ring of the heap; a broken one is fatal.
LUMO_EXPORT void lumo_mm_check_real(const char *file, int line);

LUMO_END_DECLS

#endif
