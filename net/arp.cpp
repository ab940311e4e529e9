// ARP (RFC 826): answering for our IPv4 addresses and asking for a
// neighbour's hardware address.
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/net.h>
#include <lumo/reader.h>
#include <lumo/writer.h>

#include "net_stack.h"

namespace {

constexpr lumo_size_t arp_len = 28;
constexpr uint16_t op_request = 1;
constexpr uint16_t op_reply = 2;

// The one resolution in progress.
uint32_t pending_address;
int pending_stop;

struct arp_packet {
  uint16_t hw_type;
  uint16_t proto;
  uint8_t hw_len;
  uint8_t proto_len;
  uint16_t op;
  uint8_t sender_mac[LUMO_NET_MAC_LEN];
  uint32_t sender_ip; // wire order
  uint8_t target_mac[LUMO_NET_MAC_LEN];
  uint32_t target_ip; // wire order
};

lumo_err_t send_arp(lumo_net_network_level_interface *inf, uint16_t op,
                    const uint8_t *target_mac, uint32_t target_ip,
                    lumo_net_link_level_address eth_target) {
  // Room for the Ethernet header and its padding.
  alignas(lumo_netbuff) uint8_t storage[128 + sizeof(lumo_netbuff)];
  lumo_netbuff nb = {storage, storage + 100 - arp_len, storage + 100, storage + 128};
  lumo::writer w(nb.data, arp_len);
  w.put_u16be(1);
  w.put_u16be(lumo::net::ethertype_ipv4);
  w.put_u8(LUMO_NET_MAC_LEN);
  w.put_u8(4);
  w.put_u16be(op);
  w.bytes(inf->hwaddress.mac, LUMO_NET_MAC_LEN);
  w.bytes(&inf->address.ipv4, 4);
  w.bytes(target_mac, LUMO_NET_MAC_LEN);
  w.bytes(&target_ip, 4);
  return lumo_net_send_ethernet_packet(inf, &nb, eth_target, lumo::net::ethertype_arp);
}

bool parse(lumo_netbuff *nb, arp_packet *p) {
  lumo::reader r(nb->data, lumo_netbuff_len(nb));
  p->hw_type = r.get_u16be();
  p->proto = r.get_u16be();
  p->hw_len = r.get_u8();
  p->proto_len = r.get_u8();
  p->op = r.get_u16be();
  r.bytes(p->sender_mac, LUMO_NET_MAC_LEN);
  r.bytes(&p->sender_ip, 4);
  r.bytes(p->target_mac, LUMO_NET_MAC_LEN);
  r.bytes(&p->target_ip, 4);
  return r.ok() && p->hw_type == 1 && p->proto == lumo::net::ethertype_ipv4 &&
         p->hw_len == LUMO_NET_MAC_LEN && p->proto_len == 4;
}

} // namespace

namespace lumo::net {

lumo_err_t arp_send_request(lumo_net_network_level_interface *inf,
                            const lumo_net_network_level_address *addr) {
  if (addr->type != LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4)
    return lumo_error(LUMO_ERR_INTERNAL, "unsupported address family");
  static const uint8_t zero_mac[LUMO_NET_MAC_LEN] = {};
  // Answers are awaited only while this resolution runs.
  scope_guard done([] { pending_address = 0; });
  for (unsigned wait = 400;; wait += 20) {
    {
      saved_error keep;
      send_arp(inf, op_request, zero_mac, addr->ipv4, ethernet_broadcast);
    }
    if (wait > 1180)
      return LUMO_ERR_NONE;
    if (lumo_net_link_layer_resolve_check(inf, addr))
      return LUMO_ERR_NONE;
    pending_address = addr->ipv4;
    pending_stop = 0;
    lumo_net_poll_cards(wait, &pending_stop);
    if (lumo_net_link_layer_resolve_check(inf, addr))
      return LUMO_ERR_NONE;
  }
}

void arp_receive(lumo_netbuff *nb, lumo_net_card *card, uint16_t tag) {
  arp_packet p;
  if (!parse(nb, &p))
    return;
  // Only our own segment: a tag no interface of the card carries is a
  // foreign VLAN.
  lumo_net_network_level_interface *target = nullptr;
  bool tag_matches = false;
  for (lumo_net_network_level_interface *inf = lumo_net_network_level_interfaces; inf;
       inf = inf->next) {
    if (inf->card != card)
      continue;
    if (vlan_id(inf->vlantag) != vlan_id(tag)) {
      lumo_dprintf("net", "invalid vlantag! %x != %x\n", inf->vlantag, tag);
      continue;
    }
    tag_matches = true;
    if (!target && inf->address.type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4 &&
        inf->address.ipv4 == p.target_ip)
      target = inf;
  }
  if (!tag_matches)
    return;
  if (p.sender_ip == pending_address)
    pending_stop = 1;
  // RFC 826's merge: update a known sender; learn a new one only when it
  // asks us or answers what we asked.  Probes from 0.0.0.0 and group MACs
  // teach nothing.
  bool learnable = p.sender_ip != 0 && !(p.sender_mac[0] & 1);
  lumo_net_network_level_address sender = ipv4(p.sender_ip);
  lumo_net_link_level_address mac{};
  mac.type = LUMO_NET_LINK_LEVEL_PROTOCOL_ETHERNET;
  lumo_memmove(mac.mac, p.sender_mac, LUMO_NET_MAC_LEN);
  if (learnable) {
    bool known = false;
    for (lumo_net_network_level_interface *inf = lumo_net_network_level_interfaces; inf;
         inf = inf->next)
      if (inf->card == card && lumo_net_link_layer_resolve_check(inf, &sender)) {
        known = true;
        break;
      }
    if (known || target || p.sender_ip == pending_address)
      lumo_net_link_layer_add_address(card, &sender, &mac, 1);
  }
  if (target && p.op == op_request) {
    saved_error keep;
    send_arp(target, op_reply, p.sender_mac, p.sender_ip, mac);
  }
}

} // namespace lumo::net
