// The frame receive path of the network stack, from Ethernet up through
// ARP, IPv4 (with reassembly), ICMP and UDP, with the stack's state kept
// from one input to the next: one card with one interface and a UDP
// socket to a known peer.  An input is a run of frames, each a 16-bit
// big-endian length, one byte of clock advance in seconds, and the frame.
// What the stack sends is checked to be a whole frame and dropped.
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/net.h>
#include <lumo/time.h>

#include <stdlib.h>
#include <string.h>

#include "support/fuzz_heap.h"

LUMO_EXTERN_C void lumo_mod_init_net(lumo_dl_t mod);

namespace {

uint64_t clock_ms;
uint64_t tick() { return clock_ms++; }

lumo_err_t send(lumo_net_card *card, lumo_netbuff *nb) {
  lumo_size_t len = lumo_netbuff_len(nb);
  if (nb->data < nb->head || nb->tail > nb->end || len < 14 || len > card->mtu + 14)
    abort();
  return LUMO_ERR_NONE;
}

lumo_netbuff *recv(lumo_net_card *) { return nullptr; }

lumo_err_t take(lumo_net_udp_socket_t, lumo_netbuff *nb, void *) {
  if (nb->data > nb->tail || nb->tail > nb->end)
    abort();
  lumo_netbuff_free(nb);
  return LUMO_ERR_NONE;
}

lumo_net_card_driver driver = {nullptr, nullptr, "fuzz", nullptr, nullptr, send, recv};
lumo_net_card card;

void start() {
  lumo_fuzz_heap_init();
  lumo_install_get_time_ms(tick);
  lumo_mod_init_net(nullptr);
  card.name = "fuzz0";
  card.driver = &driver;
  card.mtu = 1500;
  const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 1};
  memcpy(card.default_address.mac, mac, 6);
  lumo_net_card_register(&card);
  lumo_net_network_level_address ours{};
  lumo_net_resolve_address("192.0.2.10", &ours);
  lumo_net_network_level_interface *inf =
      lumo_net_add_addr("fuzz", &card, &ours, &card.default_address, 0);
  lumo_net_add_ipv4_local(inf, 24);
  lumo_net_network_level_address peer{};
  lumo_net_resolve_address("192.0.2.1", &peer);
  lumo_net_link_level_address peer_mac{};
  const uint8_t pm[6] = {0x02, 0, 0, 0, 0, 2};
  memcpy(peer_mac.mac, pm, 6);
  lumo_net_link_layer_add_address(&card, &peer, &peer_mac, 1);
  lumo_net_udp_open(peer, 69, take, nullptr);
  lumo_errno = LUMO_ERR_NONE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    start();
    started = true;
  }
  while (size >= 3) {
    size_t len = size_t(data[0]) << 8 | data[1];
    clock_ms += uint64_t(data[2]) * 1000;
    data += 3;
    size -= 3;
    if (len > size)
      len = size;
    lumo_netbuff *nb = lumo_netbuff_alloc(lumo_size_t(len));
    if (!nb)
      abort();
    lumo_netbuff_put(nb, lumo_size_t(len));
    memcpy(nb->data, data, len);
    lumo_net_recv_ethernet_packet(nb, &card);
    lumo_errno = LUMO_ERR_NONE;
    data += len;
    size -= len;
  }
  return 0;
}
