// TCP segment handling with the connections kept from one input to the
// next: a listener takes every connection (the oldest of eight is aborted
// to make room), its reader stalls and unstalls the window as the data
// say, and the clock moves so that retransmission runs.  An input is a run
// of segments, each a 16-bit big-endian length, one byte of clock advance
// in 100 ms steps, and the TCP segment; it arrives from the peer in an
// IPv4 datagram whose checksums are made right.  Segments that follow one
// another without clock advance arrive together in one poll of the card.
#include <lumo/err.h>
#include <lumo/net.h>

#include <stdlib.h>
#include <string.h>

#include "support/fuzz_net.h"

namespace {

// The frames of one poll of the card.
constexpr int round_limit = 16;
lumo_netbuff *queued[round_limit];
int queued_count, queued_next;

lumo_netbuff *recv(lumo_net_card *) {
  return queued_next < queued_count ? queued[queued_next++] : nullptr;
}

// A round of one frame is handed to the stack outside a poll, as a frame
// that arrives alone is.
void poll_round() {
  if (queued_count == 1)
    lumo_net_recv_ethernet_packet(queued[0], &lumo_fuzz_card);
  else
    while (queued_next < queued_count)
      lumo_net_poll_cards(2, nullptr);
  queued_count = queued_next = 0;
  lumo_errno = LUMO_ERR_NONE;
  lumo_net_tcp_retransmit();
}

lumo_net_network_level_address ours, peer;

constexpr int slots = 8;
lumo_net_tcp_socket_t conns[slots];
int next_slot;

void forget(lumo_net_tcp_socket_t sock) {
  for (lumo_net_tcp_socket_t &c : conns)
    if (c == sock) {
      lumo_net_tcp_close(c, LUMO_NET_TCP_DISCARD);
      c = nullptr;
    }
}

lumo_err_t take(lumo_net_tcp_socket_t sock, lumo_netbuff *nb, void *) {
  if (nb->data > nb->tail || nb->tail > nb->end)
    abort();
  if (lumo_netbuff_len(nb) && (nb->data[0] & 3) == 1)
    lumo_net_tcp_stall(sock);
  else if (lumo_netbuff_len(nb) && (nb->data[0] & 3) == 2)
    lumo_net_tcp_unstall(sock);
  lumo_netbuff_free(nb);
  return LUMO_ERR_NONE;
}

void failed(lumo_net_tcp_socket_t sock, void *) { forget(sock); }
void fin(lumo_net_tcp_socket_t sock, void *) { forget(sock); }

lumo_err_t offered(lumo_net_tcp_listen_t, lumo_net_tcp_socket_t sock, void *) {
  lumo_net_tcp_socket_t &slot = conns[next_slot];
  next_slot = (next_slot + 1) % slots;
  if (slot)
    lumo_net_tcp_close(slot, LUMO_NET_TCP_ABORT);
  slot = nullptr;
  lumo_err_t err = lumo_net_tcp_accept(sock, take, failed, fin, nullptr);
  if (err == LUMO_ERR_NONE)
    slot = sock;
  return err;
}

void start() {
  lumo_fuzz_net_start(lumo_fuzz_send_checked, recv);
  lumo_net_resolve_address("192.0.2.10", &ours);
  lumo_net_resolve_address("192.0.2.1", &peer);
  lumo_net_tcp_listen(80, nullptr, offered, nullptr);
  lumo_errno = LUMO_ERR_NONE;
}

uint32_t fold(uint32_t sum) {
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return sum;
}

// The frame of an IPv4 datagram from the peer carrying the segment, with
// both checksums right.
lumo_netbuff *frame(const uint8_t *seg, size_t len) {
  lumo_netbuff *nb = lumo_netbuff_alloc(lumo_size_t(len + 34));
  if (!nb)
    abort();
  lumo_netbuff_put(nb, lumo_size_t(len + 34));
  uint8_t *f = nb->data;
  memcpy(f, lumo_fuzz_our_mac, 6);
  memcpy(f + 6, lumo_fuzz_peer_mac, 6);
  f[12] = 0x08;
  f[13] = 0;
  uint8_t *ip = f + 14;
  const uint8_t hdr[12] = {
      0x45, 0, uint8_t((len + 20) >> 8), uint8_t(len + 20), 0, 1, 0x40, 0, 64, 6, 0, 0};
  memcpy(ip, hdr, 12);
  memcpy(ip + 12, &peer.ipv4, 4);
  memcpy(ip + 16, &ours.ipv4, 4);
  uint16_t ipsum = lumo_net_ip_chksum(ip, 20);
  memcpy(ip + 10, &ipsum, 2);
  uint8_t *tcp = ip + 20;
  memcpy(tcp, seg, len);
  if (len >= 18) {
    tcp[16] = tcp[17] = 0;
    uint32_t sum = 6 + uint32_t(len);
    for (size_t i = 12; i < 20; i += 2)
      sum += uint32_t(ip[i]) << 8 | ip[i + 1];
    for (size_t i = 0; i < len; i += 2)
      sum += uint32_t(tcp[i]) << 8 | (i + 1 < len ? tcp[i + 1] : 0);
    uint16_t s = uint16_t(~fold(sum));
    tcp[16] = uint8_t(s >> 8);
    tcp[17] = uint8_t(s);
  }
  return nb;
}

// The clock when the last frame was taken: a frame that finds it unmoved
// joins the round of the frames before it.
uint64_t clock_at_last;

void receive(const uint8_t *seg, size_t len) {
  if (queued_count &&
      (lumo_fuzz_clock_ms != clock_at_last || queued_count == round_limit))
    poll_round();
  queued[queued_count++] = frame(seg, len);
  clock_at_last = lumo_fuzz_clock_ms;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    start();
    started = true;
  }
  lumo_fuzz_each_frame(data, size, 100, 1480, receive);
  poll_round();
  return 0;
}
