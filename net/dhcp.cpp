// The DHCP/BOOTP client of the net plug-in: an interface from an
// acknowledgement (also the firmware's own, for a network boot), the
// negotiation commands and the option command.
#include <lumo/command.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/netbuff.h>
#include <lumo/time.h>
#include <lumo/writer.h>

#include "dhcp_message.h"
#include "net_boot.h"
#include "net_stack.h"

namespace dhcp = lumo::dhcp;

namespace {

constexpr int max_rounds = 128;
constexpr int max_interval = 32;
constexpr unsigned round_ms = 200;
constexpr uint16_t server_port = 67;

uint32_t wire32(const uint8_t b[4]) {
  uint32_t v;
  lumo_memmove(&v, b, 4);
  return v;
}

lumo_net_network_level_address ipv4_of(const uint8_t b[4]) {
  return lumo::net::ipv4(wire32(b));
}

void publish(const char *intername, const char *suffix, const void *value,
             lumo_size_t length) {
  if (lumo_env_set_net_property(intername, suffix, static_cast<const char *>(value),
                                length) != LUMO_ERR_NONE)
    lumo_print_error();
}

void publish_option(const uint8_t *msg, lumo_size_t size, const char *intername,
                    uint8_t code, const char *suffix) {
  dhcp::option o;
  if (dhcp::find_option(msg, size, code, &o) && o.length)
    publish(intername, suffix, o.data, o.length);
}

// A new string of the text and its length.
char *copy_text(const char *prefix, const char *text, lumo_size_t length) {
  const lumo_size_t plen = lumo_strlen(prefix);
  auto *s = static_cast<char *>(lumo_malloc(plen + length + 1));
  if (!s)
    return nullptr;
  lumo_memmove(s, prefix, plen);
  lumo_memmove(s + plen, text, length);
  s[plen + length] = 0;
  return s;
}

lumo_net_network_level_interface *configure_by_ack(const char *name, lumo_net_card *card,
                                                   uint32_t flags, const void *ack,
                                                   lumo_size_t size, int is_def,
                                                   char **device, char **path) {
  if (device)
    *device = nullptr;
  if (path)
    *path = nullptr;
  const auto *msg = static_cast<const uint8_t *>(ack);
  dhcp::reply r;
  if (!dhcp::parse_reply(msg, size, &r)) {
    lumo_error(LUMO_ERR_BAD_ARGUMENT, "malformed DHCP acknowledgement");
    return nullptr;
  }
  lumo_net_link_level_address hw{};
  hw.type = LUMO_NET_LINK_LEVEL_PROTOCOL_ETHERNET;
  lumo_memmove(hw.mac, r.chaddr, r.hlen);
  const lumo_net_network_level_address addr = ipv4_of(r.yiaddr);
  lumo_net_network_level_interface *inf =
      lumo_net_add_addr(name, card, &addr, &hw, flags);
  if (!inf)
    return nullptr;

  char next_server[16] = "";
  if (wire32(r.siaddr)) {
    lumo_snprintf(next_server, sizeof next_server, "%d.%d.%d.%d", r.siaddr[0],
                  r.siaddr[1], r.siaddr[2], r.siaddr[3]);
    publish(name, "next_server", next_server, lumo_strlen(next_server));
  }
  if (is_def) {
    lumo_free(lumo_net_default_server);
    lumo_net_default_server = nullptr;
    if (*next_server) {
      lumo_net_default_server = lumo_strdup(next_server);
      if (!lumo_net_default_server)
        lumo_print_error();
    }
    if (lumo_env_set("net_default_interface", name) != LUMO_ERR_NONE ||
        lumo_env_export("net_default_interface") != LUMO_ERR_NONE)
      lumo_print_error();
  }
  if (device && *next_server &&
      !(*device = copy_text("tftp,", next_server, lumo_strlen(next_server))))
    lumo_print_error();
  if (r.server_name_length) {
    publish(name, "dhcp_server_name", r.server_name, r.server_name_length);
    if (is_def && !lumo_net_default_server &&
        !(lumo_net_default_server = copy_text("", r.server_name, r.server_name_length)))
      lumo_print_error();
    if (device && !*device &&
        !(*device = copy_text("tftp,", r.server_name, r.server_name_length)))
      lumo_print_error();
  }
  if (r.boot_file_length) {
    publish(name, "boot_file", r.boot_file, r.boot_file_length);
    if (path) {
      // The boot file's directory, from the server's root.
      lumo_size_t dir = r.boot_file_length;
      while (dir > 0 && r.boot_file[dir - 1] != '/')
        dir--;
      if (dir > 0)
        dir--;
      const char *lead = r.boot_file[0] == '/' ? "" : "/";
      if (!(*path = copy_text(lead, r.boot_file, dir)))
        lumo_print_error();
    }
  }

  dhcp::option o;
  int mask = -1;
  if (dhcp::find_option(msg, size, dhcp::opt_subnet_mask, &o) && o.length == 4)
    mask = dhcp::mask_size(o.data);
  if (lumo_net_add_ipv4_local(inf, mask) != LUMO_ERR_NONE)
    lumo_print_error();

  if (dhcp::find_option(msg, size, dhcp::opt_routers, &o) && o.length &&
      o.length % 4 == 0) {
    // The first router that is an address at all (0.0.0.0 is none).
    for (lumo_size_t i = 0; i < o.length; i += 4) {
      if (!wire32(o.data + i))
        continue;
      char *route = lumo_xasprintf("%s:default", name);
      lumo_net_network_level_netaddress target{};
      target.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4;
      if (!route || lumo_net_add_route_gw(route, target, ipv4_of(o.data + i), nullptr) !=
                        LUMO_ERR_NONE)
        lumo_print_error();
      lumo_free(route);
      break;
    }
  }

  if (dhcp::find_option(msg, size, dhcp::opt_dns, &o) && o.length % 4 == 0)
    for (lumo_size_t i = 0; i < o.length; i += 4) {
      // A lease given again names the same servers: each is listed once.
      const lumo_net_dns_server server{ipv4_of(o.data + i),
                                       LUMO_NET_DNS_OPTION_PREFER_IPV4};
      lumo_net_remove_dns_server(&server);
      if (wire32(o.data + i) && lumo_net_add_dns_server(&server) != LUMO_ERR_NONE)
        lumo_print_error();
    }

  publish_option(msg, size, name, dhcp::opt_hostname, "hostname");
  publish_option(msg, size, name, dhcp::opt_domain, "domain");
  publish_option(msg, size, name, dhcp::opt_root_path, "rootpath");
  publish_option(msg, size, name, dhcp::opt_extensions_path, "extensionspath");
  publish_option(msg, size, name, dhcp::opt_client_id, "clientid");
  if (dhcp::find_option(msg, size, dhcp::opt_client_uuid, &o) && o.length == 17) {
    char uuid[37];
    dhcp::format_uuid(o.data + 1, uuid);
    publish(name, "clientuuid", uuid, 36);
  }

  lumo_free(inf->dhcp_ack);
  inf->dhcp_ack = lumo_malloc(size);
  inf->dhcp_acklen = 0;
  if (inf->dhcp_ack) {
    lumo_memmove(inf->dhcp_ack, ack, size);
    inf->dhcp_acklen = size;
  } else {
    lumo_errno = LUMO_ERR_NONE;
  }
  return inf;
}

// A negotiation in progress: a temporary interface without an address.
struct pending {
  lumo_net_network_level_interface inf;
  char name[64];
  uint64_t start_ms;
  bool linked;
};

void unlink_pending(pending *p) {
  if (!p->linked)
    return;
  lumo_list_remove_item(&p->inf);
  p->inf.card->num_ifaces--;
  p->linked = false;
}

pending *pending_of(lumo_net_network_level_interface *inf) {
  return reinterpret_cast<pending *>(inf);
}

// A temporary interface's records are allocated by the command that waits
// for it; only those may be given to process_reply.
constinit pending *negotiating = nullptr;
constinit lumo_size_t negotiating_count = 0;

bool is_pending(lumo_net_network_level_interface *inf) {
  for (lumo_size_t i = 0; i < negotiating_count; i++)
    if (&negotiating[i].inf == inf)
      return negotiating[i].linked;
  return false;
}

lumo_err_t send_message(pending *p) {
  lumo_net_network_level_interface *inf = &p->inf;
  lumo::netbuff_owner nb(lumo_netbuff_alloc(LUMO_NET_UDP_HEADROOM + dhcp::request_size));
  if (!nb)
    return lumo_errno;
  lumo_err_t err = lumo_netbuff_reserve(nb.get(), LUMO_NET_UDP_HEADROOM);
  if (err == LUMO_ERR_NONE)
    err = lumo_netbuff_put(nb.get(), dhcp::request_size);
  if (err != LUMO_ERR_NONE)
    return err;

  dhcp::request_params params{};
  if (!inf->srv_id) {
    // A new transaction: the clock mixed with the card's address, so that
    // machines started together pick different ones.
    uint32_t xid = uint32_t(lumo_get_time_ms());
    for (int i = 0; i < LUMO_NET_MAC_LEN; i++)
      xid = xid * 31 + inf->hwaddress.mac[i];
    inf->xid = xid;
  }
  params.xid = inf->xid;
  params.secs = uint16_t(lumo_divmod64(lumo_get_time_ms() - p->start_ms, 1000, nullptr));
  lumo_memmove(params.chaddr, inf->hwaddress.mac, 6);
  lumo_memmove(params.server_id, &inf->srv_id, 4);
  lumo_memmove(params.offered, &inf->my_ip, 4);
  if (!dhcp::build_request(nb->data, lumo_netbuff_len(nb.get()), params))
    return lumo_error(LUMO_ERR_INTERNAL, "DHCP message does not fit");

  err = lumo_netbuff_push(nb.get(), LUMO_NET_UDP_HEADER_SIZE);
  if (err != LUMO_ERR_NONE)
    return err;
  lumo::writer w(nb->data, LUMO_NET_UDP_HEADER_SIZE);
  w.put_u16be(lumo::net::dhcp_client_port);
  w.put_u16be(server_port);
  w.put_u16be(uint16_t(lumo_netbuff_len(nb.get())));
  w.put_u16be(0);
  lumo_net_network_level_address src{}, dst{};
  src.type = dst.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4;
  dst.ipv4 = 0xffffffff;
  const uint16_t sum = lumo_net_ip_transport_checksum(nb.get(), 17, &src, &dst);
  lumo_memmove(nb->data + 6, &sum, 2);
  lumo_net_link_level_address broadcast{};
  lumo_memset(broadcast.mac, 0xff, LUMO_NET_MAC_LEN);
  return lumo_net_send_ip_packet(inf, &dst, &broadcast, nb.get(), 17);
}

lumo_err_t process_reply(lumo_netbuff *nb, lumo_net_network_level_interface *inf) {
  if (!is_pending(inf))
    return LUMO_ERR_NONE;
  const uint8_t *msg = nb->data;
  const lumo_size_t size = lumo_netbuff_len(nb);
  dhcp::reply r;
  // Every state takes only replies to its own transaction.
  if (!dhcp::parse_reply(msg, size, &r) || r.xid != inf->xid)
    return LUMO_ERR_NONE;
  const uint32_t server = wire32(r.server_id);
  bool configure = false;
  if (!inf->srv_id) {
    if (r.message_type == dhcp::type_bootp) {
      configure = true;
    } else if (r.message_type == dhcp::type_offer && server) {
      inf->srv_id = server;
      inf->my_ip = wire32(r.yiaddr);
      inf->dhcp_tmo_left = inf->dhcp_tmo = 1;
    }
  } else if (server == inf->srv_id) {
    if (r.message_type == dhcp::type_ack) {
      configure = true;
    } else if (r.message_type == dhcp::type_nak) {
      inf->srv_id = inf->my_ip = 0;
      inf->dhcp_tmo_left = inf->dhcp_tmo = 1;
    }
  }
  if (!configure)
    return LUMO_ERR_NONE;
  char *name = lumo_xasprintf("%s:dhcp", inf->card->name);
  if (!name)
    return lumo_errno;
  lumo_net_network_level_interface *made =
      configure_by_ack(name, inf->card, 0, msg, size, 0, nullptr, nullptr);
  lumo_free(name);
  if (!made) {
    lumo_print_error();
    return LUMO_ERR_NONE;
  }
  unlink_pending(pending_of(inf));
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_dhcp(lumo_command_t, int argc, char **argv) {
  lumo_size_t count = 0;
  for (lumo_net_card *card = lumo_net_cards; card; card = card->next)
    if (argc == 0 || lumo_strcmp(card->name, argv[0]) == 0)
      count++;
  if (!count)
    return lumo_error(LUMO_ERR_NET_NO_CARD, "no network card found");
  lumo::heap_ptr<pending> all(
      static_cast<pending *>(lumo_zalloc(count * sizeof(pending))));
  if (!all)
    return lumo_errno;

  const uint64_t start = lumo_get_time_ms();
  lumo_size_t i = 0;
  for (lumo_net_card *card = lumo_net_cards; card; card = card->next) {
    if (argc != 0 && lumo_strcmp(card->name, argv[0]) != 0)
      continue;
    pending *p = &all.get()[i++];
    lumo_snprintf(p->name, sizeof p->name, "%s:dhcp_tmp", card->name);
    p->inf.name = p->name;
    p->inf.card = card;
    p->inf.address.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_DHCP_RECV;
    p->inf.hwaddress = card->default_address;
    p->inf.dhcp_tmo_left = p->inf.dhcp_tmo = 1;
    p->start_ms = start;
    lumo_list_push_item(&lumo_net_network_level_interfaces, &p->inf);
    card->num_ifaces++;
    p->linked = true;
  }
  negotiating = all.get();
  negotiating_count = count;

  for (int round = 0; round < max_rounds; round++) {
    bool waiting = false;
    for (i = 0; i < count; i++) {
      pending *p = &all.get()[i];
      lumo_net_network_level_interface *inf = &p->inf;
      if (!p->linked || inf->dhcp_tmo > max_interval)
        continue;
      if (--inf->dhcp_tmo_left > 0) {
        waiting = true;
        continue;
      }
      inf->dhcp_tmo *= 2;
      if (inf->dhcp_tmo > max_interval)
        continue;
      if (send_message(p) == LUMO_ERR_NONE) {
        inf->dhcp_tmo_left = inf->dhcp_tmo;
        waiting = true;
      } else {
        lumo_print_error();
        inf->dhcp_tmo = max_interval + 1;
      }
    }
    if (!waiting)
      break;
    lumo_net_poll_cards(round_ms, nullptr);
  }

  lumo_err_t result = LUMO_ERR_NONE;
  for (i = 0; i < count; i++) {
    pending *p = &all.get()[i];
    if (!p->linked)
      continue;
    lumo_error_push();
    unlink_pending(p);
    result = lumo_error(LUMO_ERR_FILE_NOT_FOUND, "couldn't autoconfigure %s",
                        p->inf.card->name);
  }
  negotiating = nullptr;
  negotiating_count = 0;
  return result;
}

lumo_err_t cmd_dhcp_option(lumo_command_t, int argc, char **argv) {
  if (argc < 4)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "four arguments expected");
  lumo_net_network_level_interface *inf = lumo_net_interface_find(argv[1]);
  if (!inf)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "unrecognised network interface `%s'",
                      argv[1]);
  if (!inf->dhcp_ack)
    return lumo_error(LUMO_ERR_IO, "no DHCP info found");
  const auto *msg = static_cast<const uint8_t *>(inf->dhcp_ack);
  if (!dhcp::has_options(msg, inf->dhcp_acklen))
    return lumo_error(LUMO_ERR_IO, "no DHCP options found");
  const char *end = nullptr;
  lumo_errno = LUMO_ERR_NONE;
  const unsigned long code = lumo_strtoul(argv[2], &end, 0);
  if (lumo_errno != LUMO_ERR_NONE)
    return lumo_errno;
  if (code < 1 || code > 254)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "invalid DHCP option code");
  dhcp::option o;
  if (!dhcp::find_option(msg, inf->dhcp_acklen, uint8_t(code), &o))
    return lumo_error(LUMO_ERR_IO, "no DHCP option %u found", unsigned(code));

  lumo::heap_ptr<char> value;
  if (lumo_strcmp(argv[3], "string") == 0) {
    value.reset(copy_text("", reinterpret_cast<const char *>(o.data), o.length));
  } else if (lumo_strcmp(argv[3], "number") == 0) {
    uint64_t n = 0;
    for (lumo_size_t k = 0; k < o.length; k++)
      n = n << 8 | o.data[k];
    value.reset(lumo_xasprintf("%llu", (unsigned long long)n));
  } else if (lumo_strcmp(argv[3], "hex") == 0) {
    value.reset(static_cast<char *>(lumo_malloc(2 * lumo_size_t(o.length) + 1)));
    if (value)
      for (lumo_size_t k = 0; k < o.length; k++)
        lumo_snprintf(value.get() + 2 * k, 3, "%02x", o.data[k]);
    if (value)
      value.get()[2 * lumo_size_t(o.length)] = 0;
  } else {
    return lumo_error(LUMO_ERR_BAD_ARGUMENT,
                      "unrecognised DHCP option format specification `%s'", argv[3]);
  }
  if (!value)
    return lumo_errno;
  if (lumo_strcmp(argv[0], "-") == 0) {
    lumo_printf("%s\n", value.get());
    return LUMO_ERR_NONE;
  }
  return lumo_env_set(argv[0], value.get());
}

constexpr lumo::net::command_entry command_table[] = {
    {"net_bootp", cmd_dhcp, "[CARD]", "perform a bootp autoconfiguration"},
    {"net_dhcp", cmd_dhcp, "[CARD]", "perform a DHCP autoconfiguration"},
    {"net_get_dhcp_option", cmd_dhcp_option, "VAR INTERFACE NUMBER DESCRIPTION",
     "retrieve DHCP option and save it into VAR. If VAR is - then print the value."},
};

lumo_command_t commands[LUMO_ARRAY_SIZE(command_table)];

} // namespace

namespace lumo::net {

void bootp_init() {
  register_commands(command_table, commands, LUMO_ARRAY_SIZE(commands));
  lumo_net_process_dhcp = process_reply;
  lumo_net_configure_by_dhcp_ack = configure_by_ack;
}

void bootp_fini() {
  lumo_net_process_dhcp = nullptr;
  lumo_net_configure_by_dhcp_ack = nullptr;
  unregister_commands(commands, LUMO_ARRAY_SIZE(commands));
}

} // namespace lumo::net
