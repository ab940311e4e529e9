// Port I/O.  The target uses the in/out instructions; the host build
// gets a simulated port space from the fake firmware.
#ifndef LUMO_CPU_IO_H
#define LUMO_CPU_IO_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

uint8_t lumo_inb(uint16_t port);
uint16_t lumo_inw(uint16_t port);
uint32_t lumo_inl(uint16_t port);
void lumo_outb(uint8_t value, uint16_t port);
void lumo_outw(uint16_t value, uint16_t port);
void lumo_outl(uint32_t value, uint16_t port);

LUMO_END_DECLS

#endif
