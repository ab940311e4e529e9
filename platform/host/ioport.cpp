// The simulated port space of the host build: PIT channel 2 with its gate
// at port 0x61, the ACPI PM timer, and PCI configuration mechanism 1.  Time
// is counted in port reads (see fake_firmware.h).
#include "fake_serial.h"
#include "internal.h"

#include <lumo/cpu/io.h>

#include <array>

namespace fake {
namespace {

constexpr uint16_t pit_channel2_port = 0x42;
constexpr uint16_t pit_control_port = 0x43;
constexpr uint16_t system_control_port = 0x61;
constexpr uint16_t pci_address_port = 0xcf8;
constexpr uint16_t pci_data_port = 0xcfc;
constexpr uint8_t gate_bit = 0x01;
constexpr uint8_t output_bit = 0x20;
constexpr uint32_t pm_timer_mask = 0xffffff;
constexpr uint32_t pci_enable = 0x80000000U;

// One simulated machine. It holds its own copy of the configuration, which the PCI lookups search,
// and logs accesses next to the device state.
struct ports {
  lumo_host_firmware_config config;
  uint8_t system_control = 0;
  // PIT channel 2: the count being loaded, low byte first.
  bool expect_high = false;
  uint16_t reload = 0;
  // Reads of port 0x61 left until the output rises; it only falls while the gate bit is set.
  uint32_t remaining = 0;
  bool counting = false;
  bool output = true;
  uint32_t pm_timer = 0;
  uint32_t pci_address = 0;
  std::vector<lumo_host_port_write> writes;
  std::array<uint64_t, 0x10000> reads = {};
};

ports *the_ports;

// Creates the state on demand, so the port functions and the query functions work before
// reset_ports has run.
ports &p() {
  if (!the_ports) {
    // Port I/O before any firmware reset sees a machine with nothing on it.
    the_ports = new ports;
    the_ports->config.pit = false;
    the_ports->config.pm_timer_port = 0;
  }
  return *the_ports;
}

lumo_host_pci_function *pci_function() {
  ports &ps = p();
  if (!(ps.pci_address & pci_enable))
    return nullptr;
  // The cast drops the enable bit and keeps bits 16 to 23. Address 0x80001900 selects bus 0,
  // device 3 (0x1900 >> 11), function 1.
  const uint8_t bus = uint8_t(ps.pci_address >> 16);
  const uint8_t device = (ps.pci_address >> 11) & 0x1f;
  const uint8_t function = (ps.pci_address >> 8) & 7;
  for (lumo_host_pci_function &f : ps.config.pci)
    if (f.bus == bus && f.device == device && f.function == function)
      return &f;
  return nullptr;
}

uint32_t read_port(uint16_t port, unsigned width) {
  ports &ps = p();
  ps.reads[port]++;
  // The UART model gets byte accesses first. The read has been counted by then, whoever answers
  // it.
  if (uint8_t byte; width == 1 && lumo_host_uart_read(port, &byte))
    return byte;
  // Value of a port nobody answers: 0xff, 0xffff or 0xffffffff. Width 4 is separate because
  // shifting a 32-bit 1 by 32 is undefined.
  const uint32_t ones = width == 4 ? 0xffffffffU : (1U << (8 * width)) - 1;
  if (port == system_control_port && ps.config.pit) {
    // A load of 3 with the gate set reads low twice; the third read brings remaining to 0 and
    // already returns the output bit. With the gate clear the count is held, not lost.
    if (ps.counting && (ps.system_control & gate_bit) && ps.remaining &&
        --ps.remaining == 0)
      ps.output = true;
    return (ps.system_control & 0x0f) | (ps.output ? output_bit : 0);
  }
  if (ps.config.pm_timer_port && port == ps.config.pm_timer_port) {
    // The value is returned before the counter advances, so the first read gives pm_timer_start.
    // Only 24 bits are visible: after 0xffffff the count goes on from 0.
    const uint32_t value = ps.pm_timer & pm_timer_mask;
    ps.pm_timer += ps.config.pm_ticks_per_read;
    return value & ones;
  }
  if (port == pci_address_port && width == 4)
    return ps.pci_address;
  // The whole access must lie within 0xcfc to 0xcff, so with the register bits limited to 0xfc the
  // highest config index is 255.
  if (port >= pci_data_port && port + width <= pci_data_port + 4u) {
    lumo_host_pci_function *f = pci_function();
    if (!f)
      return ones;
    // The port's offset picks the byte within the dword: register 0x08 read through port 0xcfe
    // reaches config byte 0x0a.
    const unsigned reg = (ps.pci_address & 0xfc) + (port - pci_data_port);
    uint32_t value = 0;
    for (unsigned i = 0; i < width; i++)
      value |= uint32_t(f->config[reg + i]) << (8 * i);
    return value;
  }
  return ones;
}

void write_port(uint16_t port, unsigned width, uint32_t value) {
  ports &ps = p();
  // Logged before any device sees it, so writes that are then ignored or taken by the UART appear
  // too.
  ps.writes.push_back({port, uint8_t(width), value});
  if (width == 1 && lumo_host_uart_write(port, uint8_t(value)))
    return;
  if (!ps.config.pit && (port == system_control_port || port == pit_control_port ||
                         port == pit_channel2_port))
    return;
  if (port == system_control_port) {
    // Only the low four bits are stored; the output bit in a read comes from the counter instead.
    ps.system_control = uint8_t(value & 0x0f);
  } else if (port == pit_control_port) {
    // Only channel 2 with low/high access is modelled; mode 0 drives the
    // output low until the count has run down.
    if ((value & 0xc0) == 0x80) {
      ps.expect_high = false;
      ps.counting = false;
      ps.output = false;
    }
  } else if (port == pit_channel2_port) {
    // Low and high byte arrive through the same port: 0x34 then 0x12 loads 0x1234. Counting starts
    // only with the second byte.
    if (!ps.expect_high) {
      ps.reload = uint16_t((ps.reload & 0xff00) | (value & 0xff));
      ps.expect_high = true;
    } else {
      ps.reload = uint16_t((ps.reload & 0x00ff) | (value & 0xff) << 8);
      ps.expect_high = false;
      // A count of 0 stands for the full 65536, as on the real chip.
      ps.remaining = ps.reload ? ps.reload : 0x10000;
      ps.counting = true;
      ps.output = false;
    }
  } else if (port == pci_address_port && width == 4) {
    // The low two bits are cleared, since the byte within the dword is chosen by the data port.
    ps.pci_address = value & ~3U;
  } else if (port >= pci_data_port && port + width <= pci_data_port + 4u) {
    lumo_host_pci_function *f = pci_function();
    if (!f)
      return;
    const unsigned reg = (ps.pci_address & 0xfc) + (port - pci_data_port);
    for (unsigned i = 0; i < width; i++)
      f->config[reg + i] = uint8_t(value >> (8 * i));
  }
}

} // namespace

// Starts over with empty logs and counters. The old object is deleted, so references returned by
// lumo_host_port_writes() do not outlive a reset.
void reset_ports(const lumo_host_firmware_config &config) {
  delete the_ports;
  the_ports = new ports;
  the_ports->config = config;
  the_ports->pm_timer = config.pm_timer_start;
}

} // namespace fake

using namespace fake;

uint8_t lumo_inb(uint16_t port) { return uint8_t(read_port(port, 1)); }
uint16_t lumo_inw(uint16_t port) { return uint16_t(read_port(port, 2)); }
uint32_t lumo_inl(uint16_t port) { return read_port(port, 4); }
void lumo_outb(uint8_t value, uint16_t port) { write_port(port, 1, value); }
void lumo_outw(uint16_t value, uint16_t port) { write_port(port, 2, value); }
void lumo_outl(uint32_t value, uint16_t port) { write_port(port, 4, value); }

const std::vector<lumo_host_port_write> &lumo_host_port_writes() { return p().writes; }

uint64_t lumo_host_port_reads(uint16_t port) { return p().reads[port]; }

// Looks the function up directly, independent of the address register and its enable bit; null
// when no such function is configured.
uint8_t *lumo_host_pci_config(uint8_t bus, uint8_t device, uint8_t function) {
  for (lumo_host_pci_function &f : p().config.pci)
    if (f.bus == bus && f.device == device && f.function == function)
      return f.config;
  return nullptr;
}
