// What the parts of the fwnic plug-in share.
#ifndef LUMO_FWNIC_CARD_H
#define LUMO_FWNIC_CARD_H 1

#include <lumo/efi/net.h>
#include <lumo/net.h>

namespace lumo::fwnic {

// Transmit buffers per card: frames in flight at once.
constexpr unsigned tx_slots = 8;

struct card_data {
  efi_simple_network *snp;
  efi_handle_t handle;
  lumo_size_t last_sent;
  bool tx_busy[tx_slots]; // handed to Transmit and not yet given back
  // The interface's state when discovery found it, given back on close.
  uint32_t found_state;
  bool exclusive;
};

extern lumo_net_card_driver driver;

inline card_data *data_of(lumo_net_card *card) {
  return static_cast<card_data *>(card->data);
}

// The boot configuration of lumo_efi_net_config.
void boot_config(efi_handle_t boot_handle, char **device, char **path);

} // namespace lumo::fwnic

#endif
