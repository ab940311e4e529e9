// The DNS commands: a lookup, and adding, removing and listing servers.
#include <lumo/command.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>

#include "net_stack.h"

namespace {

struct option_name {
  const char *flag;
  const char *text;
};

// Indexed by lumo_net_dns_option.
constexpr option_name option_names[] = {
    {"--only-ipv4", "only ipv4"},
    {"--only-ipv6", "only ipv6"},
    {"--prefer-ipv4", "prefer ipv4"},
    {"--prefer-ipv6", "prefer ipv6"},
};

lumo_err_t cmd_nslookup(lumo_command_t, int argc, char **argv) {
  if (argc != 1 && argc != 2)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "two arguments expected");
  lumo_net_dns_server server{};
  server.option = LUMO_NET_DNS_OPTION_PREFER_IPV4;
  if (argc == 2) {
    lumo_err_t err = lumo_net_resolve_address(argv[1], &server.address);
    if (err != LUMO_ERR_NONE)
      return err;
  }
  lumo_size_t count = 0;
  lumo_net_network_level_address *found = nullptr;
  lumo_err_t err = lumo_net_dns_lookup(argv[0], argc == 2 ? &server : nullptr, argc == 2,
                                       &count, &found, 0);
  lumo::heap_ptr<lumo_net_network_level_address> held(found);
  if (err != LUMO_ERR_NONE)
    return err;
  char text[LUMO_NET_MAX_STR_ADDR_LEN];
  for (lumo_size_t i = 0; i < count; i++) {
    lumo_net_addr_to_str(&found[i], text);
    lumo_printf("%s\n", text);
  }
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_add_dns(lumo_command_t, int argc, char **argv) {
  if (argc != 1 && argc != 2)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "one argument expected");
  lumo_net_dns_server server{};
  server.option = LUMO_NET_DNS_OPTION_PREFER_IPV4;
  if (argc == 2) {
    lumo_size_t i = 0;
    while (i < LUMO_ARRAY_SIZE(option_names) &&
           lumo_strcmp(argv[1], option_names[i].flag))
      i++;
    if (i == LUMO_ARRAY_SIZE(option_names))
      return lumo_error(LUMO_ERR_BAD_ARGUMENT, "invalid argument");
    server.option = lumo_net_dns_option(i);
  }
  lumo_err_t err = lumo_net_resolve_address(argv[0], &server.address);
  if (err != LUMO_ERR_NONE)
    return err;
  return lumo_net_add_dns_server(&server);
}

lumo_err_t cmd_del_dns(lumo_command_t, int argc, char **argv) {
  if (argc != 1)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "one argument expected");
  lumo_net_dns_server server{};
  lumo_err_t err = lumo_net_resolve_address(argv[0], &server.address);
  if (err != LUMO_ERR_NONE)
    return err;
  lumo_net_remove_dns_server(&server);
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_ls_dns(lumo_command_t, int, char **) {
  char text[LUMO_NET_MAX_STR_ADDR_LEN];
  lumo_size_t count = 0;
  const lumo_net_dns_server *servers = lumo::net::dns_servers(&count);
  for (lumo_size_t i = 0; i < count; i++) {
    lumo_net_addr_to_str(&servers[i].address, text);
    const unsigned option = unsigned(servers[i].option);
    lumo_printf("%s (%s)\n", text,
                option < LUMO_ARRAY_SIZE(option_names) ? option_names[option].text : "?");
  }
  return LUMO_ERR_NONE;
}

constexpr lumo::net::command_entry command_table[] = {
    {"net_nslookup", cmd_nslookup, "ADDRESS DNSSERVER", "Perform a DNS lookup"},
    {"net_add_dns", cmd_add_dns, "DNSSERVER", "Add a DNS server"},
    {"net_del_dns", cmd_del_dns, "DNSSERVER", "Remove a DNS server"},
    {"net_ls_dns", cmd_ls_dns, "", "List DNS servers"},
};

lumo_command_t commands[LUMO_ARRAY_SIZE(command_table)];

} // namespace

namespace lumo::net {

void dns_init(void) {
  register_commands(command_table, commands, LUMO_ARRAY_SIZE(commands));
}

void dns_commands_unregister(void) {
  unregister_commands(commands, LUMO_ARRAY_SIZE(commands));
}

} // namespace lumo::net
