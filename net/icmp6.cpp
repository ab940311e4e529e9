// ICMPv6 (RFC 4443) and neighbour discovery (RFC 4861): echo, neighbour
// solicitations answered and sent, advertisements learned, router
// solicitations; router advertisements go on to autoconfiguration.
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/net.h>
#include <lumo/reader.h>
#include <lumo/writer.h>

#include "net_stack.h"

namespace {

using namespace lumo::net;
using lumo::reader;

constexpr uint8_t type_echo_request = 128;
constexpr uint8_t type_echo_reply = 129;
constexpr uint8_t type_router_solicit = 133;
constexpr uint8_t type_router_advert = 134;
constexpr uint8_t type_neighbour_solicit = 135;
constexpr uint8_t type_neighbour_advert = 136;
constexpr uint8_t flag_solicited = 0x40;
constexpr uint8_t flag_override = 0x20;
constexpr lumo_size_t icmp6_header = 4;
constexpr lumo_size_t link_option = 8;

// The one resolution in progress.
lumo_net_network_level_address pending_target;
int pending_stop;

lumo_net_network_level_address ipv6(const uint8_t bytes[16]) {
  lumo_net_network_level_address a{};
  a.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
  lumo_memmove(a.ipv6, bytes, 16);
  return a;
}

bool unspecified(const lumo_net_network_level_address &a) {
  for (uint8_t b : a.ipv6)
    if (b)
      return false;
  return true;
}

// Pushes the 4-byte header in front of the body, with the checksum from
// the interface's address to the destination.
lumo_err_t finish_message(lumo_netbuff *nb, uint8_t type, uint8_t code,
                          lumo_net_network_level_interface *inf,
                          const lumo_net_network_level_address *dst) {
  lumo_err_t err = lumo_netbuff_push(nb, icmp6_header);
  if (err != LUMO_ERR_NONE)
    return err;
  nb->data[0] = type;
  nb->data[1] = code;
  nb->data[2] = nb->data[3] = 0;
  uint16_t sum = lumo_net_ip_transport_checksum(nb, proto_icmp6, &inf->address, dst);
  lumo_memmove(nb->data + 2, &sum, 2);
  return LUMO_ERR_NONE;
}

lumo_err_t push_link_option(lumo_netbuff *nb, uint8_t type,
                            lumo_net_network_level_interface *inf) {
  lumo_err_t err = lumo_netbuff_push(nb, link_option);
  if (err != LUMO_ERR_NONE)
    return err;
  nb->data[0] = type;
  nb->data[1] = 1;
  lumo_memmove(nb->data + 2, inf->hwaddress.mac, LUMO_NET_MAC_LEN);
  return LUMO_ERR_NONE;
}

lumo::netbuff_owner reserved_buffer(lumo_size_t size) {
  lumo::netbuff_owner nb(lumo_netbuff_alloc(size));
  if (nb && lumo_netbuff_reserve(nb.get(), size) != LUMO_ERR_NONE)
    nb.reset();
  return nb;
}

lumo_err_t send_to(lumo_net_network_level_interface *inf, lumo_netbuff *nb,
                   const lumo_net_network_level_address *dst,
                   const lumo_net_link_level_address *ll_dst) {
  if (ll_dst)
    return lumo_net_send_ip_packet(inf, dst, ll_dst, nb, proto_icmp6);
  lumo_net_link_level_address group{};
  lumo_err_t err = lumo_net_link_layer_resolve(inf, dst, &group);
  if (err != LUMO_ERR_NONE)
    return err;
  return lumo_net_send_ip_packet(inf, dst, &group, nb, proto_icmp6);
}

lumo_err_t echo_reply(lumo_netbuff *nb, lumo_net_network_level_interface *inf,
                      const lumo_net_link_level_address *ll_src,
                      const lumo_net_network_level_address *src) {
  lumo_size_t body = lumo_netbuff_len(nb) - icmp6_header;
  lumo::netbuff_owner reply = reserved_buffer(body + 512);
  if (!reply)
    return lumo_errno;
  lumo_err_t err = lumo_netbuff_push(reply.get(), body);
  if (err != LUMO_ERR_NONE)
    return err;
  lumo_memmove(reply->data, nb->data + icmp6_header, body);
  err = finish_message(reply.get(), type_echo_reply, 0, inf, src);
  if (err != LUMO_ERR_NONE)
    return err;
  return send_to(inf, reply.get(), src, ll_src);
}

// The advertisement of our address: to the asker, or to all nodes when it
// asked from the unspecified address (it is checking that the address is
// free, RFC 4862) and so cannot take a unicast answer.
lumo_err_t advertise(lumo_net_network_level_interface *inf, bool to_all,
                     const lumo_net_link_level_address *ll_src,
                     const lumo_net_network_level_address *src) {
  lumo::netbuff_owner nb = reserved_buffer(136);
  if (!nb)
    return lumo_errno;
  lumo_err_t err = push_link_option(nb.get(), nd_option_target_ll, inf);
  if (err == LUMO_ERR_NONE)
    err = lumo_netbuff_push(nb.get(), 20);
  if (err != LUMO_ERR_NONE)
    return err;
  lumo::writer w(nb->data, 20);
  w.put_u8(to_all ? flag_override : flag_solicited | flag_override);
  w.put_u8(0);
  w.put_u16be(0);
  w.bytes(inf->address.ipv6, 16);
  if (!to_all) {
    err = finish_message(nb.get(), type_neighbour_advert, 0, inf, src);
    return err == LUMO_ERR_NONE ? send_to(inf, nb.get(), src, ll_src) : err;
  }
  static const uint8_t all_nodes[16] = {0xff, 2, 0, 0, 0, 0, 0, 0,
                                        0,    0, 0, 0, 0, 0, 0, 1};
  lumo_net_network_level_address dst = ipv6(all_nodes);
  err = finish_message(nb.get(), type_neighbour_advert, 0, inf, &dst);
  return err == LUMO_ERR_NONE ? send_to(inf, nb.get(), &dst, nullptr) : err;
}

lumo_err_t neighbour_solicit(reader r, lumo_net_card *card,
                             const lumo_net_link_level_address *ll_src,
                             const lumo_net_network_level_address *src) {
  r.skip(4);
  uint8_t target[16];
  r.bytes(target, 16);
  if (!r.ok() || !nd_options_whole(r) || target[0] == 0xff)
    return LUMO_ERR_NONE;
  lumo_net_link_level_address sll{};
  bool has_sll = nd_link_option(r, nd_option_source_ll, &sll);
  bool from_nowhere = unspecified(*src);
  // RFC 4861 §7.1.1: an address check carries no link-layer address.
  if (from_nowhere && has_sll)
    return LUMO_ERR_NONE;
  if (has_sll)
    lumo_net_link_layer_add_address(card, src, &sll, 1);
  lumo_net_network_level_address wanted = ipv6(target);
  for (lumo_net_network_level_interface *inf = lumo_net_network_level_interfaces; inf;
       inf = inf->next)
    if (inf->card == card && inf->address.type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6 &&
        lumo_net_addr_cmp(&inf->address, &wanted) == 0)
      return advertise(inf, from_nowhere, ll_src, src);
  return LUMO_ERR_NONE;
}

void neighbour_advert(reader r, lumo_net_card *card) {
  uint8_t flags = r.get_u8();
  r.skip(3);
  uint8_t target[16];
  r.bytes(target, 16);
  if (!r.ok() || !nd_options_whole(r) || target[0] == 0xff)
    return;
  lumo_net_link_level_address tll{};
  if (!nd_link_option(r, nd_option_target_ll, &tll))
    return;
  // RFC 4861 §7.2.5: the entry is the target's, whichever address the
  // answer came from.
  lumo_net_network_level_address who = ipv6(target);
  lumo_net_link_layer_add_address(card, &who, &tll, (flags & flag_override) != 0);
  if (lumo_net_addr_cmp(&who, &pending_target) == 0)
    pending_stop = 1;
}

} // namespace

namespace lumo::net {

bool nd_options_whole(reader r) {
  nd_option option;
  while (r.remaining())
    if (!nd_next_option(r, &option))
      return false;
  return r.ok();
}

bool nd_next_option(reader &r, nd_option *option) {
  if (!r.remaining())
    return false;
  option->type = r.get_u8();
  option->units = r.get_u8();
  if (option->units == 0) {
    r.skip(r.remaining() + 1);
    return false;
  }
  option->body = r.sub(option->units * 8u - 2);
  return r.ok();
}

bool nd_link_option(reader r, uint8_t type, lumo_net_link_level_address *out) {
  nd_option option;
  while (nd_next_option(r, &option))
    if (option.type == type) {
      out->type = LUMO_NET_LINK_LEVEL_PROTOCOL_ETHERNET;
      return option.body.bytes(out->mac, LUMO_NET_MAC_LEN);
    }
  return false;
}

bool ipv6_link_local(const lumo_net_network_level_address &addr) {
  return addr.type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6 && addr.ipv6[0] == 0xfe &&
         (addr.ipv6[1] & 0xc0) == 0x80;
}

lumo_err_t recv_icmp6_packet(lumo_netbuff *nb, lumo_net_card *card,
                             lumo_net_network_level_interface *inf,
                             const lumo_net_link_level_address *ll_src,
                             const lumo_net_network_level_address *src,
                             const lumo_net_network_level_address *dst,
                             uint8_t hop_limit) {
  netbuff_owner owned(nb);
  lumo_size_t len = lumo_netbuff_len(nb);
  if (len < icmp6_header)
    return LUMO_ERR_NONE;
  if (!transport_chksum_ok(nb, proto_icmp6, src, dst)) {
    uint16_t stored = 0;
    lumo_memmove(&stored, nb->data + 2, 2);
    nb->data[2] = nb->data[3] = 0;
    uint16_t expected = lumo_net_ip_transport_checksum(nb, proto_icmp6, src, dst);
    lumo_dprintf("net", "invalid ICMPv6 checksum: %04x instead of %04x\n", stored,
                 expected);
    return LUMO_ERR_NONE;
  }
  reader r(nb->data, len);
  uint8_t type = r.get_u8();
  uint8_t code = r.get_u8();
  r.skip(2);
  lumo_dprintf("net", "ICMPv6 message: %02x, %02x\n", type, code);
  if (code != 0)
    return LUMO_ERR_NONE;
  switch (type) {
  case type_echo_request:
    return inf ? echo_reply(nb, inf, ll_src, src) : LUMO_ERR_NONE;
  case type_router_advert:
    receive_router_advert(r, card, src, hop_limit);
    return LUMO_ERR_NONE;
  case type_neighbour_solicit:
    return hop_limit == 255 ? neighbour_solicit(r, card, ll_src, src) : LUMO_ERR_NONE;
  case type_neighbour_advert:
    if (hop_limit == 255)
      neighbour_advert(r, card);
    return LUMO_ERR_NONE;
  default:
    return LUMO_ERR_NONE;
  }
}

lumo_err_t icmp6_send_request(lumo_net_network_level_interface *inf,
                              const lumo_net_network_level_address *target) {
  if (inf->address.type != LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6)
    return lumo_error(LUMO_ERR_NET_BAD_ADDRESS, "not an IPv6 interface");
  // The solicited-node group of the target (RFC 4291 §2.7.1).
  static const uint8_t solicited[16] = {0xff, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff};
  lumo_net_network_level_address group = ipv6(solicited);
  lumo_memmove(group.ipv6 + 13, target->ipv6 + 13, 3);
  lumo::netbuff_owner nb = reserved_buffer(136);
  if (!nb)
    return lumo_errno;
  lumo_err_t err = push_link_option(nb.get(), nd_option_source_ll, inf);
  if (err == LUMO_ERR_NONE)
    err = lumo_netbuff_push(nb.get(), 20);
  if (err != LUMO_ERR_NONE)
    return err;
  lumo_memset(nb->data, 0, 4);
  lumo_memmove(nb->data + 4, target->ipv6, 16);
  err = finish_message(nb.get(), type_neighbour_solicit, 0, inf, &group);
  if (err != LUMO_ERR_NONE)
    return err;
  // Answers are awaited only while this resolution runs.
  scope_guard done([] { pending_target = {}; });
  for (unsigned wait = 400;; wait += 20) {
    if (lumo_net_link_layer_resolve_check(inf, target))
      return LUMO_ERR_NONE;
    err = send_to(inf, nb.get(), &group, nullptr);
    if (err != LUMO_ERR_NONE)
      return err;
    if (wait > 1180)
      return LUMO_ERR_NONE;
    pending_target = *target;
    pending_stop = 0;
    lumo_net_poll_cards(wait, &pending_stop);
  }
}

lumo_err_t icmp6_send_router_solicit(lumo_net_network_level_interface *inf) {
  static const uint8_t all_routers[16] = {0xff, 2, 0, 0, 0, 0, 0, 0,
                                          0,    0, 0, 0, 0, 0, 0, 2};
  lumo_net_network_level_address dst = ipv6(all_routers);
  lumo::netbuff_owner nb = reserved_buffer(120);
  if (!nb)
    return lumo_errno;
  lumo_err_t err = push_link_option(nb.get(), nd_option_source_ll, inf);
  if (err == LUMO_ERR_NONE)
    err = lumo_netbuff_push(nb.get(), 4);
  if (err != LUMO_ERR_NONE)
    return err;
  lumo_memset(nb->data, 0, 4);
  err = finish_message(nb.get(), type_router_solicit, 0, inf, &dst);
  return err == LUMO_ERR_NONE ? send_to(inf, nb.get(), &dst, nullptr) : err;
}

} // namespace lumo::net
