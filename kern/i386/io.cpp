// Port I/O with the in and out instructions.
#include <lumo/cpu/io.h>

uint8_t lumo_inb(uint16_t port) {
  uint8_t value;
  // "Nd" lets the port be an immediate from 0 to 255 or else sit in DX; volatile keeps the read
  // even if its value is unused.
  asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
  return value;
}

uint16_t lumo_inw(uint16_t port) {
  uint16_t value;
  asm volatile("inw %w1, %w0" : "=a"(value) : "Nd"(port));
  return value;
}

uint32_t lumo_inl(uint16_t port) {
  uint32_t value;
  asm volatile("inl %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

// The value comes first and the port second, here and in the two wider writes.
void lumo_outb(uint8_t value, uint16_t port) {
  asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

void lumo_outw(uint16_t value, uint16_t port) {
  asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port));
}

void lumo_outl(uint32_t value, uint16_t port) {
  asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port));
}
