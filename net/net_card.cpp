// Cards, interfaces and the link-layer cache, and the polling that takes
// received frames from the cards.
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/time.h>

#include "net_stack.h"
#include "tcp_socket.h"

struct lumo_net_card *lumo_net_cards;
struct lumo_net_network_level_interface *lumo_net_network_level_interfaces;

namespace lumo::net {

lumo_err_t card_open(lumo_net_card *card) {
  if (card->opened)
    return LUMO_ERR_NONE;
  if (card->driver->open) {
    lumo_err_t err = card->driver->open(card);
    if (err != LUMO_ERR_NONE)
      return err;
  }
  card->opened = 1;
  return LUMO_ERR_NONE;
}

void card_close(lumo_net_card *card) {
  if (!card->opened)
    return;
  if (card->driver->close)
    card->driver->close(card);
  card->opened = 0;
}

void poll_card(lumo_net_card *card, int *stop) {
  if (card->num_ifaces == 0)
    return;
  if (!card->opened) {
    if (card_open(card) != LUMO_ERR_NONE) {
      lumo_errno = LUMO_ERR_NONE;
      return;
    }
  }
  tcp_round_begin();
  lumo::scope_guard round_end([] { tcp_round_end(); });
  for (int taken = 0; taken < 100; taken++) {
    if (stop && *stop && taken >= 11)
      return;
    lumo_netbuff *nb = card->driver->recv(card);
    if (!nb) {
      card->last_poll = lumo_get_time_ms();
      break;
    }
    if (lumo_net_recv_ethernet_packet(nb, card) != LUMO_ERR_NONE) {
      lumo_dprintf("net", "error receiving: %d: %s\n", lumo_errno, lumo_errmsg);
      lumo_errno = LUMO_ERR_NONE;
    }
  }
  lumo_print_error();
}

} // namespace lumo::net

using namespace lumo::net;

void lumo_net_card_register(struct lumo_net_card *card) {
  lumo_list_push_item(&lumo_net_cards, card);
}

void lumo_net_card_unregister(struct lumo_net_card *card) {
  lumo_net_network_level_interface *next = nullptr;
  for (lumo_net_network_level_interface *inf = lumo_net_network_level_interfaces; inf;
       inf = next) {
    next = inf->next;
    if (inf->card == card)
      lumo_net_del_addr(inf);
  }
  card_close(card);
  slaac_forget(card);
  lumo_list_remove_item(card);
  lumo_free(card->link_layer_table);
  card->link_layer_table = nullptr;
}

struct lumo_net_card *lumo_net_card_find(const char *name) {
  for (lumo_net_card *card = lumo_net_cards; card; card = card->next)
    if (lumo_strcmp(card->name, name) == 0)
      return card;
  return nullptr;
}

struct lumo_net_network_level_interface *lumo_net_interface_find(const char *name) {
  for (lumo_net_network_level_interface *inf = lumo_net_network_level_interfaces; inf;
       inf = inf->next)
    if (lumo_strcmp(inf->name, name) == 0)
      return inf;
  return nullptr;
}

struct lumo_net_network_level_interface *
lumo_net_add_addr(const char *name, struct lumo_net_card *card,
                  const struct lumo_net_network_level_address *address,
                  const struct lumo_net_link_level_address *hwaddress, uint32_t flags) {
  auto *inf = static_cast<lumo_net_network_level_interface *>(
      lumo_zalloc(sizeof(lumo_net_network_level_interface)));
  if (!inf)
    return nullptr;
  inf->name = lumo_strdup(name);
  if (!inf->name) {
    lumo_free(inf);
    return nullptr;
  }
  inf->card = card;
  inf->address = *address;
  inf->hwaddress = *hwaddress;
  inf->flags = flags;
  if (interface_publish(inf) != LUMO_ERR_NONE) {
    lumo_free(inf->name);
    lumo_free(inf);
    return nullptr;
  }
  // A new configuration of the same name on the same card replaces the
  // old one; answers would otherwise go to whichever came last.
  lumo_net_network_level_interface *next = nullptr;
  for (lumo_net_network_level_interface *old = lumo_net_network_level_interfaces; old;
       old = next) {
    next = old->next;
    if (old->card == card && lumo_strcmp(old->name, name) == 0) {
      routes_forget_interface(old);
      udp_forget_interface(old);
      tcp_forget_interface(old);
      lumo_list_remove_item(old);
      card->num_ifaces--;
      lumo_free(old->dhcp_ack);
      lumo_free(old->name);
      lumo_free(old);
    }
  }
  lumo_list_push_item(&lumo_net_network_level_interfaces, inf);
  card->num_ifaces++;
  return inf;
}

void lumo_net_del_addr(struct lumo_net_network_level_interface *inf) {
  routes_forget_interface(inf);
  udp_forget_interface(inf);
  tcp_forget_interface(inf);
  interface_unpublish(inf);
  lumo_list_remove_item(inf);
  inf->card->num_ifaces--;
  lumo_free(inf->dhcp_ack);
  lumo_free(inf->name);
  lumo_free(inf);
}

void lumo_net_link_layer_add_address(struct lumo_net_card *card,
                                     const struct lumo_net_network_level_address *nl,
                                     const struct lumo_net_link_level_address *ll,
                                     int override) {
  if (card->link_layer_table)
    for (int i = 0; i < LUMO_NET_LINK_LAYER_CACHE_SIZE; i++) {
      lumo_net_link_layer_entry &e = card->link_layer_table[i];
      if (e.avail && lumo_net_addr_cmp(&e.nl_address, nl) == 0) {
        if (override)
          e.ll_address = *ll;
        return;
      }
    }
  if (!card->link_layer_table) {
    card->link_layer_table = static_cast<lumo_net_link_layer_entry *>(
        lumo_zalloc(LUMO_NET_LINK_LAYER_CACHE_SIZE * sizeof(lumo_net_link_layer_entry)));
    if (!card->link_layer_table)
      return;
  }
  lumo_net_link_layer_entry &e = card->link_layer_table[card->new_ll_entry];
  e.avail = 1;
  e.nl_address = *nl;
  e.ll_address = *ll;
  card->new_ll_entry = (card->new_ll_entry + 1) % LUMO_NET_LINK_LAYER_CACHE_SIZE;
}

namespace {

const lumo_net_link_layer_entry *cache_find(lumo_net_card *card,
                                            const lumo_net_network_level_address *addr) {
  if (!card->link_layer_table)
    return nullptr;
  for (int i = 0; i < LUMO_NET_LINK_LAYER_CACHE_SIZE; i++) {
    const lumo_net_link_layer_entry &e = card->link_layer_table[i];
    if (e.avail && lumo_net_addr_cmp(&e.nl_address, addr) == 0)
      return &e;
  }
  return nullptr;
}

bool is_ipv4_broadcast(const lumo_net_network_level_address *addr) {
  return addr->type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4 && addr->ipv4 == 0xffffffffU;
}

} // namespace

int lumo_net_link_layer_resolve_check(struct lumo_net_network_level_interface *inf,
                                      const struct lumo_net_network_level_address *addr) {
  return is_ipv4_broadcast(addr) || cache_find(inf->card, addr) != nullptr;
}

lumo_err_t lumo_net_link_layer_resolve(struct lumo_net_network_level_interface *inf,
                                       const struct lumo_net_network_level_address *addr,
                                       struct lumo_net_link_level_address *ll) {
  if (is_ipv4_broadcast(addr) ||
      addr->type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_DHCP_RECV) {
    *ll = ethernet_broadcast;
    return LUMO_ERR_NONE;
  }
  if (addr->type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6 && addr->ipv6[0] == 0xff) {
    // RFC 2464: 33:33 and the last four bytes of the group.
    ll->type = LUMO_NET_LINK_LEVEL_PROTOCOL_ETHERNET;
    ll->mac[0] = ll->mac[1] = 0x33;
    lumo_memmove(ll->mac + 2, addr->ipv6 + 12, 4);
    return LUMO_ERR_NONE;
  }
  if (const lumo_net_link_layer_entry *e = cache_find(inf->card, addr)) {
    *ll = e->ll_address;
    return LUMO_ERR_NONE;
  }
  if (addr->type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4) {
    lumo_err_t err = arp_send_request(inf, addr);
    if (err != LUMO_ERR_NONE)
      return err;
  } else if (addr->type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6) {
    lumo_err_t err = icmp6_send_request(inf, addr);
    if (err != LUMO_ERR_NONE)
      return err;
  } else {
    return lumo_error(LUMO_ERR_INTERNAL, "unsupported address type %d", int(addr->type));
  }
  if (const lumo_net_link_layer_entry *e = cache_find(inf->card, addr)) {
    *ll = e->ll_address;
    return LUMO_ERR_NONE;
  }
  return lumo_error(LUMO_ERR_TIMEOUT, "timeout: could not resolve hardware address");
}

void lumo_net_poll_cards(unsigned time_ms, int *stop_condition) {
  uint64_t start = lumo_get_time_ms();
  while (lumo_get_time_ms() - start < time_ms && !(stop_condition && *stop_condition)) {
    for (lumo_net_card *card = lumo_net_cards; card; card = card->next)
      poll_card(card, stop_condition);
    lumo_net_tcp_retransmit();
  }
}
