// The firmware's Serial I/O protocol.
#ifndef LUMO_EFI_SERIAL_IO_H
#define LUMO_EFI_SERIAL_IO_H 1

#include <lumo/efi/api.h>

#define EFI_SERIAL_IO_GUID                                                               \
  {                                                                                      \
    0xbb25cf6f, 0xf1d4, 0x11d2, { 0x9a, 0x0c, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0xfd }       \
  }

enum {
  EFI_DEFAULT_PARITY = 0,
  EFI_NO_PARITY = 1,
  EFI_EVEN_PARITY = 2,
  EFI_ODD_PARITY = 3,
};

enum {
  /* These are codes, not bit counts: 2 means one and a half stop bits and 3 means two. */
  EFI_DEFAULT_STOP_BITS = 0,
  EFI_ONE_STOP_BIT = 1,
  EFI_ONE_FIVE_STOP_BITS = 2,
  EFI_TWO_STOP_BITS = 3,
};

// What Read returns when fewer bytes arrived than were asked for.
#ifndef EFI_TIMEOUT
#define EFI_TIMEOUT EFI_ERROR_CODE(18)
#endif

#define EFI_SERIAL_REQUEST_TO_SEND 0x0002
#define EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE 0x4000

LUMO_BEGIN_DECLS

struct efi_serial_io_mode {
  uint32_t control_mask;
  uint32_t timeout;
  efi_uint64_t baud_rate;
  uint32_t receive_fifo_depth;
  uint32_t data_bits;
  uint32_t parity;
  uint32_t stop_bits;
};

struct efi_serial_io_interface {
  uint32_t revision;
  efi_status_t(EFIAPI *reset)(struct efi_serial_io_interface *self);
  efi_status_t(EFIAPI *set_attributes)(struct efi_serial_io_interface *self,
                                       efi_uint64_t speed, uint32_t fifo_depth,
                                       uint32_t timeout, uint32_t parity,
                                       uint8_t word_len, uint32_t stop_bits);
  efi_status_t(EFIAPI *set_control_bits)(struct efi_serial_io_interface *self,
                                         uint32_t bits);
  efi_status_t(EFIAPI *get_control_bits)(struct efi_serial_io_interface *self,
                                         uint32_t *bits);
  /* buffer_size carries the length asked for in and the bytes actually transferred out, so a short
     write shows there. */
  efi_status_t(EFIAPI *write)(struct efi_serial_io_interface *self,
                              efi_uintn_t *buffer_size, void *buffer);
  efi_status_t(EFIAPI *read)(struct efi_serial_io_interface *self,
                             efi_uintn_t *buffer_size, void *buffer);
  struct efi_serial_io_mode *mode;
};

LUMO_END_DECLS

#endif
