// The port list of the serial plug-in and the terminals made for each
// port: an input and an output terminal of the escape-sequence layer named
// "serial_" plus the port name.
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/serial.h>
#include <lumo/term.h>
#include <lumo/ttyseq.h>

#include "serial_internal.h"

// Keeps the list of ports and connects each port's driver to the escape-sequence layer. Output
// runs from a terminal through lumo_ttyseq_putchar to put_byte, which finds the port in the
// state's owner field and calls the driver's put; input comes back through read_byte and the
// driver's fetch. Registering a port builds its own pair of terminals, while the shared "serial"
// pair is registered on first attach and then just changes owner. Teardown must unregister
// terminals before their memory is freed.
struct lumo_serial_port *lumo_serial_ports;

// The zero base clock makes divisor_of fall back to 115200, which gives this speed the divisor 12.
const struct lumo_serial_config lumo_serial_default_config = {
    9600, 8, LUMO_SERIAL_PARITY_NONE, LUMO_SERIAL_STOP_BITS_1, 0, 1};

namespace {

// The result is null for the "serial" terminal while no port is attached, so callers must check
// it.
lumo_serial_port *port_of_output(lumo_term_output *term) {
  return static_cast<lumo_serial_port *>(
      static_cast<lumo_ttyseq_output_state *>(term->data)->owner);
}

lumo_serial_port *port_of_input(lumo_term_input *term) {
  return static_cast<lumo_serial_port *>(
      static_cast<lumo_ttyseq_input_state *>(term->data)->owner);
}

// With no port attached the byte is dropped.
void put_byte(lumo_term_output *term, uint8_t c) {
  lumo_serial_port *port = port_of_output(term);
  if (port)
    port->driver->put(port, c);
}

// Without a port the answer is -1, the same as a driver's fetch gives when no byte is waiting.
int read_byte(lumo_term_input *term) {
  lumo_serial_port *port = port_of_input(term);
  return port ? port->driver->fetch(port) : -1;
}

// Guards against a second registration: pushing the same terminal twice onto the escape-sequence
// list would make its next link point at itself.
constinit bool serial_terms_registered = false;

// Both terminals share one name string, so it is freed once, through term_in. The output state's
// escape strings are not freed here: lumo_ttyseq_output_unregister must have released them before.
void free_terminals(lumo_serial_port *port) {
  if (port->term_out) {
    lumo_free(port->term_out->data);
    lumo_free(port->term_out);
  }
  if (port->term_in) {
    lumo_free(const_cast<char *>(port->term_in->name));
    lumo_free(port->term_in->data);
    lumo_free(port->term_in);
  }
  port->term_in = nullptr;
  port->term_out = nullptr;
}

// A port's states start from these, not from the live states of the
// "serial" terminals, whose escape strings and links are theirs alone.
constexpr lumo_ttyseq_output_state output_template = {
    .next = nullptr,
    .name = nullptr,
    .gotoxy = nullptr,
    .cls = nullptr,
    .reverse_video_on = nullptr,
    .reverse_video_off = nullptr,
    .cursor_on = nullptr,
    .cursor_off = nullptr,
    .setcolor = nullptr,
    .size = {80, 24},
    .pos = {0, 0},
    .put = put_byte,
    .owner = nullptr,
};
constexpr lumo_ttyseq_input_state input_template = {
    .input_buf = {},
    .npending = 0,
    .readkey = read_byte,
    .owner = nullptr,
};

} // namespace

struct lumo_ttyseq_output_state lumo_serial_output_state = output_template;
struct lumo_ttyseq_input_state lumo_serial_input_state = input_template;

struct lumo_term_output lumo_serial_term_output = {
    .next = nullptr,
    .prev = nullptr,
    .name = "serial",
    .init = lumo_ttyseq_output_init,
    .fini = nullptr,
    .putchar = lumo_ttyseq_putchar,
    .getcharwidth = nullptr,
    .getwh = lumo_ttyseq_getwh,
    .getxy = lumo_ttyseq_getxy,
    .gotoxy = lumo_ttyseq_gotoxy,
    .cls = lumo_ttyseq_cls,
    .setcolorstate = lumo_ttyseq_setcolorstate,
    .setcursor = lumo_ttyseq_setcursor,
    .refresh = nullptr,
    .fullscreen = nullptr,
    .flags = LUMO_TERM_CODE_TYPE_ASCII,
    .data = &lumo_serial_output_state,
};

struct lumo_term_input lumo_serial_term_input = {
    .next = nullptr,
    .prev = nullptr,
    .name = "serial",
    .init = lumo_ttyseq_input_init,
    .fini = nullptr,
    .getkey = lumo_ttyseq_getkey,
    .getkeystatus = nullptr,
    .data = &lumo_serial_input_state,
};

// Needs port->name and port->driver filled in. All memory is obtained before anything is linked,
// so running out leaves the port off the list and without terminals; the result is LUMO_ERR_NONE
// in that case too. The port record stays the caller's.
lumo_err_t lumo_serial_register(lumo_serial_port *port) {
  auto *in = static_cast<lumo_term_input *>(lumo_malloc(sizeof(lumo_term_input)));
  auto *in_state = static_cast<lumo_ttyseq_input_state *>(
      lumo_malloc(sizeof(lumo_ttyseq_input_state)));
  auto *out = static_cast<lumo_term_output *>(lumo_zalloc(sizeof(lumo_term_output)));
  auto *out_state = static_cast<lumo_ttyseq_output_state *>(
      lumo_malloc(sizeof(lumo_ttyseq_output_state)));
  char *name = lumo_xasprintf("serial_%s", port->name);
  if (!in || !in_state || !out || !out_state || !name) {
    lumo_free(in);
    lumo_free(in_state);
    lumo_free(out);
    lumo_free(out_state);
    lumo_free(name);
    lumo_errno = LUMO_ERR_NONE;
    return LUMO_ERR_NONE;
  }
  *in = lumo_serial_term_input;
  *in_state = input_template;
  in->data = in_state;
  in->name = name;
  *out = lumo_serial_term_output;
  *out_state = output_template;
  out->data = out_state;
  out->name = name;
  // The records were copied from the live "serial" ones: not their links
  // nor an encoding the ttyseq command gave them.
  in->next = nullptr;
  in->prev = nullptr;
  out->next = nullptr;
  out->prev = nullptr;
  out->flags = LUMO_TERM_CODE_TYPE_ASCII;

  // The port is listed and the owners are set before the terminals become known by name, so that
  // put_byte and read_byte find the port from the first use.
  lumo_list_push_item(&lumo_serial_ports, port);
  in_state->owner = port;
  out_state->owner = port;
  port->term_in = in;
  port->term_out = out;

  // Gives this terminal its own copies of the vt100 strings, so a later change of type on it does
  // not touch other terminals.
  lumo_ttyseq_output_register(out, "vt100");
  lumo_term_register_input(name, in);
  lumo_term_register_output(name, out);
  return LUMO_ERR_NONE;
}

// The driver's fini runs first, while the port is still complete. The terminals then leave the
// lists that refer to them, and only after that is their memory freed. The port record and its
// name are left to the caller.
void lumo_serial_unregister(lumo_serial_port *port) {
  if (port->driver->fini)
    port->driver->fini(port);
  if (port->term_in)
    lumo_term_unregister_input(port->term_in);
  if (port->term_out) {
    lumo_term_unregister_output(port->term_out);
    // The escape-sequence layer outlives this plug-in: it must not keep
    // the terminal on its list.
    if (lumo_ttyseq_output_unregister(port->term_out))
      lumo_errno = LUMO_ERR_NONE;
  }
  free_terminals(port);
  lumo_list_remove_item(port);
}

void lumo_serial_unregister_driver(const lumo_serial_driver *driver) {
  lumo_serial_port *port = lumo_serial_ports;
  while (port) {
    // The link is read beforehand because unregistering takes the port off the list.
    lumo_serial_port *next = port->next;
    if (port->driver == driver)
      lumo_serial_unregister(port);
    port = next;
  }
}

lumo_serial_port *lumo_serial_find(const char *name) {
  return lumo_named_list_find_item(lumo_serial_ports, name);
}

lumo_err_t lumo_serial_take_config(lumo_serial_port *port,
                                   const lumo_serial_config *config, int one_and_a_half) {
  if (config->parity < 0 || config->parity > LUMO_SERIAL_PARITY_EVEN)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "unsupported serial port parity");
  // With one_and_a_half set, the whole range from 0 to LUMO_SERIAL_STOP_BITS_2 is accepted;
  // otherwise just the two whole values are.
  bool stop_bits_ok = one_and_a_half ? config->stop_bits >= 0 &&
                                           config->stop_bits <= LUMO_SERIAL_STOP_BITS_2
                                     : config->stop_bits == LUMO_SERIAL_STOP_BITS_1 ||
                                           config->stop_bits == LUMO_SERIAL_STOP_BITS_2;
  if (!stop_bits_ok)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "unsupported serial port stop bits number");
  if (config->word_len < 5 || config->word_len > 8)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "unsupported serial port word length");
  // The copy comes after all the checks, so a refused configuration leaves the port working with
  // its former settings. Clearing configured makes the UART driver run hw_setup at the next fetch
  // or put.
  port->config = *config;
  port->configured = 0;
  return LUMO_ERR_NONE;
}

void lumo_serial_attach_terminals(lumo_serial_port *port) {
  if (!serial_terms_registered) {
    lumo_ttyseq_output_register(&lumo_serial_term_output, "vt100");
    lumo_term_register_input("serial", &lumo_serial_term_input);
    lumo_term_register_output("serial", &lumo_serial_term_output);
    serial_terms_registered = true;
  }
  // Both directions move together, and the port attached before keeps its own "serial_" terminals.
  lumo_serial_output_state.owner = port;
  lumo_serial_input_state.owner = port;
}

void lumo_serial_fini_ports(void) {
  // Unregistering removes the head, so the loop ends when the list is empty. It covers ports of
  // every driver.
  while (lumo_serial_ports) {
    lumo_serial_port *port = lumo_serial_ports;
    lumo_serial_unregister(port);
    // The standard UARTs' records and names are static arrays and must not reach lumo_free; other
    // ports have both on the heap.
    if (!lumo_ns8250_is_standard(port)) {
      lumo_free(port->name);
      lumo_free(port);
    }
  }
  if (serial_terms_registered) {
    lumo_term_unregister_input(&lumo_serial_term_input);
    lumo_term_unregister_output(&lumo_serial_term_output);
    if (lumo_ttyseq_output_unregister(&lumo_serial_term_output))
      lumo_errno = LUMO_ERR_NONE;
    serial_terms_registered = false;
  }
  // With no owner, the shared states no longer point at port records that were just freed.
  lumo_serial_output_state.owner = nullptr;
  lumo_serial_input_state.owner = nullptr;
}

LUMO_MOD_INIT(serial) {
  lumo_serial_register_command();
  lumo_ns8250_init();
  lumo_efiserial_init();
}

LUMO_MOD_FINI(serial) {
  lumo_serial_fini_ports();
  lumo_serial_unregister_command();
}
