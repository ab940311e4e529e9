// Stateless address autoconfiguration (RFC 4862): the link-local
// interface, addresses and routes from router advertisements, and the
// command that asks routers for them.
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/reader.h>

#include "net_stack.h"

namespace {

using namespace lumo::net;
using lumo::reader;

// Gives cards IPv6 addresses and routes out of router advertisements. ipv6_autoconf_command makes
// a link-local interface and an entry for each chosen card, then sends router solicitations and
// polls. Advertisements reach receive_router_advert, which checks them and passes usable prefixes
// to use_prefix, and that makes one address per entry of the card. The entry's slaac_counter links
// the two sides: it numbers and limits the addresses and tells the command that a card is served.
// Without an entry a card gets no address from an advertisement.
constexpr uint8_t option_prefix = 3;
// An on-link prefix also gets a route to its /64, while an autonomous one may be used to form
// addresses.
constexpr uint8_t prefix_on_link = 0x80;
constexpr uint8_t prefix_autonomous = 0x40;
// Advertisements may come at any time and from anyone on the link: the
// addresses one hardware address takes from them are bounded.
constexpr int max_addresses = 4;

// One per hardware address of a card, in the card's slaac_list.
struct slaac_entry {
  slaac_entry *next;
  slaac_entry **prev;
  lumo_net_link_level_address address;
  int slaac_counter; // addresses made from advertisements so far
  // Owned by the entry. The names of its interfaces are built on it, such as eth0:slaac:0 and
  // eth0:slaac:1.
  char *name;
};

// The card declares its list with another type, so this file reaches the list through this one
// cast.
slaac_entry **entries(lumo_net_card *card) {
  return reinterpret_cast<slaac_entry **>(&card->slaac_list);
}

// RFC 4291 appendix A: the modified EUI-64 of an Ethernet address.
void interface_id(const lumo_net_link_level_address &hw, uint8_t out[8]) {
  // Flips the universal/local bit and puts ff:fe in the middle: 52:54:00:12:34:56 becomes
  // 50:54:00:ff:fe:12:34:56.
  out[0] = hw.mac[0] ^ 2;
  out[1] = hw.mac[1];
  out[2] = hw.mac[2];
  out[3] = 0xff;
  out[4] = 0xfe;
  out[5] = hw.mac[3];
  out[6] = hw.mac[4];
  out[7] = hw.mac[5];
}

// The card's name, with the hardware address when it is not the card's
// own, and the suffix.
char *hw_name(lumo_net_card *card, const lumo_net_link_level_address *hw,
              const char *suffix) {
  // Gives eth0:link for the card's own address. The string is allocated, the caller frees it, and
  // null means that memory ran out.
  if (lumo_net_hwaddr_cmp(hw, &card->default_address) == 0)
    return lumo_xasprintf("%s:%s", card->name, suffix);
  char text[LUMO_NET_MAX_STR_HWADDR_LEN];
  lumo_net_hwaddr_to_str(hw, text);
  return lumo_xasprintf("%s:%s:%s", card->name, text, suffix);
}

// The same address on another card does not count, as each card has its own interfaces.
lumo_net_network_level_interface *
find_interface(lumo_net_card *card, const lumo_net_network_level_address &addr) {
  for (lumo_net_network_level_interface *inf = lumo_net_network_level_interfaces; inf;
       inf = inf->next)
    if (inf->card == card && lumo_net_addr_cmp(&inf->address, &addr) == 0)
      return inf;
  return nullptr;
}

// Bytes 2 to 7 stay zero, so 52:54:00:12:34:56 gives fe80::5054:ff:fe12:3456.
lumo_net_network_level_address link_local_address(const lumo_net_link_level_address &hw) {
  lumo_net_network_level_address addr{};
  addr.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
  addr.ipv6[0] = 0xfe;
  addr.ipv6[1] = 0x80;
  interface_id(hw, addr.ipv6 + 8);
  return addr;
}

slaac_entry *find_entry(lumo_net_card *card, const lumo_net_link_level_address &hw) {
  for (slaac_entry *e = *entries(card); e; e = e->next)
    if (lumo_net_hwaddr_cmp(&e->address, &hw) == 0)
      return e;
  return nullptr;
}

// The entry joins the list only when its name exists, so code walking the list can rely on the
// name. A new entry starts with a counter of 0.
slaac_entry *get_entry(lumo_net_card *card, const lumo_net_link_level_address &hw) {
  if (slaac_entry *e = find_entry(card, hw))
    return e;
  auto *e = static_cast<slaac_entry *>(lumo_zalloc(sizeof(slaac_entry)));
  if (!e)
    return nullptr;
  e->name = hw_name(card, &hw, "slaac");
  if (!e->name) {
    lumo_free(e);
    return nullptr;
  }
  e->address = hw;
  lumo_list_push_item(entries(card), e);
  return e;
}

// Routers repeat their advertisements, and this keeps a known gateway from getting another default
// route each time.
bool routed_through(const lumo_net_network_level_address &gw) {
  for (lumo_net_route *route = lumo_net_routes; route; route = route->next)
    if (route->is_gateway && lumo_net_addr_cmp(&route->gw, &gw) == 0)
      return true;
  return false;
}

// The fields of a prefix information option, with the lifetimes in host byte order and in seconds.
// Only the first 8 bytes of prefix are used, since usable accepts no length but 64.
struct prefix_info {
  uint8_t length;
  uint8_t flags;
  uint32_t valid;
  uint32_t preferred;
  uint8_t prefix[16];
};

// The addresses of one usable prefix, one per entry of the card; the first
// interface that holds one of them.
lumo_net_network_level_interface *use_prefix(lumo_net_card *card, const prefix_info &p) {
  lumo_net_network_level_interface *first = nullptr;
  for (slaac_entry *e = *entries(card); e; e = e->next) {
    // interface_id works on the 6 bytes of an Ethernet address, so other link types are passed
    // over.
    if (e->address.type != LUMO_NET_LINK_LEVEL_PROTOCOL_ETHERNET)
      continue;
    lumo_net_network_level_address addr{};
    addr.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
    // The prefix fills the upper half and the interface identifier the lower: 2001:db8:1:2::/64
    // gives 2001:db8:1:2:5054:ff:fe12:3456.
    lumo_memmove(addr.ipv6, p.prefix, 8);
    interface_id(e->address, addr.ipv6 + 8);
    // A repeated advertisement finds its address here, and so uses up neither a number nor one of
    // the allowed addresses.
    if (lumo_net_network_level_interface *have = find_interface(card, addr)) {
      if (!first)
        first = have;
      continue;
    }
    // The counter numbers the addresses 0 to 3, and a fifth is refused.
    if (e->slaac_counter >= max_addresses) {
      lumo_dprintf("net", "no more addresses for %s\n", e->name);
      continue;
    }
    lumo_dprintf("net", "creating slaac\n");
    char *name = lumo_xasprintf("%s:%d", e->name, e->slaac_counter);
    if (!name) {
      lumo_errno = LUMO_ERR_NONE;
      continue;
    }
    e->slaac_counter++;
    lumo_net_network_level_interface *inf =
        lumo_net_add_addr(name, card, &addr, &e->address, 0);
    if (inf) {
      if (!first)
        first = inf;
      if (p.flags & prefix_on_link) {
        lumo_net_network_level_netaddress target{};
        target.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
        lumo_memmove(target.base.ipv6, p.prefix, 8);
        target.masksize = 64;
        lumo_net_add_route(name, target, inf);
      }
    }
    lumo_free(name);
    // One address that fails must not stop the others, nor leave an error behind for the code that
    // was polling.
    lumo_errno = LUMO_ERR_NONE;
  }
  return first;
}

bool usable(const prefix_info &p) {
  bool not_autonomous = !(p.flags & prefix_autonomous);
  // Link-local (fe80::/10) and group prefixes are no prefixes to take.
  bool local =
      p.prefix[0] == 0xff || (p.prefix[0] == 0xfe && (p.prefix[1] & 0xc0) == 0x80);
  // A preferred lifetime longer than the valid one contradicts itself: 3600 valid with 7200
  // preferred is discarded, while 7200 with 3600 passes.
  bool valid_below = p.valid < p.preferred;
  bool not_64 = p.length != 64;
  if (not_autonomous || local || valid_below || not_64) {
    lumo_dprintf("net", "discarded prefix: %d, %d, %d, %d\n", not_autonomous, local,
                 valid_below, not_64);
    return false;
  }
  // RFC 4862 §5.5.3: a valid lifetime of 0 makes no address.
  return p.valid != 0;
}

} // namespace

namespace lumo::net {

// Repeated calls give the same interface, because an existing one with this card, hardware address
// and link-local address is returned before anything is made.
lumo_net_network_level_interface *
ipv6_get_link_local(lumo_net_card *card, const lumo_net_link_level_address *hw) {
  lumo_net_network_level_address addr = link_local_address(*hw);
  for (lumo_net_network_level_interface *inf = lumo_net_network_level_interfaces; inf;
       inf = inf->next)
    if (inf->card == card && lumo_net_hwaddr_cmp(&inf->hwaddress, hw) == 0 &&
        lumo_net_addr_cmp(&inf->address, &addr) == 0)
      return inf;
  char *name = hw_name(card, hw, "link");
  if (!name)
    return nullptr;
  lumo_net_network_level_interface *inf = lumo_net_add_addr(name, card, &addr, hw, 0);
  lumo_free(name);
  return inf;
}

void receive_router_advert(reader r, lumo_net_card *card,
                           const lumo_net_network_level_address *src, uint8_t hop_limit) {
  // RFC 4861 §6.1.2: only from a router on this link.
  if (hop_limit != 255 || !ipv6_link_local(*src))
    return;
  // Passes over the hop limit and flags; the 8 bytes skipped after the lifetime are the reachable
  // and retransmission times.
  r.skip(2);
  uint16_t lifetime = r.get_u16be();
  r.skip(8);
  // The whole list is checked before anything is used, so a malformed message changes nothing. The
  // reader is passed by value, and r still stands at the first option afterwards.
  if (!r.ok() || !nd_options_whole(r))
    return;
  // A lifetime of 0 says that the sender is no default router, but its prefixes are still used.
  bool add_default = lifetime != 0 && !routed_through(*src);
  lumo_net_link_level_address sll{};
  if (nd_link_option(r, nd_option_source_ll, &sll))
    lumo_net_link_layer_add_address(card, src, &sll, 1);
  lumo_net_network_level_interface *through = nullptr;
  nd_option option;
  while (nd_next_option(r, &option)) {
    // Four units are 32 bytes: type and length, then the 30 bytes read below as 1 + 1 + 4 + 4 + 4
    // + 16.
    if (option.type != option_prefix || option.units != 4)
      continue;
    prefix_info p;
    p.length = option.body.get_u8();
    p.flags = option.body.get_u8();
    p.valid = option.body.get_u32be();
    p.preferred = option.body.get_u32be();
    option.body.skip(4);
    option.body.bytes(p.prefix, 16);
    if (!usable(p))
      continue;
    lumo_net_network_level_interface *inf = use_prefix(card, p);
    if (!through)
      through = inf;
  }
  if (!add_default)
    return;
  // Without an address from this advertisement the router is reached from
  // the card's own link-local address, when it has one.
  if (!through)
    through = find_interface(card, link_local_address(card->default_address));
  if (!through)
    return;
  char *name = lumo_xasprintf("%s:ra:default6", card->name);
  if (!name) {
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  // An all-zero base with a mask size of 0 matches every IPv6 destination.
  lumo_net_network_level_netaddress any{};
  any.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
  lumo_net_add_route_gw(name, any, *src, through);
  lumo_free(name);
  lumo_errno = LUMO_ERR_NONE;
}

// Frees the entries alone; the interfaces and routes made from them are not touched here.
void slaac_forget(lumo_net_card *card) {
  while (slaac_entry *e = *entries(card)) {
    lumo_list_remove_item(e);
    lumo_free(e->name);
    lumo_free(e);
  }
}

lumo_err_t ipv6_autoconf_command(int argc, char **argv) {
  lumo_net_card *only = nullptr;
  if (argc > 0) {
    only = lumo_net_card_find(argv[0]);
    if (!only)
      return lumo_error(LUMO_ERR_BAD_ARGUMENT, "card not found");
  }
  auto chosen = [only](lumo_net_card *card) { return !only || card == only; };
  for (lumo_net_card *card = lumo_net_cards; card; card = card->next) {
    if (!chosen(card))
      continue;
    // Both must exist before the first solicitation: the link-local interface to send it from, and
    // the entry for the answer to work on.
    if (!ipv6_get_link_local(card, &card->default_address) ||
        !get_entry(card, card->default_address))
      return lumo_errno;
  }
  // The waits double from 200 to 6400 ms, at most 12.6 seconds over the six rounds.
  unsigned wait = 200;
  for (int round = 0; round < 6; round++, wait *= 2) {
    bool asked = false;
    for (lumo_net_card *card = lumo_net_cards; card; card = card->next) {
      slaac_entry *e = chosen(card) ? find_entry(card, card->default_address) : nullptr;
      // A card whose entry has counted an address is done, and when no card is left to ask the
      // rounds end early.
      if (!e || e->slaac_counter)
        continue;
      lumo_net_network_level_interface *inf =
          find_interface(card, link_local_address(card->default_address));
      // A failed send is dropped, since the card is asked again in the next round.
      if (inf && icmp6_send_router_solicit(inf) != LUMO_ERR_NONE)
        lumo_errno = LUMO_ERR_NONE;
      asked = true;
    }
    if (!asked)
      break;
    lumo_net_poll_cards(wait, nullptr);
  }
  lumo_err_t err = LUMO_ERR_NONE;
  for (lumo_net_card *card = lumo_net_cards; card; card = card->next) {
    slaac_entry *e = chosen(card) ? find_entry(card, card->default_address) : nullptr;
    // One card without an address makes the command fail, even if others were configured.
    if (e && e->slaac_counter == 0)
      err = lumo_error(LUMO_ERR_FILE_NOT_FOUND, "couldn't autoconfigure %s", card->name);
  }
  return err;
}

} // namespace lumo::net
