// Serial equipment of the fake firmware: a 16550 UART model in the
// simulated port space, and lines behind the firmware's Serial I/O
// protocol.  Both record what the loader sent and hand it queued bytes.
#ifndef LUMO_PLATFORM_HOST_FAKE_SERIAL_H
#define LUMO_PLATFORM_HOST_FAKE_SERIAL_H

#include <lumo/efi/serial_io.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// A UART at base..base+7 while the object lives.  Reads of the other
// ports of the space are not affected.
class lumo_host_uart {
public:
  explicit lumo_host_uart(uint16_t base);
  ~lumo_host_uart();
  lumo_host_uart(const lumo_host_uart &) = delete;
  lumo_host_uart &operator=(const lumo_host_uart &) = delete;

  uint16_t base() const { return base_; }
  uint16_t divisor() const { return uint16_t(dll | dlm << 8); }

  std::string sent;             // bytes written to the transmit register
  std::deque<uint8_t> incoming; // bytes the receive register will give
  bool flooding = false;        // data is always ready (a babbling line)
  bool transmit_ready = true;   // line status bit 5
  uint8_t ier = 0, lcr = 0, fcr = 0, mcr = 0, scratch = 0, dll = 0, dlm = 0;

  bool read(uint16_t port, uint8_t *value);
  bool write(uint16_t port, uint8_t value);

private:
  uint16_t base_;
};

// Offers the port access to the UARTs alive; false when none sits there.
bool lumo_host_uart_read(uint16_t port, uint8_t *value);
bool lumo_host_uart_write(uint16_t port, uint8_t value);

// A firmware serial line: a new handle with the Serial I/O protocol.
// Made after the firmware reset it belongs to.
class lumo_host_serial_line {
public:
  lumo_host_serial_line();
  lumo_host_serial_line(const lumo_host_serial_line &) = delete;
  lumo_host_serial_line &operator=(const lumo_host_serial_line &) = delete;

  struct attributes {
    uint64_t speed;
    uint32_t fifo_depth;
    uint32_t timeout;
    uint32_t parity;
    uint8_t data_bits;
    uint32_t stop_bits;
  };

  efi_serial_io_interface interface = {};
  efi_serial_io_mode mode = {};
  efi_status_t set_attributes_status = EFI_SUCCESS;
  std::vector<attributes> attribute_calls;
  std::vector<uint32_t> control_calls;
  std::string sent;
  std::deque<uint8_t> incoming;
};

#endif
