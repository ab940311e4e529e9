// The serial command: picks a port by unit, address or name, applies
// speed and framing options and attaches the "serial" terminals to it.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/optcall.h>
#include <lumo/serial.h>

#include "serial_internal.h"

namespace {

// Turns the command line into a port name and a changed configuration. cmd_serial finds or creates
// the port, lets apply_options edit a copy of its settings, and passes the copy to the driver's
// configure, which makes the final checks. A failure at any of these steps returns before the
// "serial" terminals are moved to the port.
enum {
  OPTION_UNIT,
  OPTION_PORT,
  OPTION_SPEED,
  OPTION_WORD,
  OPTION_PARITY,
  OPTION_STOP,
  OPTION_BASE_CLOCK,
  OPTION_RTSCTS,
};

// The parsed options are read as state[OPTION_...], so the entries must stay in the order of the
// enumerators above. The empty entry ends the table.
constexpr lumo_arg_option options[] = {
    {"unit", 'u', 0, "Set the serial unit.", nullptr, LUMO_ARG_TYPE_INT},
    {"port", 'p', 0, "Set the serial port address.", nullptr, LUMO_ARG_TYPE_STRING},
    {"speed", 's', 0, "Set the serial port speed.", nullptr, LUMO_ARG_TYPE_INT},
    {"word", 'w', 0, "Set the serial port word length.", nullptr, LUMO_ARG_TYPE_INT},
    {"parity", 'r', 0, "Set the serial port parity.", nullptr, LUMO_ARG_TYPE_STRING},
    {"stop", 't', 0, "Set the serial port stop bits.", nullptr, LUMO_ARG_TYPE_STRING},
    {"base-clock", 'b', 0, "Set the base frequency.", nullptr, LUMO_ARG_TYPE_STRING},
    {"rtscts", 'f', 0, "Enable/disable RTS/CTS.", "on|off", LUMO_ARG_TYPE_STRING},
    {},
};

constinit lumo_optcall_t cmd = nullptr;

struct choice {
  const char *word;
  int value;
};

constexpr choice parities[] = {{"no", LUMO_SERIAL_PARITY_NONE},
                               {"odd", LUMO_SERIAL_PARITY_ODD},
                               {"even", LUMO_SERIAL_PARITY_EVEN}};
constexpr choice flow_controls[] = {{"on", 1}, {"off", 0}};
constexpr choice stop_bits[] = {{"1", LUMO_SERIAL_STOP_BITS_1},
                                {"2", LUMO_SERIAL_STOP_BITS_2},
                                {"1.5", LUMO_SERIAL_STOP_BITS_1_5}};

// The value of the option's word among the choices; an unknown word is
// refused with the message.
template <size_t N>
lumo_err_t choose(const lumo_arg_list &option, const choice (&choices)[N],
                  const char *message, int *out) {
  // The match is exact, and *out keeps its value when no word fits.
  for (const choice &c : choices)
    if (lumo_strcmp(option.arg, c.word) == 0) {
      *out = c.value;
      return LUMO_ERR_NONE;
    }
  return lumo_error(LUMO_ERR_BAD_ARGUMENT, "%s", message);
}

// Options that were not given leave their fields as they were, so a command that sets just the
// speed keeps the port's framing. Config may be partly changed when an error is returned, which is
// why the caller passes a copy.
lumo_err_t apply_options(const lumo_arg_list *state, lumo_serial_config *config) {
  if (state[OPTION_SPEED].set) {
    config->speed =
        static_cast<uint32_t>(lumo_strtoul(state[OPTION_SPEED].arg, nullptr, 0));
    if (config->speed == 0)
      return lumo_error(LUMO_ERR_BAD_ARGUMENT, "unsupported serial port speed");
  }
  // The range is not checked here; lumo_serial_take_config refuses lengths outside 5 to 8.
  if (state[OPTION_WORD].set)
    config->word_len =
        static_cast<int>(lumo_strtoul(state[OPTION_WORD].arg, nullptr, 10));
  lumo_err_t err;
  if (state[OPTION_PARITY].set &&
      (err = choose(state[OPTION_PARITY], parities, "unsupported serial port parity",
                    &config->parity)))
    return err;
  if (state[OPTION_RTSCTS].set &&
      (err = choose(state[OPTION_RTSCTS], flow_controls,
                    "unsupported serial port flow control", &config->rtscts)))
    return err;
  if (state[OPTION_STOP].set &&
      (err = choose(state[OPTION_STOP], stop_bits,
                    "unsupported serial port stop bits number", &config->stop_bits)))
    return err;
  if (state[OPTION_BASE_CLOCK].set) {
    const char *end;
    // The suffix multiplies by decimal thousands or millions: "48M" becomes 48000000. divisor_of
    // then divides by 16 to 3000000, and a speed of 115200 gets the divisor 26.
    uint64_t clock = lumo_strtoull(state[OPTION_BASE_CLOCK].arg, &end, 0);
    if (*end == 'M')
      clock *= 1000000;
    else if (*end == 'K' || *end == 'k')
      clock *= 1000;
    config->base_clock = clock;
  }
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_serial(lumo_optcall_context *ctxt, int argc, char **argv) {
  const lumo_arg_list *state = ctxt->state;
  char name[40];
  // Later sources overwrite earlier ones: the default com0, then the unit, then the port address,
  // then a name given as an argument. An address of 0x3f8 becomes "port3f8".
  lumo_snprintf(name, sizeof name, "com0");
  if (state[OPTION_UNIT].set)
    lumo_snprintf(name, sizeof name, "com%ld",
                  static_cast<long>(lumo_strtoul(state[OPTION_UNIT].arg, nullptr, 0)));
  if (state[OPTION_PORT].set)
    lumo_snprintf(name, sizeof name, "port%lx",
                  lumo_strtoul(state[OPTION_PORT].arg, nullptr, 0));
  if (argc > 0)
    lumo_snprintf(name, sizeof name, "%s", argv[0]);

  // Registered names win. Only when none matches is the name tried as a UART address, which may
  // probe the hardware and register a new port.
  lumo_serial_port *port = lumo_serial_find(name);
  if (!port)
    port = lumo_ns8250_port_by_name(name);
  if (!port)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "serial port `%s' isn't found", name);

  lumo_serial_config config = port->config;
  lumo_err_t err = apply_options(state, &config);
  if (err)
    return err;
  // An explicit speed of 0 was already refused in apply_options, so this covers a port whose
  // stored speed is 0.
  if (config.speed == 0)
    config.speed = 9600;
  err = port->driver->configure(port, &config);
  if (err)
    return err;
  // The shared "serial" terminals follow UARTs only; ports of other drivers are reached through
  // their own "serial_" terminals.
  if (port->driver == &lumo_ns8250_driver)
    lumo_serial_attach_terminals(port);
  return LUMO_ERR_NONE;
}

} // namespace

void lumo_serial_register_command(void) {
  cmd = lumo_register_optcall("serial", cmd_serial, 0, "[OPTIONS...]",
                              "Configure serial port.", options);
}

void lumo_serial_unregister_command(void) {
  lumo_unregister_optcall(cmd);
  cmd = nullptr;
}
