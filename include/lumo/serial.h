// Serial lines as terminals: 16550-compatible UARTs by port I/O and the
// firmware's Serial I/O lines.
#ifndef LUMO_SERIAL_H
#define LUMO_SERIAL_H 1

#include <lumo/term.h>
#include <lumo/types.h>

#define LUMO_SERIAL_PARITY_NONE 0
#define LUMO_SERIAL_PARITY_ODD 1
#define LUMO_SERIAL_PARITY_EVEN 2

/* Codes, not counts: 0 is one stop bit, 1 is one and a half and 2 is two, so the value cannot be
   used as a number of bits. */
#define LUMO_SERIAL_STOP_BITS_1 0
#define LUMO_SERIAL_STOP_BITS_1_5 1
#define LUMO_SERIAL_STOP_BITS_2 2

LUMO_BEGIN_DECLS

struct efi_serial_io_interface;
struct lumo_serial_port;

struct lumo_serial_config {
  uint32_t speed;
  int word_len;
  int parity;
  int stop_bits;
  uint64_t base_clock; // Hz; 0: the standard clock
  int rtscts;
};

struct lumo_serial_driver {
  lumo_err_t (*configure)(struct lumo_serial_port *port,
                          const struct lumo_serial_config *config);
  int (*fetch)(struct lumo_serial_port *port); // 0..255, or -1
  void (*put)(struct lumo_serial_port *port, int c);
  void (*fini)(struct lumo_serial_port *port);
};

struct lumo_serial_port {
  struct lumo_serial_port *next;
  struct lumo_serial_port **prev;
  char *name;
  const struct lumo_serial_driver *driver;
  struct lumo_serial_config config;
  int configured;
  int broken;
  /* Nothing in the union says which member is in use; that follows from driver, so code that does
     not know the driver must not read either. port is for UARTs reached by port I/O, interface for
     the firmware's Serial I/O lines. */
  union {
    uint16_t port;
    struct efi_serial_io_interface *interface;
  };
  struct lumo_term_input *term_in;
  struct lumo_term_output *term_out;
};

LUMO_EXPORT extern const struct lumo_serial_driver lumo_ns8250_driver;
LUMO_EXPORT extern const struct lumo_serial_driver lumo_efiserial_driver;

LUMO_EXPORT lumo_err_t lumo_serial_register(struct lumo_serial_port *port);
LUMO_EXPORT void lumo_serial_unregister(struct lumo_serial_port *port);
LUMO_EXPORT void lumo_serial_unregister_driver(const struct lumo_serial_driver *driver);
// The registered port of that name; the names of I/O port addresses
// ("port3f8") belong to the UART driver.
LUMO_EXPORT struct lumo_serial_port *lumo_serial_find(const char *name);

LUMO_EXPORT void lumo_ns8250_init(void);
LUMO_EXPORT uint16_t lumo_ns8250_hw_get_port(unsigned int unit);
LUMO_EXPORT char *lumo_serial_ns8250_add_port(uint16_t ioport);
LUMO_EXPORT void lumo_efiserial_init(void);

LUMO_END_DECLS

#endif
