// TCP connections: the active open, listeners and the passive open.
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/reader.h>
#include <lumo/time.h>
#include <lumo/writer.h>

#include "net_stack.h"
#include "tcp_socket.h"

namespace {

using namespace lumo::net;

// tcp_passive_open takes the first entry that fits a SYN, so list order decides when several
// listeners match the same port and interface.
lumo_net_tcp_listener *listeners;
uint16_t next_port = 21550;
// An active open gives up after this long without an answer; the
// retransmission limit ends it a little earlier.
constexpr unsigned open_limit_ms = 20000;

bool is_ip(uint32_t type) {
  return type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4 ||
         type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
}

// Zeroed memory gives clear flags, null hooks and empty queues. On failure nothing is left
// allocated and callers report lumo_errno.
lumo_net_tcp_socket *new_socket(void) {
  auto *sock =
      static_cast<lumo_net_tcp_socket *>(lumo_zalloc(sizeof(lumo_net_tcp_socket)));
  if (!sock)
    return nullptr;
  sock->reorder = lumo_minheap_new(sizeof(tcp_segment), tcp_segment_cmp);
  if (!sock->reorder) {
    lumo_free(sock);
    return nullptr;
  }
  sock->mss = 536;
  sock->last_heard = lumo_get_time_ms();
  return sock;
}

using socket_owner = lumo::owner<lumo_net_tcp_socket, tcp_free>;

// The next hop towards the socket's peer through its interface; unless
// may_ask, only from what the link-layer cache already knows.
lumo_err_t resolve_next_hop(lumo_net_tcp_socket *sock, bool may_ask = true) {
  lumo_net_network_level_address gateway{};
  lumo_net_network_level_interface *inf = nullptr;
  lumo_err_t err = lumo_net_route_address(sock->remote, &gateway, &inf);
  if (err != LUMO_ERR_NONE)
    return err;
  // A passive open has already set the interface its SYN arrived on, and that one stays in use
  // even if the route names another.
  if (!sock->inf)
    sock->inf = inf;
  if (!may_ask && !lumo_net_link_layer_resolve_check(sock->inf, &gateway))
    return lumo_error(LUMO_ERR_NET_NO_ROUTE, "next hop unknown");
  return lumo_net_link_layer_resolve(sock->inf, &gateway, &sock->ll_target);
}

// Kind 2, length 4, then the value: 1460 is written as 02 04 05 b4. The socket needs its interface
// by now, because tcp_receive_mss reads the card's MTU.
void mss_option(const lumo_net_tcp_socket *sock, uint8_t (&option)[4]) {
  lumo::writer w(option, 4);
  w.put_u8(2);
  w.put_u8(4);
  w.put_u16be(tcp_receive_mss(sock));
}

lumo_err_t send_syn(lumo_net_tcp_socket *sock, uint8_t flags) {
  lumo_netbuff *nb =
      lumo_netbuff_alloc(LUMO_NET_TCP_HEADROOM + LUMO_NET_TCP_HEADER_SIZE + 4);
  if (!nb)
    return lumo_errno;
  // The payload stays empty; the reserved space lets tcp_transmit push the header and the option
  // in front of it.
  lumo_netbuff_reserve(nb, LUMO_NET_TCP_HEADROOM);
  uint8_t option[4];
  mss_option(sock, option);
  return tcp_transmit(sock, nb, flags, option, sizeof option);
}

} // namespace

namespace lumo::net {

uint16_t tcp_receive_mss(const lumo_net_tcp_socket *sock) {
  // IP header plus 20 bytes of TCP header: an MTU of 1500 gives 1460 over IPv4 and 1440 over IPv6.
  lumo_size_t below = sock->remote.type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6 ? 60 : 40;
  lumo_size_t mtu = sock->inf->card->mtu;
  // Comparing before subtracting keeps a tiny MTU from wrapping below zero; over IPv4, anything up
  // to 576 yields 536.
  lumo_size_t mss = mtu > below + 536 ? mtu - below : 536;
  return mss > 0xffff ? 0xffff : uint16_t(mss);
}

// Reads the header again without checks, relying on recv_tcp_packet having verified its length,
// offset and checksum.
lumo_err_t tcp_passive_open(lumo_netbuff *nb, lumo_net_network_level_interface *inf,
                            const lumo_net_network_level_address *src) {
  netbuff_owner owned(nb);
  reader r(nb->data, lumo_netbuff_len(nb));
  uint16_t sport = r.get_u16be();
  uint16_t dport = r.get_u16be();
  uint32_t seq = r.get_u32be();
  r.get_u32be();
  uint8_t offset = r.get_u8();
  uint8_t flags = r.get_u8();
  uint16_t window = r.get_u16be();
  // Only a SYN without ACK, RST or FIN opens a connection; other segments are dropped silently,
  // and PSH or other bits don't matter.
  if ((flags & (tcp_syn | tcp_ack | tcp_rst | tcp_fin)) != tcp_syn)
    return LUMO_ERR_NONE;
  lumo_net_tcp_listener *l = listeners;
  for (; l; l = l->next)
    if (l->port == dport && (!l->inf || l->inf == inf))
      break;
  if (!l)
    return LUMO_ERR_NONE;
  lumo_net_tcp_socket *sock = new_socket();
  if (!sock)
    return lumo_errno;
  socket_owner held(sock);
  sock->remote = *src;
  sock->remote_port = sport;
  sock->local_port = dport;
  sock->inf = inf;
  // The SYN itself occupies one sequence number, so the peer's data start at seq + 1. No window
  // has been advertised yet, hence the equal right edge.
  sock->ack_seq = seq + 1;
  sock->right_edge = sock->ack_seq;
  sock->next_seq = tcp_initial_seq(dport, sport);
  sock->snd_una = sock->next_seq;
  sock->snd_wnd = window;
  // The upper four bits count 32-bit words: an offset byte of 0x60 means 24 header bytes, which
  // leaves 4 bytes of options.
  sock->mss = tcp_parse_mss(nb->data + LUMO_NET_TCP_HEADER_SIZE,
                            (offset >> 4) * 4u - LUMO_NET_TCP_HEADER_SIZE);
  // The hook accepts by calling lumo_net_tcp_accept, which sets established; its return value
  // doesn't decide that. The listener isn't touched afterwards, so the hook may stop it.
  lumo_err_t err = l->listen_hook(l, sock, l->hook_data);
  if (sock->established) {
    held.release();
    return err;
  }
  // Declined: the peer learns so at once, and nothing stays behind.
  // No waiting for an address here, inside the receive path.
  if (resolve_next_hop(sock, false) == LUMO_ERR_NONE)
    tcp_send_control(sock, tcp_rst | tcp_ack);
  // An unknown next hop only means that no reset goes out, so its error is cleared; the hook's own
  // result is still returned.
  lumo_errno = LUMO_ERR_NONE;
  return err;
}

} // namespace lumo::net

// Blocks until the handshake settles or the limit passes. Every failure returns null, and held
// frees the socket.
lumo_net_tcp_socket_t lumo_net_tcp_open(const char *server, uint16_t port,
                                        lumo_net_tcp_recv_hook_t recv_hook,
                                        lumo_net_tcp_error_hook_t error_hook,
                                        lumo_net_tcp_fin_hook_t fin_hook, void *data) {
  lumo_net_network_level_address addr{};
  if (lumo_net_resolve_address(server, &addr) != LUMO_ERR_NONE)
    return nullptr;
  if (!is_ip(addr.type)) {
    lumo_error(LUMO_ERR_INTERNAL, "not an IP address");
    return nullptr;
  }
  lumo_net_tcp_socket *sock = new_socket();
  if (!sock)
    return nullptr;
  socket_owner held(sock);
  sock->remote = addr;
  sock->remote_port = port;
  sock->active = 1;
  if (resolve_next_hop(sock) != LUMO_ERR_NONE)
    return nullptr;
  sock->local_port = next_port++;
  // Port 65535 is followed by a 16-bit wrap to 0, which restarts the range.
  if (next_port == 0)
    next_port = 21550;
  sock->next_seq = tcp_initial_seq(sock->local_port, port);
  sock->snd_una = sock->next_seq;
  // Set before polling, since data may arrive in the same poll as the handshake's answer and
  // deliver drops payloads without a recv_hook.
  sock->recv_hook = recv_hook;
  sock->fin_hook = fin_hook;
  sock->hook_data = data;
  // Listed before the SYN leaves: recv_tcp_packet finds the answer through this list, and an
  // unmatched SYN with ACK would be dropped by tcp_passive_open.
  lumo_list_push_item(&tcp_sockets, sock);
  lumo_err_t err = send_syn(sock, tcp_syn);
  if (err == LUMO_ERR_NONE)
    lumo_net_poll_cards(open_limit_ms, &sock->settled);
  if (err == LUMO_ERR_NONE && sock->established && !sock->failed) {
    // A failed open is told by its result, not the hook.
    sock->error_hook = error_hook;
    return held.release();
  }
  lumo_list_remove_item(sock);
  // A failed send has already reported its own error, which the messages below would replace.
  if (err != LUMO_ERR_NONE)
    return nullptr;
  if (sock->remote_reset)
    lumo_error(LUMO_ERR_NET_PORT_CLOSED, "connection refused");
  else
    lumo_error(LUMO_ERR_NET_NO_ANSWER, "connection timeout");
  return nullptr;
}

// A null inf listens on all interfaces.
lumo_net_tcp_listen_t
lumo_net_tcp_listen(uint16_t port, const struct lumo_net_network_level_interface *inf,
                    lumo_net_tcp_listen_hook_t listen_hook, void *data) {
  auto *l =
      static_cast<lumo_net_tcp_listener *>(lumo_zalloc(sizeof(lumo_net_tcp_listener)));
  if (!l)
    return nullptr;
  l->port = port;
  l->inf = inf;
  l->listen_hook = listen_hook;
  l->hook_data = data;
  lumo_list_push_item(&listeners, l);
  return l;
}

void lumo_net_tcp_stop_listen(lumo_net_tcp_listen_t listener) {
  if (!listener)
    return;
  lumo_list_remove_item(listener);
  lumo_free(listener);
}

// Meant to be called inside the listen hook: once that returns, tcp_passive_open frees a socket
// that was not accepted.
lumo_err_t lumo_net_tcp_accept(lumo_net_tcp_socket_t sock,
                               lumo_net_tcp_recv_hook_t recv_hook,
                               lumo_net_tcp_error_hook_t error_hook,
                               lumo_net_tcp_fin_hook_t fin_hook, void *data) {
  if (sock->established)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "connection already accepted");
  lumo_err_t err = resolve_next_hop(sock);
  if (err != LUMO_ERR_NONE)
    return err;
  sock->recv_hook = recv_hook;
  sock->error_hook = error_hook;
  sock->fin_hook = fin_hook;
  sock->hook_data = data;
  // The SYN with ACK is kept like data: a lost one is sent again.
  err = send_syn(sock, tcp_syn | tcp_ack);
  if (err != LUMO_ERR_NONE)
    return err;
  // Marked and listed only after the send succeeds, so on failure tcp_passive_open still sees it
  // as declined and frees it. The peer's final ACK isn't awaited.
  sock->established = 1;
  lumo_list_push_item(&tcp_sockets, sock);
  return LUMO_ERR_NONE;
}

namespace lumo::net {

void tcp_listeners_flush(void) {
  // Each stop unlinks the head, so the loop ends with an empty list.
  while (lumo_net_tcp_listener *l = listeners)
    lumo_net_tcp_stop_listen(l);
  next_port = 21550;
}

} // namespace lumo::net
