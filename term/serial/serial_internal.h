// Shared between the files of the serial plug-in.
#ifndef LUMO_TERM_SERIAL_INTERNAL_H
#define LUMO_TERM_SERIAL_INTERNAL_H 1

#include <lumo/serial.h>
#include <lumo/ttyseq.h>

LUMO_BEGIN_DECLS

// Registered ports, newest first.
extern struct lumo_serial_port *lumo_serial_ports;

// 9600 8N1 with the standard clock and RTS/CTS on.
extern const struct lumo_serial_config lumo_serial_default_config;

// The terminals named "serial", which follow the UART configured last.
extern struct lumo_term_output lumo_serial_term_output;
extern struct lumo_term_input lumo_serial_term_input;
extern struct lumo_ttyseq_output_state lumo_serial_output_state;
extern struct lumo_ttyseq_input_state lumo_serial_input_state;

// The checks of a configuration both drivers make, in this order: parity,
// stop bits (1.5 only with one_and_a_half) and word length; a
// configuration that passes is stored, to be applied at the next use.
lumo_err_t lumo_serial_take_config(struct lumo_serial_port *port,
                                   const struct lumo_serial_config *config,
                                   int one_and_a_half);

// Whether port is one of the four static records of the standard UARTs.
int lumo_ns8250_is_standard(const struct lumo_serial_port *port);

// The UART that a name "port" followed by a hexadecimal address stands
// for, registered on first use; none for other names, or when no UART
// answers at the address.
struct lumo_serial_port *lumo_ns8250_port_by_name(const char *name);

// Registers the "serial" terminals when they are not yet and points them
// at port.
void lumo_serial_attach_terminals(struct lumo_serial_port *port);

// Ends every port and the "serial" terminals (plug-in end).
void lumo_serial_fini_ports(void);

void lumo_serial_register_command(void);
void lumo_serial_unregister_command(void);

LUMO_END_DECLS

#endif
