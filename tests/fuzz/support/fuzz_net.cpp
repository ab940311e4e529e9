/*
 * Brings up the network stack on one fake card and feeds it frames cut from fuzzer input. A start
 * function must run first, since it sets up the heap and the driver's callbacks. The card, clock
 * and driver are globals that nothing here resets between inputs.
 */
#include "fuzz_net.h"

#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/time.h>

#include <stdlib.h>
#include <string.h>

#include "fuzz_heap.h"

LUMO_EXTERN_C void lumo_mod_init_net(lumo_dl_t mod);

const uint8_t lumo_fuzz_our_mac[6] = {0x02, 0, 0, 0, 0, 1};
const uint8_t lumo_fuzz_peer_mac[6] = {0x02, 0, 0, 0, 0, 2};
uint64_t lumo_fuzz_clock_ms;
lumo_net_card lumo_fuzz_card;

namespace {

uint64_t tick() { return lumo_fuzz_clock_ms++; }

// The callbacks start out null; lumo_fuzz_net_card_start fills in send and recv before it
// registers the card.
lumo_net_card_driver driver = {nullptr, nullptr, "fuzz", nullptr,
                               nullptr, nullptr, nullptr};

} // namespace

void lumo_fuzz_net_card_start(lumo_err_t (*send)(lumo_net_card *, lumo_netbuff *),
                              lumo_netbuff *(*recv)(lumo_net_card *)) {
  lumo_fuzz_heap_init();
  lumo_install_get_time_ms(tick);
  lumo_mod_init_net(nullptr);
  driver.send = send;
  driver.recv = recv;
  lumo_net_card &card = lumo_fuzz_card;
  card.name = "fuzz0";
  card.driver = &driver;
  card.mtu = 1500;
  memcpy(card.default_address.mac, lumo_fuzz_our_mac, 6);
  lumo_net_card_register(&card);
}

void lumo_fuzz_net_start(lumo_err_t (*send)(lumo_net_card *, lumo_netbuff *),
                         lumo_netbuff *(*recv)(lumo_net_card *)) {
  lumo_fuzz_net_card_start(send, recv);
  lumo_net_card &card = lumo_fuzz_card;
  lumo_net_network_level_address ours{};
  lumo_net_resolve_address("192.0.2.10", &ours);
  lumo_net_network_level_interface *inf =
      lumo_net_add_addr("fuzz", &card, &ours, &card.default_address, 0);
  lumo_net_add_ipv4_local(inf, 24);
  lumo_net_network_level_address peer{};
  lumo_net_resolve_address("192.0.2.1", &peer);
  lumo_net_link_level_address peer_ll{};
  memcpy(peer_ll.mac, lumo_fuzz_peer_mac, 6);
  lumo_net_link_layer_add_address(&card, &peer, &peer_ll, 1);
  // Setup may leave an error pending, so it is cleared before the first input.
  lumo_errno = LUMO_ERR_NONE;
}

void lumo_fuzz_check_frame(const lumo_net_card *card, const lumo_netbuff *nb) {
  const lumo_size_t len = lumo_netbuff_len(nb);
  // 14 is the Ethernet header, which the MTU leaves out: with an MTU of 1500, lengths 14 to 1514
  // pass.
  if (nb->data < nb->head || nb->tail > nb->end || len < 14 || len > card->mtu + 14)
    abort();
}

lumo_err_t lumo_fuzz_send_checked(lumo_net_card *card, lumo_netbuff *nb) {
  lumo_fuzz_check_frame(card, nb);
  return LUMO_ERR_NONE;
}

lumo_netbuff *lumo_fuzz_recv_none(lumo_net_card *) { return nullptr; }

void lumo_fuzz_receive(const uint8_t *frame, size_t len) {
  lumo_net_recv_ethernet_packet(lumo_fuzz_netbuff(frame, len), &lumo_fuzz_card);
  lumo_errno = LUMO_ERR_NONE;
}

lumo_netbuff *lumo_fuzz_netbuff(const uint8_t *data, size_t len) {
  lumo_netbuff *nb = lumo_netbuff_alloc(lumo_size_t(len));
  if (!nb)
    abort();
  lumo_netbuff_put(nb, lumo_size_t(len));
  memcpy(nb->data, data, len);
  return nb;
}

void lumo_fuzz_each_frame(const uint8_t *data, size_t size, uint64_t clock_step_ms,
                          size_t max_len,
                          void (*take)(const uint8_t *frame, size_t len)) {
  const size_t header = clock_step_ms ? 3 : 2;
  // A tail shorter than a header is ignored. A zero length still calls take, and the loop ends
  // because each round uses up a header.
  while (size >= header) {
    size_t len = size_t(data[0]) << 8 | data[1];
    if (clock_step_ms)
      lumo_fuzz_clock_ms += uint64_t(data[2]) * clock_step_ms;
    data += header;
    size -= header;
    if (len > size)
      len = size;
    // Only what take saw is skipped: a length of 100 with max_len 60 hands over 60 bytes and reads
    // the next header from the 61st.
    if (len > max_len)
      len = max_len;
    take(data, len);
    data += len;
    size -= len;
  }
}
