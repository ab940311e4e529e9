// IPv4 and IPv6 datagrams: sending (IPv4 fragmented to the card's MTU),
// receiving, and handing each datagram to its protocol.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/net.h>
#include <lumo/reader.h>
#include <lumo/writer.h>

#include "net_stack.h"

namespace {

constexpr lumo_size_t ipv6_header = 40;
constexpr uint16_t flag_mf = 0x2000;
constexpr uint16_t offset_mask = 0x1fff;

uint32_t identification = 0x2400;

void write_ipv4_header(uint8_t *at, lumo_size_t total, uint16_t id, uint16_t frag,
                       uint8_t proto, uint32_t src, uint32_t dst) {
  lumo::writer w(at, LUMO_NET_IPV4_HEADER_SIZE);
  w.put_u8(0x45);
  w.put_u8(0);
  w.put_u16be(uint16_t(total));
  w.put_u16be(id);
  w.put_u16be(frag);
  w.put_u8(255);
  w.put_u8(proto);
  w.put_u16be(0);
  w.bytes(&src, 4);
  w.bytes(&dst, 4);
  uint16_t sum = lumo_net_ip_chksum(at, LUMO_NET_IPV4_HEADER_SIZE);
  lumo_memmove(at + 10, &sum, 2);
}

lumo_err_t send_fragments(lumo_net_network_level_interface *inf,
                          const lumo_net_network_level_address *target,
                          const lumo_net_link_level_address *ll_target, lumo_netbuff *nb,
                          uint8_t proto) {
  if (inf->card->mtu < LUMO_NET_IPV4_HEADER_SIZE + 8)
    return lumo_error(LUMO_ERR_NET_PACKET_TOO_BIG, "packet too big");
  lumo_size_t fragment = (inf->card->mtu - LUMO_NET_IPV4_HEADER_SIZE) & ~lumo_size_t(7);
  lumo_size_t total = lumo_netbuff_len(nb);
  if (total > 0xffff - LUMO_NET_IPV4_HEADER_SIZE)
    return lumo_error(LUMO_ERR_NET_PACKET_TOO_BIG, "packet too big");
  uint16_t id = uint16_t(++identification);
  for (lumo_size_t offset = 0; offset < total;) {
    lumo_size_t n = total - offset < fragment ? total - offset : fragment;
    lumo::netbuff_owner piece(lumo_netbuff_alloc(fragment + 84));
    if (!piece)
      return lumo_errno;
    lumo_err_t err = lumo_netbuff_reserve(piece.get(), 64);
    if (err == LUMO_ERR_NONE)
      err = lumo_netbuff_put(piece.get(), LUMO_NET_IPV4_HEADER_SIZE + n);
    if (err != LUMO_ERR_NONE)
      return err;
    uint16_t frag = uint16_t(offset / 8) | (offset + n < total ? flag_mf : 0);
    write_ipv4_header(piece->data, LUMO_NET_IPV4_HEADER_SIZE + n, id, frag, proto,
                      inf->address.ipv4, target->ipv4);
    lumo_memmove(piece->data + LUMO_NET_IPV4_HEADER_SIZE, nb->data + offset, n);
    err = lumo_net_send_ethernet_packet(inf, piece.get(), *ll_target,
                                        lumo::net::ethertype_ipv4);
    if (err != LUMO_ERR_NONE)
      return err;
    offset += n;
  }
  return LUMO_ERR_NONE;
}

// The interface a datagram is for, among those on the card: its address
// and MAC match the destination and the VLAN its tag.
lumo_net_network_level_interface *receiver(lumo_net_card *card,
                                           const lumo_net_network_level_address *dst,
                                           const lumo_net_link_level_address *ll_dst,
                                           uint16_t tag) {
  for (lumo_net_network_level_interface *inf = lumo_net_network_level_interfaces; inf;
       inf = inf->next)
    if (inf->card == card &&
        lumo::net::vlan_id(inf->vlantag) == lumo::net::vlan_id(tag) &&
        lumo_net_addr_cmp(&inf->address, dst) == 0 &&
        lumo_net_hwaddr_cmp(&inf->hwaddress, ll_dst) == 0)
      return inf;
  return nullptr;
}

// The port-68 rule: a BOOTP reply goes to the waiting interface whose
// hardware address is the message's client address.
lumo_err_t dhcp_reply(lumo_netbuff *nb, lumo_net_card *card,
                      const lumo_net_network_level_address *src,
                      const lumo_net_network_level_address *dst) {
  lumo::reader udp(nb->data, lumo_netbuff_len(nb));
  udp.skip(4);
  uint16_t len = udp.get_u16be();
  uint16_t sum = udp.get_u16be();
  if (!udp.ok() || len < LUMO_NET_UDP_HEADER_SIZE || len > lumo_netbuff_len(nb))
    return LUMO_ERR_NONE;
  lumo_netbuff_unput(nb, lumo_netbuff_len(nb) - len);
  if (sum && !lumo::net::transport_chksum_ok(nb, lumo::net::proto_udp, src, dst)) {
    lumo_dprintf("net", "Invalid UDP checksum. Expected %x, got %x\n",
                 lumo_net_ip_transport_checksum(nb, lumo::net::proto_udp, src, dst), sum);
    return LUMO_ERR_NONE;
  }
  lumo_netbuff_pull(nb, LUMO_NET_UDP_HEADER_SIZE);
  // A BOOTREPLY with the DHCP cookie, long enough for its fixed fields.
  lumo::reader bootp(nb->data, lumo_netbuff_len(nb));
  uint8_t op = bootp.get_u8();
  bootp.skip(27);
  lumo_net_link_level_address chaddr{};
  bootp.bytes(chaddr.mac, LUMO_NET_MAC_LEN);
  bootp.skip(236 - 34);
  uint32_t cookie = bootp.get_u32be();
  if (!bootp.ok() || op != 2 || cookie != 0x63825363 || !lumo_net_process_dhcp)
    return LUMO_ERR_NONE;
  for (lumo_net_network_level_interface *inf = lumo_net_network_level_interfaces; inf;
       inf = inf->next)
    if (inf->card == card &&
        inf->address.type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_DHCP_RECV &&
        lumo_net_hwaddr_cmp(&inf->hwaddress, &chaddr) == 0)
      return lumo_net_process_dhcp(nb, inf);
  return LUMO_ERR_NONE;
}

lumo_err_t recv_ipv4(lumo_netbuff *nb, lumo_net_card *card,
                     const lumo_net_link_level_address *ll_dst,
                     const lumo_net_link_level_address *ll_src, uint16_t tag) {
  lumo::netbuff_owner owned(nb);
  lumo_size_t present = lumo_netbuff_len(nb);
  lumo::reader r(nb->data, present);
  uint8_t vhl = r.get_u8();
  lumo_size_t hlen = (vhl & 0xf) * 4u;
  if (hlen < LUMO_NET_IPV4_HEADER_SIZE) {
    lumo_dprintf("net", "IP header too short: %d\n", vhl & 0xf);
    return LUMO_ERR_NONE;
  }
  if (present < hlen) {
    lumo_dprintf("net", "IP packet too short: %d\n", int(present));
    return LUMO_ERR_NONE;
  }
  r.skip(1);
  uint16_t total = r.get_u16be();
  r.skip(2);
  uint16_t frag = r.get_u16be();
  r.skip(1);
  uint8_t proto = r.get_u8();
  r.skip(2);
  uint32_t src = 0;
  uint32_t dst = 0;
  r.bytes(&src, 4);
  r.bytes(&dst, 4);
  if (total < hlen) {
    lumo_dprintf("net", "IP total length below its header: %u\n", unsigned(total));
    return LUMO_ERR_NONE;
  }
  if (total > present) {
    lumo_dprintf("net", "Cut IP packet actual: %u, expected %u\n", unsigned(present),
                 unsigned(total));
    return LUMO_ERR_NONE;
  }
  if (!lumo::net::ip_chksum_ok(nb->data, hlen)) {
    lumo_dprintf("net", "Invalid IP header checksum\n");
    return LUMO_ERR_NONE;
  }
  lumo_netbuff_unput(nb, present - total);
  if (frag & (flag_mf | offset_mask))
    return lumo::net::reassemble(owned.release(), card, ll_dst, ll_src, tag);
  lumo_netbuff_pull(nb, hlen);
  lumo_net_network_level_address s = lumo::net::ipv4(src);
  lumo_net_network_level_address d = lumo::net::ipv4(dst);
  return lumo::net::dispatch_ip(owned.release(), card, proto, &s, &d, ll_dst, ll_src,
                                tag);
}

lumo_err_t recv_ipv6(lumo_netbuff *nb, lumo_net_card *card,
                     const lumo_net_link_level_address *ll_dst,
                     const lumo_net_link_level_address *ll_src, uint16_t tag) {
  lumo::netbuff_owner owned(nb);
  lumo_size_t present = lumo_netbuff_len(nb);
  lumo::reader r(nb->data, present);
  r.skip(4);
  uint16_t len = r.get_u16be();
  uint8_t next = r.get_u8();
  r.skip(1);
  lumo_net_network_level_address s{};
  lumo_net_network_level_address d{};
  s.type = d.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
  r.bytes(s.ipv6, 16);
  r.bytes(d.ipv6, 16);
  if (!r.ok()) {
    lumo_dprintf("net", "IP packet too short: %d\n", int(present));
    return LUMO_ERR_NONE;
  }
  lumo_netbuff_pull(nb, ipv6_header);
  if (len > lumo_netbuff_len(nb)) {
    lumo_dprintf("net", "Cut IP packet actual: %u, expected %u\n",
                 unsigned(lumo_netbuff_len(nb)), unsigned(len));
    return LUMO_ERR_NONE;
  }
  lumo_netbuff_unput(nb, lumo_netbuff_len(nb) - len);
  return lumo::net::dispatch_ip(owned.release(), card, next, &s, &d, ll_dst, ll_src, tag);
}

} // namespace

namespace lumo::net {

void ip_start(void) { identification = 0x2400; }

bool ipv4_is_ours(lumo_net_card *card, uint32_t wire) {
  for (lumo_net_network_level_interface *inf = lumo_net_network_level_interfaces; inf;
       inf = inf->next)
    if (inf->card == card && inf->address.type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4 &&
        inf->address.ipv4 == wire)
      return true;
  return false;
}

lumo_err_t recv_ip_packets(lumo_netbuff *nb, lumo_net_card *card,
                           const lumo_net_link_level_address *dst,
                           const lumo_net_link_level_address *src, uint16_t tag) {
  uint8_t version = lumo_netbuff_len(nb) ? nb->data[0] >> 4 : 0;
  if (version == 4)
    return recv_ipv4(nb, card, dst, src, tag);
  if (version == 6)
    return recv_ipv6(nb, card, dst, src, tag);
  lumo_dprintf("net", "Bad IP version: %d\n", version);
  lumo_netbuff_free(nb);
  return LUMO_ERR_NONE;
}

lumo_err_t dispatch_ip(lumo_netbuff *nb, lumo_net_card *card, uint8_t proto,
                       const lumo_net_network_level_address *src,
                       const lumo_net_network_level_address *dst,
                       const lumo_net_link_level_address *ll_dst,
                       const lumo_net_link_level_address *ll_src, uint16_t tag) {
  netbuff_owner owned(nb);
  if (proto == proto_udp && src->type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4) {
    reader udp(nb->data, lumo_netbuff_len(nb));
    udp.skip(2);
    if (udp.get_u16be() == dhcp_client_port && udp.ok())
      return dhcp_reply(nb, card, src, dst);
  }
  lumo_net_network_level_interface *inf = receiver(card, dst, ll_dst, tag);
  if (!inf)
    return LUMO_ERR_NONE;
  switch (proto) {
  case proto_udp:
    return recv_udp_packet(owned.release(), inf, src);
  case proto_tcp:
    return recv_tcp_packet(owned.release(), inf, src);
  case proto_icmp:
    if (src->type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4)
      return recv_icmp_packet(owned.release(), inf, ll_src, src);
    return LUMO_ERR_NONE;
  default:
    return LUMO_ERR_NONE;
  }
}

} // namespace lumo::net

using namespace lumo::net;

lumo_err_t lumo_net_send_ip_packet(struct lumo_net_network_level_interface *inf,
                                   const struct lumo_net_network_level_address *target,
                                   const struct lumo_net_link_level_address *ll_target,
                                   struct lumo_netbuff *nb, uint8_t proto) {
  lumo_size_t len = lumo_netbuff_len(nb);
  uint8_t *data = nb->data;
  lumo_err_t err = LUMO_ERR_NONE;
  switch (target->type) {
  case LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4:
    if (len + LUMO_NET_IPV4_HEADER_SIZE > inf->card->mtu)
      return send_fragments(inf, target, ll_target, nb, proto);
    err = lumo_netbuff_push(nb, LUMO_NET_IPV4_HEADER_SIZE);
    if (err != LUMO_ERR_NONE)
      return err;
    write_ipv4_header(nb->data, len + LUMO_NET_IPV4_HEADER_SIZE,
                      uint16_t(++identification), 0, proto, inf->address.ipv4,
                      target->ipv4);
    err = lumo_net_send_ethernet_packet(inf, nb, *ll_target, ethertype_ipv4);
    break;
  case LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6: {
    if (len + ipv6_header > inf->card->mtu)
      return lumo_error(LUMO_ERR_NET_PACKET_TOO_BIG, "packet too big");
    err = lumo_netbuff_push(nb, ipv6_header);
    if (err != LUMO_ERR_NONE)
      return err;
    lumo::writer w(nb->data, ipv6_header);
    w.put_u32be(0x60000000);
    w.put_u16be(uint16_t(len));
    w.put_u8(proto);
    w.put_u8(255);
    w.bytes(inf->address.ipv6, 16);
    w.bytes(target->ipv6, 16);
    err = lumo_net_send_ethernet_packet(inf, nb, *ll_target, ethertype_ipv6);
    break;
  }
  default:
    return lumo_error(LUMO_ERR_INTERNAL, "not an IP");
  }
  nb->data = data;
  return err;
}
