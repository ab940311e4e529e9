// The commands that add, remove and list addresses, routes and cards.
#include <lumo/command.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/net.h>

#include "net_stack.h"

namespace {

lumo_err_t cmd_add_addr(lumo_command_t, int argc, char **argv) {
  if (argc != 3)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "three arguments expected");
  lumo_net_card *card = lumo_net_card_find(argv[1]);
  if (!card)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "card not found");
  lumo_net_network_level_address addr{};
  lumo_err_t err = lumo_net_resolve_address(argv[2], &addr);
  if (err != LUMO_ERR_NONE)
    return err;
  lumo_net_network_level_interface *inf =
      lumo_net_add_addr(argv[0], card, &addr, &card->default_address, 0);
  if (!inf)
    return lumo_errno;
  return lumo_net_add_ipv4_local(inf, -1);
}

lumo_err_t cmd_del_addr(lumo_command_t, int argc, char **argv) {
  if (argc != 1)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "one argument expected");
  lumo_net_network_level_interface *inf = lumo_net_interface_find(argv[0]);
  if (!inf)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "address not found");
  lumo_net_del_addr(inf);
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_add_route(lumo_command_t, int argc, char **argv) {
  if (argc < 3)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "three arguments expected");
  lumo_net_network_level_netaddress target{};
  lumo_err_t err = lumo_net_resolve_net_address(argv[1], &target);
  if (err != LUMO_ERR_NONE)
    return err;
  if (lumo_strcmp(argv[2], "gw") == 0 && argc >= 4) {
    lumo_net_network_level_address gw{};
    err = lumo_net_resolve_address(argv[3], &gw);
    if (err != LUMO_ERR_NONE)
      return err;
    return lumo_net_add_route_gw(argv[0], target, gw, nullptr);
  }
  lumo_net_network_level_interface *inf = lumo_net_interface_find(argv[2]);
  if (!inf)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "unrecognised network interface `%s'",
                      argv[2]);
  return lumo_net_add_route(argv[0], target, inf);
}

lumo_err_t cmd_del_route(lumo_command_t, int argc, char **argv) {
  if (argc != 1)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "one argument expected");
  return lumo_net_del_route(argv[0]);
}

lumo_err_t cmd_ipv6_autoconf(lumo_command_t, int argc, char **argv) {
  return lumo::net::ipv6_autoconf_command(argc, argv);
}

lumo_err_t cmd_ls_cards(lumo_command_t, int, char **) {
  char mac[LUMO_NET_MAX_STR_HWADDR_LEN];
  for (lumo_net_card *card = lumo_net_cards; card; card = card->next) {
    lumo_net_hwaddr_to_str(&card->default_address, mac);
    lumo_printf("%s %s\n", card->name, mac);
  }
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_ls_addr(lumo_command_t, int, char **) {
  char mac[LUMO_NET_MAX_STR_HWADDR_LEN];
  char addr[LUMO_NET_MAX_STR_ADDR_LEN];
  for (lumo_net_network_level_interface *inf = lumo_net_network_level_interfaces; inf;
       inf = inf->next) {
    lumo_net_hwaddr_to_str(&inf->hwaddress, mac);
    lumo_net_addr_to_str(&inf->address, addr);
    lumo_printf("%s %s %s\n", inf->name, mac, addr);
  }
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_ls_routes(lumo_command_t, int, char **) {
  char text[LUMO_NET_MAX_STR_ADDR_LEN];
  for (lumo_net_route *route = lumo_net_routes; route; route = route->next) {
    lumo_printf("%s ", route->name);
    if (route->target.type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4) {
      auto *b = reinterpret_cast<const uint8_t *>(&route->target.base.ipv4);
      lumo_printf("%d.%d.%d.%d/%d ", b[0], b[1], b[2], b[3], route->target.masksize);
    } else {
      lumo_net_network_level_address base{};
      base.type = route->target.type;
      lumo_memmove(base.ipv6, &route->target.base, sizeof(base.ipv6));
      lumo_net_addr_to_str(&base, text);
      lumo_printf("%s/%d ", text, route->target.masksize);
    }
    if (route->is_gateway) {
      lumo_net_addr_to_str(&route->gw, text);
      lumo_printf("gw %s", text);
    } else {
      lumo_printf("%s", route->interface->name);
    }
    lumo_printf("\n");
  }
  return LUMO_ERR_NONE;
}

constexpr lumo::net::command_entry command_table[] = {
    {"net_add_addr", cmd_add_addr, "SHORTNAME CARD ADDRESS", "Add a network address."},
    {"net_del_addr", cmd_del_addr, "SHORTNAME", "Delete a network address."},
    {"net_add_route", cmd_add_route, "SHORTNAME NET [INTERFACE| gw GATEWAY]",
     "Add a network route."},
    {"net_del_route", cmd_del_route, "SHORTNAME", "Delete a network route."},
    {"net_ls_routes", cmd_ls_routes, "", "list network routes"},
    {"net_ls_cards", cmd_ls_cards, "", "list network cards"},
    {"net_ls_addr", cmd_ls_addr, "", "list network addresses"},
    {"net_ipv6_autoconf", cmd_ipv6_autoconf, "[CARD]",
     "Perform an IPv6 autoconfiguration"},
};

lumo_command_t commands[LUMO_ARRAY_SIZE(command_table)];

} // namespace

namespace lumo::net {

void register_commands(const command_entry *table, lumo_command_t *handles,
                       lumo_size_t count) {
  for (lumo_size_t i = 0; i < count; i++)
    handles[i] = lumo_register_command(table[i].name, table[i].fn, table[i].usage,
                                       table[i].summary);
}

void unregister_commands(lumo_command_t *handles, lumo_size_t count) {
  for (lumo_size_t i = 0; i < count; i++) {
    if (handles[i])
      lumo_unregister_command(handles[i]);
    handles[i] = nullptr;
  }
}

void commands_register(void) {
  register_commands(command_table, commands, LUMO_ARRAY_SIZE(commands));
}

void commands_unregister(void) {
  unregister_commands(commands, LUMO_ARRAY_SIZE(commands));
}

} // namespace lumo::net
