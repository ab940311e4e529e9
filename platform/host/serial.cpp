// The fake firmware's serial equipment (see fake_serial.h).
#include "fake_serial.h"

#include "fake_firmware.h"

#include <algorithm>
#include <cstddef>

namespace {

// The list is built on first use, so UARTs with static storage can register whatever the
// initialization order. It is complete before the first of them is, and so is destroyed after
// them. It does not own the pointers.
std::vector<lumo_host_uart *> &uarts() {
  static std::vector<lumo_host_uart *> list;
  return list;
}

// Each UART covers eight ports, so base 0x3f8 answers 0x3f8 to 0x3ff. If ranges overlap, the one
// registered first wins.
lumo_host_uart *uart_at(uint16_t port) {
  for (lumo_host_uart *u : uarts())
    if (port >= u->base() && port < u->base() + 8)
      return u;
  return nullptr;
}

// While this bit of lcr is set, offsets 0 and 1 reach the divisor bytes dll and dlm instead of the
// data and ier.
constexpr uint8_t dlab = 0x80;

// Steps back from the embedded interface to the line that holds it, so self must point at that
// member and not at a copy of the table.
lumo_host_serial_line *line_of(efi_serial_io_interface *self) {
  return reinterpret_cast<lumo_host_serial_line *>(
      reinterpret_cast<char *>(self) - offsetof(lumo_host_serial_line, interface));
}

efi_status_t EFIAPI reset(efi_serial_io_interface *) { return EFI_SUCCESS; }

efi_status_t EFIAPI set_attributes(efi_serial_io_interface *self, efi_uint64_t speed,
                                   uint32_t fifo_depth, uint32_t timeout, uint32_t parity,
                                   uint8_t data_bits, uint32_t stop_bits) {
  lumo_host_serial_line *line = line_of(self);
  // The call is recorded even when the configured status is a failure.
  line->attribute_calls.push_back(
      {speed, fifo_depth, timeout, parity, data_bits, stop_bits});
  return line->set_attributes_status;
}

efi_status_t EFIAPI set_control(efi_serial_io_interface *self, uint32_t bits) {
  line_of(self)->control_calls.push_back(bits);
  return EFI_SUCCESS;
}

efi_status_t EFIAPI get_control(efi_serial_io_interface *, uint32_t *bits) {
  *bits = 0;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI write(efi_serial_io_interface *self, efi_uintn_t *size,
                          void *buffer) {
  // The length is explicit, so zero bytes are kept. *size stays as it was: everything is taken.
  line_of(self)->sent.append(static_cast<const char *>(buffer), *size);
  return EFI_SUCCESS;
}

// As firmware does: what has arrived, and EFI_TIMEOUT when short.
efi_status_t EFIAPI read(efi_serial_io_interface *self, efi_uintn_t *size, void *buffer) {
  lumo_host_serial_line *line = line_of(self);
  efi_uintn_t n = 0;
  auto *out = static_cast<uint8_t *>(buffer);
  // Nothing waits for more data. Asking for 5 bytes with 3 queued copies 3, sets *size to 3 and
  // returns EFI_TIMEOUT.
  while (n < *size && !line->incoming.empty()) {
    out[n++] = line->incoming.front();
    line->incoming.pop_front();
  }
  // This must be worked out before *size is overwritten with the count.
  const bool short_read = n < *size;
  *size = n;
  return short_read ? EFI_TIMEOUT : EFI_SUCCESS;
}

} // namespace

// The list holds this object's address, so a UART must not be relocated while registered.
lumo_host_uart::lumo_host_uart(uint16_t base) : base_(base) { uarts().push_back(this); }

lumo_host_uart::~lumo_host_uart() {
  auto &list = uarts();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool lumo_host_uart::read(uint16_t port, uint8_t *value) {
  switch (port - base_) {
  case 0:
    // The divisor latch comes first, then flooding, which supplies an endless byte and leaves the
    // queue untouched.
    if (lcr & dlab) {
      *value = dll;
    } else if (flooding) {
      *value = 0x55;
    } else if (!incoming.empty()) {
      *value = incoming.front();
      incoming.pop_front();
    } else {
      *value = 0;
    }
    return true;
  case 1:
    *value = (lcr & dlab) ? dlm : ier;
    return true;
  case 2:
    *value = 0xc1;
    return true; // FIFOs on, nothing pending
  case 3:
    *value = lcr;
    return true;
  case 4:
    *value = mcr;
    return true;
  // Bit 0 says a byte can be read, and 0x60 says the transmitter is empty; with both, the result
  // is 0x61.
  case 5:
    *value = uint8_t(((flooding || !incoming.empty()) ? 0x01 : 0) |
                     (transmit_ready ? 0x60 : 0));
    return true;
  case 6:
    *value = 0xb0;
    return true; // CTS, DSR and DCD up
  default:
    *value = scratch;
    return true;
  }
}

bool lumo_host_uart::write(uint16_t port, uint8_t value) {
  switch (port - base_) {
  // A data byte is recorded even while transmit_ready is false; that flag affects just the status
  // read at offset 5.
  case 0:
    if (lcr & dlab)
      dll = value;
    else
      sent.push_back(char(value));
    return true;
  case 1:
    if (lcr & dlab)
      dlm = value;
    else
      ier = value;
    return true;
  // Offset 2 is a different register in each direction, so fcr cannot be read back through the
  // port.
  case 2:
    fcr = value;
    return true;
  case 3:
    lcr = value;
    return true;
  case 4:
    mcr = value;
    return true;
  case 7:
    scratch = value;
    return true;
  // Writes to the status registers at offsets 5 and 6 are accepted and dropped.
  default:
    return true;
  }
}

// False means that no UART covers the port, and *value is then left alone.
bool lumo_host_uart_read(uint16_t port, uint8_t *value) {
  lumo_host_uart *u = uart_at(port);
  return u && u->read(port, value);
}

bool lumo_host_uart_write(uint16_t port, uint8_t value) {
  lumo_host_uart *u = uart_at(port);
  return u && u->write(port, value);
}

lumo_host_serial_line::lumo_host_serial_line() {
  interface.revision = 0x00010000;
  interface.reset = reset;
  interface.set_attributes = set_attributes;
  interface.set_control_bits = set_control;
  interface.get_control_bits = get_control;
  interface.write = write;
  interface.read = read;
  interface.mode = &mode;
  static const efi_guid_t guid = EFI_SERIAL_IO_GUID;
  // The address handed out is that of the embedded member, which line_of relies on, so the line
  // must stay in place while the protocol is in use. Each line gets a handle of its own.
  lumo_host_install_protocol(lumo_host_new_handle(), guid, &interface);
}
