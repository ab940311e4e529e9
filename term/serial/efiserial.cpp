// Serial lines the firmware offers through its Serial I/O protocol.
#include <lumo/efi/efi.h>
#include <lumo/efi/serial_io.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/serial.h>

#include "serial_internal.h"

namespace {

// The firmware's protocol takes 1.5 stop bits.
lumo_err_t configure(lumo_serial_port *port, const lumo_serial_config *config) {
  return lumo_serial_take_config(port, config, 1);
}

void hw_setup(lumo_serial_port *port) {
  static constexpr uint32_t parity_map[3] = {EFI_NO_PARITY, EFI_ODD_PARITY,
                                             EFI_EVEN_PARITY};
  static constexpr uint32_t stop_map[3] = {EFI_ONE_STOP_BIT, EFI_ONE_FIVE_STOP_BITS,
                                           EFI_TWO_STOP_BITS};
  efi_serial_io_interface *io = port->interface;
  port->broken = 0;
  efi_status_t status = io->set_attributes(
      io, port->config.speed, 0, 0, parity_map[port->config.parity],
      uint8_t(port->config.word_len), stop_map[port->config.stop_bits]);
  if (status != EFI_SUCCESS)
    port->broken = 1;
  io->set_control_bits(io, port->config.rtscts
                               ? EFI_SERIAL_REQUEST_TO_SEND |
                                     EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE
                               : EFI_SERIAL_REQUEST_TO_SEND);
  port->configured = 1;
}

int fetch(lumo_serial_port *port) {
  if (!port->configured)
    hw_setup(port);
  if (port->broken)
    return -1;
  uint8_t c = 0;
  efi_uintn_t size = 1;
  efi_status_t status = port->interface->read(port->interface, &size, &c);
  // The firmware writes back the number of bytes it moved, so c counts as received only if size is
  // still 1.
  return status == EFI_SUCCESS && size == 1 ? c : -1;
}

void put(lumo_serial_port *port, int c) {
  if (!port->configured)
    hw_setup(port);
  if (port->broken)
    return;
  uint8_t byte = uint8_t(c);
  efi_uintn_t size = 1;
  port->interface->write(port->interface, &size, &byte);
}

} // namespace

const struct lumo_serial_driver lumo_efiserial_driver = {
    .configure = configure,
    .fetch = fetch,
    .put = put,
    .fini = nullptr,
};

void lumo_efiserial_init(void) {
  efi_guid_t guid = EFI_SERIAL_IO_GUID;
  efi_uintn_t count = 0;
  efi_handle_t *handles = lumo_efi_locate_handle(EFI_BY_PROTOCOL, &guid, nullptr, &count);
  // A machine without such interfaces is a normal case, so the error is cleared and the plug-in
  // carries on.
  if (!handles) {
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  // Counts ports rather than handles, so a handle that cannot be opened leaves no gap in the
  // names.
  int added = 0;
  for (efi_uintn_t i = 0; i < count; i++) {
    auto *io = static_cast<efi_serial_io_interface *>(
        lumo_efi_open_protocol(handles[i], &guid, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
    if (!io)
      continue;
    auto *port = static_cast<lumo_serial_port *>(lumo_zalloc(sizeof(lumo_serial_port)));
    char *name = lumo_xasprintf("efi%d", added);
    if (!port || !name) {
      lumo_free(port);
      lumo_free(name);
      break;
    }
    added++;
    port->name = name;
    port->interface = io;
    port->driver = &lumo_efiserial_driver;
    if (configure(port, &lumo_serial_default_config))
      lumo_print_error();
    lumo_serial_register(port);
  }
  lumo_free(handles);
}
