// fwnic: every Simple Network interface of the firmware as a network card,
// sending and receiving whole Ethernet frames through it.
#include <lumo/dl.h>
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/fwnic.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/netbuff.h>
#include <lumo/safemath.h>
#include <lumo/time.h>

#include "fwnic_card.h"

namespace {

using lumo::fwnic::card_data;
using lumo::fwnic::data_of;
using lumo::fwnic::tx_slots;

efi_guid_t snp_guid = EFI_SIMPLE_NETWORK_GUID;

constexpr uint64_t send_wait_ms = 4000;
// A firmware that asks for more to receive one frame is not believed.
constexpr lumo_size_t max_receive_buffer = 64 * 1024;

lumo_size_t buffer_size(lumo_size_t mtu) {
  return lumo::align_up<lumo_size_t>(mtu, 64) + 256;
}

void *tx_slot(lumo_net_card *card, unsigned i) {
  return static_cast<uint8_t *>(card->txbuf) + i * card->txbufsize;
}

// The largest frame: the MTU counts only the payload.
lumo_size_t frame_limit(const efi_simple_network *snp) {
  return snp->mode->max_packet_size + snp->mode->media_header_size;
}

// Our unicast frames and broadcasts, and multicast: all of it where the
// interface can, else the groups IPv6 neighbour discovery needs where it
// takes a list (all nodes, and the solicited-node group that our link-local
// and autoconfigured addresses share, as both end in the interface's
// identifier), else promiscuous receive as the last way.
void set_filters(efi_simple_network *snp) {
  uint32_t mask = snp->mode->receive_filter_mask;
  if (!mask)
    return;
  uint32_t want =
      EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
  if (mask & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST) {
    snp->receive_filters(snp,
                         mask & (want | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST),
                         0, 0, 0, nullptr);
    return;
  }
  if (mask & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) {
    const uint8_t *mac = snp->mode->current_address.addr;
    efi_mac_address groups[2] = {{{0x33, 0x33, 0, 0, 0, 1}},
                                 {{0x33, 0x33, 0xff, mac[3], mac[4], mac[5]}}};
    if (snp->receive_filters(snp, mask & (want | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST), 0,
                             0, 2, groups) == EFI_SUCCESS)
      return;
  }
  snp->receive_filters(snp, mask & (want | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS), 0, 0,
                       0, nullptr);
}

lumo_err_t card_open(lumo_net_card *card) {
  card_data *d = data_of(card);
  auto *exclusive = static_cast<efi_simple_network *>(
      lumo_efi_open_protocol(d->handle, &snp_guid, EFI_OPEN_PROTOCOL_EXCLUSIVE));
  if (!exclusive)
    return LUMO_ERR_NONE;
  efi_boot_services *bs = lumo_efi_system_table->boot_services;
  // A failed open gives the interface back to the firmware's drivers.
  lumo::scope_guard give_back([&] {
    bs->close_protocol(d->handle, &snp_guid, lumo_efi_image_handle, nullptr);
    bs->connect_controller(d->handle, nullptr, nullptr, 1);
  });
  if (exclusive->mode->state == EFI_SIMPLE_NETWORK_STOPPED &&
      exclusive->start(exclusive) != EFI_SUCCESS)
    return lumo_error(LUMO_ERR_NET_NO_CARD, "%s: net start failed", card->name);
  if (exclusive->mode->state == EFI_SIMPLE_NETWORK_STOPPED)
    return lumo_error(LUMO_ERR_NET_NO_CARD, "%s: card stopped", card->name);
  if (exclusive->mode->state == EFI_SIMPLE_NETWORK_STARTED &&
      exclusive->initialize(exclusive, 0, 0) != EFI_SUCCESS)
    return lumo_error(LUMO_ERR_NET_NO_CARD, "%s: net initialize failed", card->name);
  set_filters(exclusive);
  give_back.disarm();
  d->snp = exclusive;
  d->exclusive = true;
  return LUMO_ERR_NONE;
}

// Gives the interface back as discovery found it and lets the firmware's
// own network drivers, which the exclusive opening disconnected, attach
// again, so that an image started next finds the firmware's stack whole.
void card_close(lumo_net_card *card) {
  card_data *d = data_of(card);
  efi_simple_network *snp = d->snp;
  // Buffers still in flight are not waited for: those that come back go
  // to whoever asks the interface next.
  for (bool &busy : d->tx_busy)
    busy = false;
  card->txbusy = 0;
  if (d->found_state < EFI_SIMPLE_NETWORK_INITIALIZED &&
      snp->mode->state == EFI_SIMPLE_NETWORK_INITIALIZED)
    snp->shutdown(snp);
  if (d->found_state < EFI_SIMPLE_NETWORK_STARTED &&
      snp->mode->state == EFI_SIMPLE_NETWORK_STARTED)
    snp->stop(snp);
  efi_boot_services *bs = lumo_efi_system_table->boot_services;
  if (d->exclusive) {
    bs->close_protocol(d->handle, &snp_guid, lumo_efi_image_handle, nullptr);
    d->exclusive = false;
    bs->connect_controller(d->handle, nullptr, nullptr, 1);
    // The shared opening again, for a later open.
    auto *shared = static_cast<efi_simple_network *>(
        lumo_efi_open_protocol(d->handle, &snp_guid, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
    if (shared)
      d->snp = shared;
  }
}

// Takes back a buffer the interface has finished sending, if it has one;
// false when the interface fails.
bool reclaim(lumo_net_card *card, card_data *d) {
  void *done = nullptr;
  if (d->snp->get_status(d->snp, nullptr, &done) != EFI_SUCCESS)
    return false;
  for (unsigned i = 0; i < tx_slots; i++)
    if (d->tx_busy[i] && done == tx_slot(card, i)) {
      d->tx_busy[i] = false;
      card->txbusy--;
      break;
    }
  return true;
}

// Waits until the interface gives back one of the buffers in flight.
lumo_err_t wait_for_one(lumo_net_card *card, card_data *d) {
  uint64_t start = lumo_get_time_ms();
  for (int before = card->txbusy; card->txbusy == before;) {
    if (!reclaim(card, d))
      return lumo_error(LUMO_ERR_IO, "couldn't send network packet");
    if (lumo_get_time_ms() - start > send_wait_ms)
      return lumo_error(LUMO_ERR_TIMEOUT, "couldn't send network packet");
  }
  return LUMO_ERR_NONE;
}

int free_slot(const card_data *d) {
  for (unsigned i = 0; i < tx_slots; i++)
    if (!d->tx_busy[i])
      return int(i);
  return -1;
}

// A frame goes out from one of several buffers, so that sending does not
// wait for the interface to finish the frame before: finished buffers are
// taken back only when all are in flight, or when the interface's own
// queue is full.
lumo_err_t card_send(lumo_net_card *card, lumo_netbuff *nb) {
  card_data *d = data_of(card);
  efi_simple_network *snp = d->snp;
  lumo_size_t len = lumo_netbuff_len(nb);
  if (len > frame_limit(snp) || len > card->txbufsize)
    return lumo_error(LUMO_ERR_NET_PACKET_TOO_BIG, "packet too big");
  for (;;) {
    int slot = free_slot(d);
    if (slot >= 0) {
      void *buf = tx_slot(card, unsigned(slot));
      lumo_memmove(buf, nb->data, len);
      d->last_sent = len;
      efi_status_t st = snp->transmit(snp, 0, len, buf, nullptr, nullptr, nullptr);
      if (st == EFI_SUCCESS) {
        d->tx_busy[slot] = true;
        card->txbusy++;
        return LUMO_ERR_NONE;
      }
      if (st != EFI_NOT_READY || card->txbusy == 0)
        return lumo_error(LUMO_ERR_IO, "couldn't send network packet");
    }
    lumo_err_t err = wait_for_one(card, d);
    if (err != LUMO_ERR_NONE)
      return err;
  }
}

// Frames are received straight into the buffer that goes up the stack; a
// poll that finds nothing keeps it for the next.
lumo_netbuff *card_recv(lumo_net_card *card) {
  efi_simple_network *snp = data_of(card)->snp;
  for (int attempt = 0; attempt < 2; attempt++) {
    auto *nb = static_cast<lumo_netbuff *>(card->rcvbuf);
    if (!nb) {
      nb = lumo_netbuff_alloc(card->rcvbufsize + 2);
      if (!nb)
        return nullptr;
      // Two bytes in front put the IP header behind the 14-byte Ethernet
      // header on a 4-byte boundary.
      lumo_netbuff_reserve(nb, 2);
      card->rcvbuf = nb;
    }
    efi_uintn_t size = card->rcvbufsize;
    efi_status_t st =
        snp->receive(snp, nullptr, &size, nb->data, nullptr, nullptr, nullptr);
    if (st == EFI_BUFFER_TOO_SMALL && attempt == 0 && size <= max_receive_buffer) {
      lumo_size_t need = size > card->rcvbufsize ? size : card->rcvbufsize;
      card->rcvbufsize = 2 * lumo::align_up<lumo_size_t>(need, 64);
      lumo_netbuff_free(nb);
      card->rcvbuf = nullptr;
      continue;
    }
    if (st != EFI_SUCCESS || size > card->rcvbufsize)
      return nullptr;
    lumo_netbuff_put(nb, size);
    card->rcvbuf = nullptr;
    return nb;
  }
  return nullptr;
}

// Handles whose path ends in a MAC node followed by an IPv4 or IPv6 node
// are protocol children of an interface.
bool is_protocol_child(const efi_device_path_t *dp) {
  const efi_device_path_t *last = nullptr;
  const efi_device_path_t *before = nullptr;
  for (const efi_device_path_t *n = dp; !EFI_END_ENTIRE_DEVICE_PATH(n);
       n = EFI_NEXT_DEVICE_PATH(n)) {
    if (EFI_DEVICE_PATH_LENGTH(n) < sizeof(efi_device_path_t))
      return true;
    before = last;
    last = n;
  }
  return last && before && EFI_DEVICE_PATH_TYPE(last) == EFI_MESSAGING_DEVICE_PATH_TYPE &&
         (EFI_DEVICE_PATH_SUBTYPE(last) == EFI_MESSAGING_IPV4_SUBTYPE ||
          EFI_DEVICE_PATH_SUBTYPE(last) == EFI_MESSAGING_IPV6_SUBTYPE) &&
         EFI_DEVICE_PATH_TYPE(before) == EFI_MESSAGING_DEVICE_PATH_TYPE &&
         EFI_DEVICE_PATH_SUBTYPE(before) == EFI_MESSAGING_MAC_ADDRESS_SUBTYPE;
}

void card_free(lumo_net_card *card) {
  lumo_free(card->txbuf);
  lumo_netbuff_free(static_cast<lumo_netbuff *>(card->rcvbuf));
  lumo_free(const_cast<char *>(card->name));
  lumo_free(card->data);
  lumo_free(card);
}

lumo_err_t add_card(efi_handle_t handle, efi_simple_network *snp, uint32_t found_state,
                    int number) {
  auto *card = static_cast<lumo_net_card *>(lumo_zalloc(sizeof(lumo_net_card)));
  if (!card)
    return lumo_errno;
  auto *d = static_cast<card_data *>(lumo_zalloc(sizeof(card_data)));
  card->data = d;
  card->name = lumo_xasprintf("fwnic%d", number);
  card->txbufsize = buffer_size(snp->mode->max_packet_size);
  card->txbuf = lumo_zalloc(tx_slots * card->txbufsize);
  if (!d || !card->name || !card->txbuf) {
    card_free(card);
    return lumo_errno;
  }
  d->snp = snp;
  d->handle = handle;
  d->found_state = found_state;
  card->driver = &lumo::fwnic::driver;
  card->default_address.type = LUMO_NET_LINK_LEVEL_PROTOCOL_ETHERNET;
  lumo_memmove(card->default_address.mac, snp->mode->current_address.addr,
               LUMO_NET_MAC_LEN);
  card->mtu = snp->mode->max_packet_size;
  card->rcvbufsize = buffer_size(card->mtu);
  lumo_net_card_register(card);
  return LUMO_ERR_NONE;
}

void discover(void) {
  efi_uintn_t count = 0;
  efi_handle_t *handles =
      lumo_efi_locate_handle(EFI_BY_PROTOCOL, &snp_guid, nullptr, &count);
  if (!handles) {
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  int number = 0;
  for (efi_uintn_t i = 0; i < count; i++) {
    efi_device_path_t *dp = lumo_efi_get_device_path(handles[i]);
    if (!dp || is_protocol_child(dp))
      continue;
    auto *snp = static_cast<efi_simple_network *>(
        lumo_efi_open_protocol(handles[i], &snp_guid, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
    // An interface must carry the smallest IPv4 datagram (RFC 791) and no
    // more than one can be.
    if (!snp || !snp->mode || snp->mode->max_packet_size < 68 ||
        snp->mode->max_packet_size > 65535)
      continue;
    uint32_t found = snp->mode->state;
    if (snp->mode->state == EFI_SIMPLE_NETWORK_STOPPED &&
        (snp->start(snp) != EFI_SUCCESS ||
         snp->mode->state == EFI_SIMPLE_NETWORK_STOPPED))
      continue;
    if (snp->mode->state == EFI_SIMPLE_NETWORK_STARTED &&
        snp->initialize(snp, 0, 0) != EFI_SUCCESS)
      continue;
    if (add_card(handles[i], snp, found, number++) != LUMO_ERR_NONE) {
      lumo_print_error();
      break;
    }
  }
  lumo_free(handles);
}

} // namespace

namespace lumo::fwnic {

lumo_net_card_driver driver = {
    .next = nullptr,
    .prev = nullptr,
    .name = "fwnic",
    .open = card_open,
    .close = card_close,
    .send = card_send,
    .recv = card_recv,
};

} // namespace lumo::fwnic

efi_handle_t lumo_fwnic_get_device_handle(struct lumo_net_card *card) {
  if (!card || card->driver != &lumo::fwnic::driver)
    return nullptr;
  return data_of(card)->handle;
}

LUMO_MOD_INIT(fwnic) {
  (void)mod;
  discover();
  lumo_efi_net_config = lumo::fwnic::boot_config;
}

LUMO_MOD_FINI(fwnic) {
  lumo_efi_net_config = nullptr;
  lumo_net_card *next = nullptr;
  for (lumo_net_card *card = lumo_net_cards; card; card = next) {
    next = card->next;
    if (card->driver != &lumo::fwnic::driver)
      continue;
    lumo_net_card_unregister(card);
    // A card that was never opened still goes back as it was found.
    card_close(card);
    card_free(card);
  }
}
