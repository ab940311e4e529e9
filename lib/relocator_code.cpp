// The pieces of the relocation code: 32-bit x86 machine code templates
// whose immediates are filled in.  They run with boot services gone, from
// wherever the code was placed, and touch no memory but the bytes they
// copy: no stack, no data of their own.  Both copiers move whole dwords and
// the 0-3 bytes left over, in the direction that is safe when source and
// destination overlap.
#include <lumo/misc.h>
#include <lumo/writer.h>

#include "relocator_internal.h"

namespace {

// Copying upward, for a destination below the source.
constexpr uint8_t forward_template[] = {
    0xbf, 0,    0, 0, 0, // movl $dest, %edi
    0xbe, 0,    0, 0, 0, // movl $src, %esi
    0xb9, 0,    0, 0, 0, // movl $(size / 4), %ecx
    0xfc,                // cld
    0xf3, 0xa5,          // rep movsl
    0xb1, 0,             // movb $(size % 4), %cl; ecx is 0 after rep
    0xf3, 0xa4,          // rep movsb
};
constexpr unsigned forward_dest = 1, forward_src = 6, forward_dwords = 11,
                   forward_bytes = 19;

// Copying downward, for a destination above the source: the last 0-3
// bytes first, then the dwords below them.
constexpr uint8_t backward_template[] = {
    0xbf, 0,    0,    0, 0, // movl $(dest + size - 1), %edi
    0xbe, 0,    0,    0, 0, // movl $(src + size - 1), %esi
    0xb9, 0,    0,    0, 0, // movl $(size % 4), %ecx
    0xfd,                   // std
    0xf3, 0xa4,             // rep movsb
    0x83, 0xef, 0x03,       // subl $3, %edi: to the start of the last dword
    0x83, 0xee, 0x03,       // subl $3, %esi
    0xb9, 0,    0,    0, 0, // movl $(size / 4), %ecx
    0xf3, 0xa5,             // rep movsl
    0xfc,                   // cld
};
constexpr unsigned backward_dest = 1, backward_src = 6, backward_bytes = 11,
                   backward_dwords = 25;

constexpr uint8_t jumper_template[] = {
    0xb8, 0,    0, 0, 0, // movl $address, %eax
    0xff, 0xe0,          // jmp *%eax
};
constexpr unsigned jumper_address = 1;

static_assert(sizeof(forward_template) == 22);
static_assert(sizeof(backward_template) == 32);
static_assert(sizeof(jumper_template) == 7);

} // namespace

lumo_size_t lumo_relocator_forward_size;
lumo_size_t lumo_relocator_backward_size;
const lumo_size_t lumo_relocator_jumper_size = sizeof(jumper_template);
const lumo_size_t lumo_relocator_align = 1;

void lumo_cpu_relocator_init(void) {
  lumo_relocator_forward_size = sizeof(forward_template);
  lumo_relocator_backward_size = sizeof(backward_template);
}

void lumo_cpu_relocator_forward(void *at, lumo_phys_addr_t dest, lumo_phys_addr_t src,
                                lumo_size_t size) {
  lumo_memmove(at, forward_template, sizeof(forward_template));
  lumo::writer code(at, sizeof(forward_template));
  code.at(forward_dest).put_u32le(dest);
  code.at(forward_src).put_u32le(src);
  code.at(forward_dwords).put_u32le(size / 4);
  code.at(forward_bytes).put_u8(uint8_t(size % 4));
}

void lumo_cpu_relocator_backward(void *at, lumo_phys_addr_t dest, lumo_phys_addr_t src,
                                 lumo_size_t size) {
  lumo_memmove(at, backward_template, sizeof(backward_template));
  lumo::writer code(at, sizeof(backward_template));
  code.at(backward_dest).put_u32le(dest + size - 1);
  code.at(backward_src).put_u32le(src + size - 1);
  code.at(backward_bytes).put_u32le(size % 4);
  code.at(backward_dwords).put_u32le(size / 4);
}

void lumo_cpu_relocator_jumper(void *at, lumo_phys_addr_t address) {
  lumo_memmove(at, jumper_template, sizeof(jumper_template));
  lumo::writer(at, sizeof(jumper_template)).at(jumper_address).put_u32le(address);
}
