// The frame receive path of the network stack, from Ethernet up through
// ARP, IPv4 (with reassembly), ICMP and UDP, with the stack's state kept
// from one input to the next: one card with one interface and a UDP
// socket to a known peer.  An input is a run of frames, each a 16-bit
// big-endian length, one byte of clock advance in seconds, and the frame.
// What the stack sends is checked to be a whole frame and dropped.
#include <lumo/err.h>
#include <lumo/net.h>

#include <stdlib.h>

#include "support/fuzz_net.h"

namespace {

lumo_err_t take(lumo_net_udp_socket_t, lumo_netbuff *nb, void *) {
  if (nb->data > nb->tail || nb->tail > nb->end)
    abort();
  lumo_netbuff_free(nb);
  return LUMO_ERR_NONE;
}

void start() {
  lumo_fuzz_net_start(lumo_fuzz_send_checked, lumo_fuzz_recv_none);
  lumo_net_network_level_address peer{};
  lumo_net_resolve_address("192.0.2.1", &peer);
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
  lumo_fuzz_each_frame(data, size, 1000, SIZE_MAX, lumo_fuzz_receive);
  return 0;
}
