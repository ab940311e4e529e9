// fwnic: the firmware's Simple Network interfaces as network cards.
#ifndef LUMO_FWNIC_H
#define LUMO_FWNIC_H 1

#include <lumo/efi/api.h>
#include <lumo/net.h>

LUMO_BEGIN_DECLS

// The firmware handle of a card of this driver; null for any other card.
LUMO_EXPORT efi_handle_t lumo_fwnic_get_device_handle(struct lumo_net_card *card);

LUMO_END_DECLS

#endif
