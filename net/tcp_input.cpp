// TCP receive: segments matched to their socket, checked against the
// receive window, trimmed to their new bytes and put in order through the
// reorder heap before they reach the socket's reader.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/reader.h>
#include <lumo/time.h>

#include "net_stack.h"
#include "tcp_socket.h"

namespace {

using namespace lumo::net;

// Poll rounds under way.
int rounds;

struct header {
  uint16_t sport;
  uint16_t dport;
  uint32_t seq;
  uint32_t ack;
  uint8_t offset; // header bytes
  uint8_t flags;
  uint16_t window;
};

// The right edge the peer may send up to now.
uint32_t receive_edge(const lumo_net_tcp_socket *sock) {
  uint32_t open = sock->ack_seq + (sock->stalled ? 0 : LUMO_NET_TCP_WINDOW);
  return seq_before(open, sock->right_edge) ? sock->right_edge : open;
}

// Whether a segment starting at seq may carry a reset (RFC 5961 3.2 in its
// simple form: within the window).
bool reset_acceptable(const lumo_net_tcp_socket *sock, uint32_t seq) {
  return seq == sock->ack_seq ||
         (seq_before(sock->ack_seq, seq) && seq_before(seq, receive_edge(sock)));
}

// The answer to the SYN of an active open.
void synchronise(lumo_net_tcp_socket *sock, lumo_netbuff *nb, const header &h) {
  bool ack_ok = (h.flags & tcp_ack) && h.ack == sock->next_seq;
  if (h.flags & tcp_rst) {
    // Only a reset that acknowledges our SYN refuses the connection.
    if (ack_ok) {
      sock->remote_reset = 1;
      tcp_fail(sock);
    }
    return;
  }
  if ((h.flags & tcp_ack) && !ack_ok) {
    // An acknowledgement of something else, such as an old connection on
    // these ports that the peer still holds in TIME-WAIT: a reset at the
    // sequence it acknowledges makes it let go, and the retransmitted SYN
    // then gets through (RFC 793, 3.4).
    uint32_t next = sock->next_seq;
    sock->next_seq = h.ack;
    tcp_send_control(sock, tcp_rst);
    sock->next_seq = next;
    return;
  }
  if (!(h.flags & tcp_syn))
    return;
  sock->established = 1;
  sock->settled = 1;
  sock->ack_seq = h.seq + 1;
  sock->right_edge = sock->ack_seq;
  sock->mss = tcp_parse_mss(nb->data + LUMO_NET_TCP_HEADER_SIZE,
                            h.offset - LUMO_NET_TCP_HEADER_SIZE);
  tcp_take_ack(sock, h.ack, h.window);
  tcp_send_control(sock, tcp_ack);
}

// Duplicates and segments ahead of a full heap are not kept; the one that
// continues the stream always is, so a full heap never blocks it.
bool keep(lumo_net_tcp_socket *sock, const tcp_segment &s) {
  lumo_minheap *heap = sock->reorder;
  if (heap->used >= tcp_reorder_limit && s.seq != sock->ack_seq)
    return false;
  for (lumo_size_t i = 0; i < heap->used; i++) {
    auto *held = reinterpret_cast<const tcp_segment *>(heap->els + i * heap->elsize);
    if (held->seq == s.seq && held->len >= s.len && held->fin >= s.fin)
      return false;
  }
  return lumo_minheap_push(heap, &s) == LUMO_ERR_NONE;
}

// Takes what lies at ack_seq off the heap; the payloads to deliver go to
// out (room for every element of the heap), their count is returned.
lumo_size_t take_in_order(lumo_net_tcp_socket *sock, lumo_netbuff **out, bool *fin) {
  lumo_size_t n = 0;
  while (auto *top = static_cast<tcp_segment *>(lumo_minheap_top(sock->reorder))) {
    if (!seq_before_eq(top->seq, sock->ack_seq))
      break;
    tcp_segment s = *top;
    lumo_minheap_pop(sock->reorder);
    uint32_t end = s.seq + s.len;
    if (sock->remote_closed || !seq_before(sock->ack_seq, end + (s.fin ? 1 : 0))) {
      lumo_netbuff_free(s.nb);
      continue;
    }
    uint32_t old = sock->ack_seq - s.seq;
    lumo_netbuff_pull(s.nb, old);
    sock->ack_seq = end;
    if (s.fin) {
      sock->ack_seq++;
      sock->remote_closed = 1;
      *fin = true;
    }
    if (lumo_netbuff_len(s.nb))
      out[n++] = s.nb;
    else
      lumo_netbuff_free(s.nb);
  }
  return n;
}

lumo_err_t deliver(lumo_net_tcp_socket *sock, lumo_netbuff **data, lumo_size_t n,
                   bool fin) {
  lumo_err_t first = LUMO_ERR_NONE;
  tcp_delivering++;
  for (lumo_size_t i = 0; i < n; i++) {
    // A hook may close the socket, which clears the hooks.
    if (!sock->recv_hook) {
      lumo_netbuff_free(data[i]);
      continue;
    }
    lumo_err_t err = sock->recv_hook(sock, data[i], sock->hook_data);
    if (err != LUMO_ERR_NONE && first == LUMO_ERR_NONE)
      first = err;
  }
  if (fin && sock->fin_hook)
    sock->fin_hook(sock, sock->hook_data);
  tcp_delivering--;
  return first;
}

lumo_err_t segment_arrives(lumo_net_tcp_socket *sock, lumo_netbuff *nb, const header &h) {
  lumo::netbuff_owner owned(nb);
  if (sock->failed || sock->remote_reset)
    return LUMO_ERR_NONE;
  sock->last_heard = lumo_get_time_ms();
  if (!sock->established) {
    synchronise(sock, nb, h);
    return LUMO_ERR_NONE;
  }
  if (h.flags & tcp_rst) {
    if (reset_acceptable(sock, h.seq)) {
      sock->remote_reset = 1;
      tcp_fail(sock);
    }
    return LUMO_ERR_NONE;
  }
  if (h.flags & tcp_syn) {
    // The peer repeats its SYN: our answer was lost, so it goes again now.
    if (!sock->active && h.seq + 1 == sock->ack_seq && sock->unacked_first)
      sock->unacked_first->last_try -= tcp_retransmit_ms;
    else
      tcp_send_control(sock, tcp_ack);
    return LUMO_ERR_NONE;
  }
  if (h.flags & tcp_ack) {
    if (seq_before(sock->next_seq, h.ack)) {
      // Acknowledges what was never sent (RFC 793 3.9).
      tcp_send_control(sock, tcp_ack);
      return LUMO_ERR_NONE;
    }
    tcp_take_ack(sock, h.ack, h.window);
  }
  lumo_netbuff_pull(nb, h.offset);
  uint32_t len = uint32_t(lumo_netbuff_len(nb));
  int fin = h.flags & tcp_fin ? 1 : 0;
  if (len == 0 && !fin)
    return LUMO_ERR_NONE;
  if (sock->local_reset) {
    tcp_send_control(sock, tcp_rst | tcp_ack);
    return LUMO_ERR_NONE;
  }
  uint32_t seq = h.seq;
  uint32_t edge = receive_edge(sock);
  // Wholly received before, or wholly outside the window: the peer learns
  // where we stand (a duplicate acknowledgement or a zero-window answer).
  if (!seq_before(sock->ack_seq, seq + len + fin) || !seq_before(seq, edge)) {
    tcp_send_control(sock, tcp_ack);
    return LUMO_ERR_NONE;
  }
  if (seq_before(seq, sock->ack_seq)) {
    // Partly new: the bytes already taken are cut off the front.
    uint32_t old = sock->ack_seq - seq;
    lumo_netbuff_pull(nb, old);
    len -= old;
    seq = sock->ack_seq;
  }
  if (seq_before(edge, seq + len)) {
    lumo_netbuff_unput(nb, (seq + len) - edge);
    len = edge - seq;
    fin = 0;
  }
  const bool no_gap = sock->reorder->used == 0 && seq == sock->ack_seq;
  const uint32_t before = sock->ack_seq;
  tcp_segment s{seq, len, fin, nb};
  if (keep(sock, s))
    owned.release();
  lumo_netbuff *ready[tcp_reorder_limit + 1];
  bool fin_now = false;
  lumo_size_t n = take_in_order(sock, ready, &fin_now);
  // Data that continue the stream may wait for the round's end; a gap, the
  // segment that fills one and a FIN are answered at once.
  sock->ack_owed += sock->ack_seq - before;
  if (!rounds || !no_gap || fin_now || sock->ack_seq == before ||
      sock->ack_owed >= 2u * tcp_receive_mss(sock))
    tcp_send_control(sock, tcp_ack);
  return deliver(sock, ready, n, fin_now);
}

} // namespace

namespace lumo::net {

void tcp_round_begin(void) { rounds++; }

void tcp_round_end(void) {
  rounds--;
  for (lumo_net_tcp_socket *sock = tcp_sockets; sock; sock = sock->next)
    if (sock->ack_owed && sock->inf && !sock->failed && !sock->remote_reset &&
        !sock->local_reset)
      tcp_send_control(sock, tcp_ack);
}

lumo_err_t recv_tcp_packet(lumo_netbuff *nb, lumo_net_network_level_interface *inf,
                           const lumo_net_network_level_address *src) {
  lumo::netbuff_owner owned(nb);
  if (!inf)
    return LUMO_ERR_NONE;
  lumo_size_t present = lumo_netbuff_len(nb);
  reader r(nb->data, present);
  header h{};
  h.sport = r.get_u16be();
  h.dport = r.get_u16be();
  h.seq = r.get_u32be();
  h.ack = r.get_u32be();
  h.offset = uint8_t((r.get_u8() >> 4) * 4);
  h.flags = r.get_u8();
  h.window = r.get_u16be();
  if (!r.ok()) {
    lumo_dprintf("net", "TCP packet too short: %u\n", unsigned(present));
    return LUMO_ERR_NONE;
  }
  if (h.offset < LUMO_NET_TCP_HEADER_SIZE) {
    lumo_dprintf("net", "TCP header too short: %u\n", unsigned(h.offset / 4));
    return LUMO_ERR_NONE;
  }
  if (h.offset > present) {
    lumo_dprintf("net", "TCP packet too short: %u\n", unsigned(present));
    return LUMO_ERR_NONE;
  }
  if (!transport_chksum_ok(nb, proto_tcp, src, &inf->address)) {
    lumo_dprintf("net", "Invalid TCP checksum\n");
    return LUMO_ERR_NONE;
  }
  lumo_net_tcp_socket *sock = tcp_sockets;
  for (; sock; sock = sock->next)
    if (sock->local_port == h.dport && sock->remote_port == h.sport && sock->inf == inf &&
        lumo_net_addr_cmp(&sock->remote, src) == 0)
      break;
  if (!sock)
    return tcp_passive_open(owned.release(), inf, src);
  return segment_arrives(sock, owned.release(), h);
}

} // namespace lumo::net
