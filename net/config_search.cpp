// The search for a per-machine configuration file on the boot server.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/netfs.h>

#include "config_names.h"

namespace {

lumo::net::probe open_config(const char *name, void *) {
  lumo_file_t file = lumo_file_open(name, LUMO_FILE_TYPE_CONFIG);
  if (file) {
    lumo_file_close(file);
    return lumo::net::probe::found;
  }
  // A name that is not there is the usual answer; anything else (no
  // answer, no route) would only repeat for every further name.
  if (lumo_errno == LUMO_ERR_IO || lumo_errno == LUMO_ERR_FILE_NOT_FOUND) {
    lumo_errno = LUMO_ERR_NONE;
    return lumo::net::probe::missing;
  }
  return lumo::net::probe::stop;
}

} // namespace

lumo_err_t lumo_net_search_config_file(char *buffer, lumo_size_t size) {
  const lumo_size_t path_length = lumo_strlen(buffer);
  for (lumo_net_network_level_interface *inf = lumo_net_network_level_interfaces; inf;
       inf = inf->next) {
    char ipv6[LUMO_NET_MAX_STR_ADDR_LEN];
    lumo::net::machine_identity id = {};
    id.mac = inf->hwaddress.mac;
    switch (inf->address.type) {
    case LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4:
      id.ipv4 = reinterpret_cast<const uint8_t *>(&inf->address.ipv4);
      break;
    case LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6:
      lumo_net_addr_to_str(&inf->address, ipv6);
      id.ipv6_text = ipv6;
      break;
    default:
      // An interface still negotiating has nothing to name a file by.
      continue;
    }
    // The variable of the interface, named as it was published.
    char *var = lumo_xasprintf("net_%s_clientuuid", inf->name);
    if (!var)
      return lumo_errno;
    for (char *p = var; *p; p++)
      if (*p == ':')
        *p = '_';
    id.uuid = lumo_env_get(var);
    lumo_free(var);

    switch (lumo::net::try_config_names(buffer, size, path_length, id, open_config,
                                        nullptr)) {
    case lumo::net::probe::found:
      return LUMO_ERR_NONE;
    case lumo::net::probe::stop:
      // The plain name stays; the server's silence is no failure of normal
      // mode.
      lumo_dprintf("net", "config search stopped: %s\n", lumo_errmsg);
      lumo_errno = LUMO_ERR_NONE;
      return LUMO_ERR_NONE;
    case lumo::net::probe::missing:
      break;
    }
  }
  return LUMO_ERR_NONE;
}
