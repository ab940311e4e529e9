// UDP (RFC 768) sockets: one peer each, its port fixed by the first
// answer.
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/reader.h>
#include <lumo/writer.h>

#include "net_stack.h"

namespace {

lumo_net_udp_socket *sockets;
uint16_t next_port = 25300;

bool is_ip(uint32_t type) {
  return type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4 ||
         type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
}

} // namespace

namespace lumo::net {

void udp_start(void) { next_port = 25300; }

void udp_forget_interface(lumo_net_network_level_interface *inf) {
  for (lumo_net_udp_socket *sock = sockets; sock; sock = sock->next)
    if (sock->interface == inf)
      sock->interface = nullptr;
}

lumo_err_t recv_udp_packet(lumo_netbuff *nb, lumo_net_network_level_interface *inf,
                           const lumo_net_network_level_address *src) {
  netbuff_owner owned(nb);
  lumo_size_t present = lumo_netbuff_len(nb);
  reader r(nb->data, present);
  uint16_t sport = r.get_u16be();
  uint16_t dport = r.get_u16be();
  uint16_t len = r.get_u16be();
  uint16_t sum = r.get_u16be();
  if (!inf)
    return LUMO_ERR_NONE;
  if (!r.ok()) {
    lumo_dprintf("net", "UDP packet too short: %u\n", unsigned(present));
    return LUMO_ERR_NONE;
  }
  if (len < LUMO_NET_UDP_HEADER_SIZE || len > present) {
    lumo_dprintf("net", "UDP length %u in %u bytes\n", unsigned(len), unsigned(present));
    return LUMO_ERR_NONE;
  }
  lumo_netbuff_unput(nb, present - len);
  lumo_net_udp_socket *sock = sockets;
  for (; sock; sock = sock->next)
    if (sock->local_port == dport && sock->interface == inf &&
        lumo_net_addr_cmp(&sock->peer, src) == 0 &&
        (!sock->peer_port_known || sock->peer_port == sport))
      break;
  if (!sock)
    return LUMO_ERR_NONE;
  // A zero field means no checksum, which only IPv4 allows (RFC 8200).
  bool checked = sum != 0 || src->type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
  if (checked && !transport_chksum_ok(nb, proto_udp, src, &inf->address)) {
    lumo_dprintf("net", "Invalid UDP checksum. Expected %x, got %x\n",
                 lumo_net_ip_transport_checksum(nb, proto_udp, src, &inf->address), sum);
    return LUMO_ERR_NONE;
  }
  if (!sock->peer_port_known) {
    sock->peer_port_known = 1;
    sock->peer_port = sport;
  }
  lumo_netbuff_pull(nb, LUMO_NET_UDP_HEADER_SIZE);
  if (!sock->recv_hook)
    return LUMO_ERR_NONE;
  return sock->recv_hook(sock, owned.release(), sock->recv_hook_data);
}

} // namespace lumo::net

using namespace lumo::net;

lumo_net_udp_socket_t lumo_net_udp_open(struct lumo_net_network_level_address addr,
                                        uint16_t port, lumo_net_udp_hook_t hook,
                                        void *data) {
  if (!is_ip(addr.type)) {
    lumo_error(LUMO_ERR_INTERNAL, "not an IP address");
    return nullptr;
  }
  lumo_net_network_level_address gateway{};
  lumo_net_network_level_interface *inf = nullptr;
  if (lumo_net_route_address(addr, &gateway, &inf) != LUMO_ERR_NONE)
    return nullptr;
  lumo_net_link_level_address ll{};
  if (lumo_net_link_layer_resolve(inf, &gateway, &ll) != LUMO_ERR_NONE)
    return nullptr;
  auto *sock =
      static_cast<lumo_net_udp_socket *>(lumo_zalloc(sizeof(lumo_net_udp_socket)));
  if (!sock)
    return nullptr;
  sock->local_port = next_port++;
  // Port 0 means none: the counter starts over past a wrap.
  if (next_port == 0)
    next_port = 25300;
  sock->peer_port = port;
  sock->recv_hook = hook;
  sock->recv_hook_data = data;
  sock->peer = addr;
  sock->ll_target = ll;
  sock->interface = inf;
  lumo_list_push_item(&sockets, sock);
  return sock;
}

lumo_err_t lumo_net_send_udp_packet(lumo_net_udp_socket_t sock, struct lumo_netbuff *nb) {
  if (!sock->interface)
    return lumo_error(LUMO_ERR_NET_NO_ROUTE, "network interface removed");
  lumo_size_t len = lumo_netbuff_len(nb) + LUMO_NET_UDP_HEADER_SIZE;
  if (len > 0xffff)
    return lumo_error(LUMO_ERR_NET_PACKET_TOO_BIG, "packet too big");
  uint8_t *data = nb->data;
  lumo_err_t err = lumo_netbuff_push(nb, LUMO_NET_UDP_HEADER_SIZE);
  if (err != LUMO_ERR_NONE)
    return err;
  lumo::writer w(nb->data, LUMO_NET_UDP_HEADER_SIZE);
  w.put_u16be(sock->local_port);
  w.put_u16be(sock->peer_port);
  w.put_u16be(uint16_t(len));
  w.put_u16be(0);
  uint16_t sum = lumo_net_ip_transport_checksum(nb, proto_udp, &sock->interface->address,
                                                &sock->peer);
  lumo_memmove(nb->data + 6, &sum, 2);
  err = lumo_net_send_ip_packet(sock->interface, &sock->peer, &sock->ll_target, nb,
                                proto_udp);
  nb->data = data;
  return err;
}

void lumo_net_udp_close(lumo_net_udp_socket_t sock) {
  if (!sock)
    return;
  lumo_list_remove_item(sock);
  lumo_free(sock);
}
