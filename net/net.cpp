// net: the plug-in's start and end, the variables it publishes, and the
// polling of the cards from the kernel's idle loop.
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/loader.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/term.h>
#include <lumo/time.h>

#include "net_boot.h"
#include "net_stack.h"
#include "tcp_socket.h"

struct lumo_net_app_protocol *lumo_net_app_level_list;
char *lumo_net_default_server;
lumo_err_t (*lumo_net_process_dhcp)(struct lumo_netbuff *nb,
                                    struct lumo_net_network_level_interface *inf);
struct lumo_net_network_level_interface *(*lumo_net_configure_by_dhcp_ack)(
    const char *name, struct lumo_net_card *card, uint32_t flags, const void *ack,
    lumo_size_t size, int is_def, char **device, char **path);

namespace {

lumo_preboot_t preboot_hook;

// Every read-only variable this plug-in made for an interface, so that it
// can be replaced and removed with the interface.
struct property {
  property *next;
  property **prev;
  char *intername;
  char *varname;
};
property *properties;

// Refuses every change: the old value stays.
char *read_only(lumo_env_var *var, const char *) { return lumo_strdup(var->value); }

char *variable_name(const char *intername, const char *suffix) {
  char *name = lumo_xasprintf("net_%s_%s", intername, suffix);
  if (name)
    for (char *p = name; *p; p++)
      if (*p == ':')
        *p = '_';
  return name;
}

// Sets a read-only variable past its hook.
lumo_err_t set_read_only(const char *name, const char *value) {
  lumo_err_t err = lumo_register_variable_hook(name, nullptr, nullptr);
  if (err == LUMO_ERR_NONE)
    err = lumo_env_set(name, value);
  if (err == LUMO_ERR_NONE)
    err = lumo_register_variable_hook(name, nullptr, read_only);
  if (err == LUMO_ERR_NONE)
    err = lumo_env_export(name);
  return err;
}

void unset_variable(const char *name) {
  lumo_register_variable_hook(name, nullptr, nullptr);
  lumo_env_unset(name);
}

const char *default_server_read(lumo_env_var *, const char *) {
  return lumo_net_default_server ? lumo_net_default_server : "";
}

char *default_server_write(lumo_env_var *, const char *val) {
  char *copy = lumo_strdup(val);
  if (!copy)
    return nullptr;
  char *value = lumo_strdup(val);
  if (!value) {
    lumo_free(copy);
    return nullptr;
  }
  lumo_free(lumo_net_default_server);
  lumo_net_default_server = copy;
  return value;
}

// net_default_ip and net_default_mac read the variable of the interface
// that net_default_interface names.
const char *default_property(const char *suffix) {
  const char *intername = lumo_env_get("net_default_interface");
  if (!intername)
    return nullptr;
  char *name = variable_name(intername, suffix);
  if (!name)
    return nullptr;
  const char *value = lumo_env_get(name);
  lumo_free(name);
  return value;
}

const char *default_ip_read(lumo_env_var *, const char *) {
  return default_property("ip");
}
const char *default_mac_read(lumo_env_var *, const char *) {
  return default_property("mac");
}

// Writing passes the value on to the interface's variable, which keeps
// its own value; nothing is stored here.
char *default_pass_on(lumo_env_var *var, const char *val) {
  const char *intername = lumo_env_get("net_default_interface");
  if (intername) {
    char *name = variable_name(
        intername, lumo_strcmp(var->name, "net_default_ip") == 0 ? "ip" : "mac");
    if (name) {
      lumo_env_set(name, val);
      lumo_free(name);
    }
  }
  return lumo_strdup("");
}

constexpr const char *default_variables[] = {"net_default_server", "pxe_default_server",
                                             "net_default_ip", "net_default_mac"};

// Every card goes back to its firmware before an image starts, also one
// that a driver prepared but nothing opened.
lumo_err_t preboot(unsigned) {
  for (lumo_net_card *card = lumo_net_cards; card; card = card->next) {
    if (card->opened)
      lumo::net::card_close(card);
    else if (card->driver->close)
      card->driver->close(card);
  }
  return LUMO_ERR_NONE;
}

void poll_idle(void) {
  uint64_t now = lumo_get_time_ms();
  for (lumo_net_card *card = lumo_net_cards; card; card = card->next)
    if (now < card->last_poll || now - card->last_poll >= card->idle_poll_delay_ms)
      lumo::net::poll_card(card, nullptr);
  lumo_net_tcp_retransmit();
}

} // namespace

lumo_err_t lumo_env_set_net_property(const char *intername, const char *suffix,
                                     const char *value, lumo_size_t len) {
  char *varname = variable_name(intername, suffix);
  if (!varname)
    return lumo_errno;
  char *text = lumo_strndup(value, len);
  if (!text) {
    lumo_free(varname);
    return lumo_errno;
  }
  lumo_err_t err = set_read_only(varname, text);
  lumo_free(text);
  if (err != LUMO_ERR_NONE) {
    lumo_free(varname);
    return err;
  }
  for (property *p = properties; p; p = p->next)
    if (lumo_strcmp(p->varname, varname) == 0) {
      lumo_free(varname);
      return LUMO_ERR_NONE;
    }
  auto *p = static_cast<property *>(lumo_zalloc(sizeof(property)));
  char *owner = lumo_strdup(intername);
  if (!p || !owner) {
    lumo_free(p);
    lumo_free(owner);
    unset_variable(varname);
    lumo_free(varname);
    return lumo_errno;
  }
  p->intername = owner;
  p->varname = varname;
  lumo_list_push_item(&properties, p);
  return LUMO_ERR_NONE;
}

namespace lumo::net {

void properties_forget(const char *intername) {
  property *next = nullptr;
  for (property *p = properties; p; p = next) {
    next = p->next;
    if (!intername || lumo_strcmp(p->intername, intername) == 0) {
      unset_variable(p->varname);
      lumo_list_remove_item(p);
      lumo_free(p->intername);
      lumo_free(p->varname);
      lumo_free(p);
    }
  }
}

lumo_err_t interface_publish(lumo_net_network_level_interface *inf) {
  char text[LUMO_NET_MAX_STR_ADDR_LEN];
  lumo_net_hwaddr_to_str(&inf->hwaddress, text);
  lumo_err_t err = lumo_env_set_net_property(inf->name, "mac", text, lumo_strlen(text));
  if (err != LUMO_ERR_NONE)
    return err;
  lumo_net_addr_to_str(&inf->address, text);
  return lumo_env_set_net_property(inf->name, "ip", text, lumo_strlen(text));
}

void interface_unpublish(lumo_net_network_level_interface *inf) {
  // Another interface of the same name keeps the variables.
  for (lumo_net_network_level_interface *other = lumo_net_network_level_interfaces; other;
       other = other->next)
    if (other != inf && lumo_strcmp(other->name, inf->name) == 0)
      return;
  properties_forget(inf->name);
}

} // namespace lumo::net

LUMO_MOD_INIT(net) {
  (void)mod;
  lumo_register_variable_hook("net_default_server", default_server_read,
                              default_server_write);
  lumo_register_variable_hook("pxe_default_server", default_server_read,
                              default_server_write);
  lumo_register_variable_hook("net_default_ip", default_ip_read, default_pass_on);
  lumo_register_variable_hook("net_default_mac", default_mac_read, default_pass_on);
  for (const char *name : default_variables)
    lumo_env_export(name);
  lumo::net::ip_start();
  lumo::net::udp_start();
  lumo::net::tcp_start();
  lumo::net::commands_register();
  lumo::net::bootp_init();
  lumo::net::netfs_init();
  lumo_net_poll_cards_idle = poll_idle;
  preboot_hook = lumo_loader_register_preboot_hook(preboot, nullptr, 300);
}

LUMO_MOD_FINI(net) {
  for (const char *name : default_variables)
    lumo_register_variable_hook(name, nullptr, nullptr);
  lumo::net::commands_unregister();
  lumo::net::bootp_fini();
  lumo::net::netfs_fini();
  lumo_net_poll_cards_idle = nullptr;
  for (lumo_net_card *card = lumo_net_cards; card; card = card->next)
    lumo::net::card_close(card);
  lumo::net::tcp_flush();
  lumo::net::tcp_listeners_flush();
  lumo::net::reassembly_flush();
  lumo::net::routes_flush();
  lumo_free(lumo_net_default_server);
  lumo_net_default_server = nullptr;
  if (preboot_hook)
    lumo_loader_unregister_preboot_hook(preboot_hook);
  preboot_hook = nullptr;
}
