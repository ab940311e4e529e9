// 16550-compatible UARTs driven through x86 I/O ports: the four standard
// units and any other address the user names.  The hardware is programmed
// lazily, by the first byte in or out after a configure.
#include <lumo/cpu/io.h>
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/serial.h>
#include <lumo/time.h>

#include "serial_internal.h"

namespace {

// Drives UARTs by polling their registers. A configure call checks the speed and stores the
// settings; the first fetch or put then runs hw_setup, which works out the divisor again from the
// stored settings and writes the registers. The standard units live in static records and are
// probed by lumo_ns8250_init, which notes the silent ones in absent_mask; further addresses get
// heap records through lumo_serial_ns8250_add_port. Both kinds go through lumo_serial_register,
// which makes their terminals.
enum : uint16_t {
  reg_data = 0,
  reg_ier = 1,
  reg_fcr = 2,
  reg_lcr = 3,
  reg_mcr = 4,
  reg_lsr = 5,
  reg_scratch = 7,
};

constexpr uint8_t lcr_dlab = 0x80;
constexpr uint8_t lsr_data_ready = 0x01;
constexpr uint8_t lsr_thr_empty = 0x20;
constexpr uint32_t standard_base = 115200;
constexpr uint64_t drain_ms = 1000;

constexpr uint16_t standard_ports[4] = {0x3f8, 0x2f8, 0x3e8, 0x2e8};

constinit lumo_serial_port standard_records[4] = {};
constinit char standard_names[4][20] = {};
// Bit n is set when unit n did not answer the probe in lumo_ns8250_init; later lookups refuse such
// a unit without probing again.
constinit unsigned absent_mask = 0;

// The divisor for config, or 0 when the speed cannot be reached closely
// enough with the UART's clock.
uint32_t divisor_of(const lumo_serial_config *config) {
  uint64_t base = config->base_clock ? config->base_clock >> 4 : standard_base;
  uint64_t speed = config->speed;
  if (speed == 0)
    return 0;
  // Adding half the speed rounds to the nearest divisor: 9600 gives (115200 + 4800) / 9600 = 12.
  // For 100000 the divisor is 1, which really yields 115200; that is 15200 off where 3334 is
  // allowed, so the speed is refused.
  uint64_t divisor = lumo_divmod64(base + speed / 2, speed, nullptr);
  if (divisor < 1 || divisor > 0xffff)
    return 0;
  uint64_t reached = lumo_divmod64(base, divisor, nullptr);
  uint64_t allowed = speed / 30 + 1;
  uint64_t off = reached > speed ? reached - speed : speed - reached;
  return off > allowed ? 0 : static_cast<uint32_t>(divisor);
}

lumo_err_t configure(lumo_serial_port *port, const lumo_serial_config *config) {
  if (!divisor_of(config))
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "unsupported serial port speed");
  return lumo_serial_take_config(port, config, 0);
}

void hw_setup(lumo_serial_port *port) {
  const uint16_t base = port->port;
  const uint32_t divisor = divisor_of(&port->config);
  static constexpr uint8_t parity_bits[3] = {0x00, 0x08, 0x18};
  port->broken = 0;
  lumo_outb(0, base + reg_ier);
  // While DLAB is set, reg_data and reg_ier address the low and high divisor bytes. Writing lcr
  // below clears it, so that reg_data carries characters again.
  lumo_outb(lcr_dlab, base + reg_lcr);
  lumo_outb(uint8_t(divisor & 0xff), base + reg_data);
  lumo_outb(uint8_t(divisor >> 8), base + reg_ier);
  // The checks in lumo_serial_take_config keep parity inside the table and word_len - 5 between 0
  // and 3. Eight data bits, no parity and one stop bit make 0x03.
  const uint8_t lcr =
      uint8_t(parity_bits[port->config.parity] |
              (port->config.stop_bits == LUMO_SERIAL_STOP_BITS_2 ? 0x04 : 0x00) |
              (port->config.word_len - 5));
  lumo_outb(lcr, base + reg_lcr);
  lumo_outb(port->config.rtscts ? 0x07 : 0xc7, base + reg_fcr);
  lumo_outb(port->config.rtscts ? 0x03 : 0x0b, base + reg_mcr);

  const uint64_t start = lumo_get_time_ms();
  // Throws away input that arrived before the setup. The time limit ends the loop on a port whose
  // ready bit never drops.
  while (lumo_inb(base + reg_lsr) & lsr_data_ready) {
    if (lumo_get_time_ms() - start >= drain_ms) {
      port->broken = 1;
      break;
    }
    lumo_inb(base + reg_data);
  }
  port->configured = 1;
}

int fetch(lumo_serial_port *port) {
  if (!port->configured)
    hw_setup(port);
  if (lumo_inb(port->port + reg_lsr) & lsr_data_ready)
    return lumo_inb(port->port + reg_data);
  return -1;
}

void put(lumo_serial_port *port, int c) {
  if (!port->configured)
    hw_setup(port);
  // A byte that times out is dropped and raises broken; a byte sent lowers it. A dead line thus
  // costs 200 ms per byte at first, 50 ms at counts 2 to 5, and almost nothing from 6 on.
  const uint64_t timeout = port->broken < 2 ? 200 : (port->broken <= 5 ? 50 : 0);
  const uint64_t start = lumo_get_time_ms();
  do {
    if (lumo_inb(port->port + reg_lsr) & lsr_thr_empty) {
      if (port->broken > 0)
        port->broken--;
      lumo_outb(uint8_t(c), port->port + reg_data);
      return;
    }
  } while (lumo_get_time_ms() - start <= timeout);
  port->broken++;
}

// Two complementary patterns must read back from the scratch register, since a bus that returns
// one fixed value could match only one of them.
bool present(uint16_t base) {
  lumo_outb(0x5a, base + reg_scratch);
  if (lumo_inb(base + reg_scratch) != 0x5a)
    return false;
  lumo_outb(0xa5, base + reg_scratch);
  return lumo_inb(base + reg_scratch) == 0xa5;
}

void apply_default(lumo_serial_port *port) {
  if (port->driver->configure(port, &lumo_serial_default_config))
    lumo_print_error();
}

} // namespace

const struct lumo_serial_driver lumo_ns8250_driver = {
    .configure = configure,
    .fetch = fetch,
    .put = put,
    .fini = nullptr,
};

int lumo_ns8250_is_standard(const lumo_serial_port *port) {
  return port >= &standard_records[0] && port < &standard_records[4];
}

void lumo_ns8250_init(void) {
  for (unsigned unit = 0; unit < 4; unit++) {
    if (!present(standard_ports[unit])) {
      absent_mask |= 1U << unit;
      continue;
    }
    absent_mask &= ~(1U << unit);
    lumo_serial_port *port = &standard_records[unit];
    *port = {};
    lumo_snprintf(standard_names[unit], sizeof standard_names[unit], "com%d", int(unit));
    port->name = standard_names[unit];
    port->driver = &lumo_ns8250_driver;
    port->port = standard_ports[unit];
    apply_default(port);
    lumo_serial_register(port);
  }
}

uint16_t lumo_ns8250_hw_get_port(unsigned int unit) {
  if (unit >= 4 || (absent_mask & (1U << unit)))
    return 0;
  return standard_ports[unit];
}

lumo_serial_port *lumo_ns8250_port_by_name(const char *name) {
  if (lumo_strncmp(name, "port", 4) != 0)
    return nullptr;
  char c = name[4];
  bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  if (!hex)
    return nullptr;
  unsigned long address = lumo_strtoul(name + 4, nullptr, 16);
  // A standard address leads to the unit's own record: "port3f8" yields com0 if that unit
  // answered.
  char *added = lumo_serial_ns8250_add_port(static_cast<uint16_t>(address & 0xffff));
  return added ? lumo_named_list_find_item(lumo_serial_ports, added) : nullptr;
}

char *lumo_serial_ns8250_add_port(uint16_t ioport) {
  for (unsigned unit = 0; unit < 4; unit++) {
    if (standard_ports[unit] != ioport)
      continue;
    if (absent_mask & (1U << unit))
      return nullptr;
    if (standard_records[unit].port == ioport)
      return standard_records[unit].name;
  }
  for (lumo_serial_port *p = lumo_serial_ports; p; p = p->next)
    if (p->driver == &lumo_ns8250_driver && p->port == ioport)
      return p->name;
  if (!present(ioport))
    return nullptr;
  // The record and its name belong to the port list once registered; lumo_serial_fini_ports frees
  // them.
  auto *port = static_cast<lumo_serial_port *>(lumo_zalloc(sizeof(lumo_serial_port)));
  char *name = lumo_xasprintf("port%lx", static_cast<unsigned long>(ioport));
  if (!port || !name) {
    lumo_free(port);
    lumo_free(name);
    return nullptr;
  }
  port->name = name;
  port->driver = &lumo_ns8250_driver;
  // Configuring stores the settings without register access, so it can come before the address is
  // filled in.
  apply_default(port);
  port->port = ioport;
  lumo_serial_register(port);
  return port->name;
}
