// ICMPv6 and neighbour discovery through the whole receive path, the
// stack kept from one input to the next: one card with its link-local
// address and an autoconfiguration entry, so that router advertisements
// make addresses and routes, neighbour messages fill the cache and echo
// requests are answered.  An input is a run of frames, each a 16-bit
// big-endian length and the frame.  What the stack sends is checked to be
// a whole frame and dropped.
#include <lumo/command.h>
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
  // No router answers: the command leaves the link-local interface and
  // the entry that advertisements fill later.
  lumo_command_t autoconf = lumo_command_find("net_ipv6_autoconf");
  char name[] = "fuzz0";
  char *argv[] = {name, nullptr};
  if (!autoconf ||
      (autoconf->func(autoconf, 1, argv), !lumo_net_network_level_interfaces))
    abort();
  lumo_errno = LUMO_ERR_NONE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    start();
    started = true;
  }
  while (size >= 2) {
    size_t len = size_t(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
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
