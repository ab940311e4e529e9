// The routing table: direct routes to an interface and gateway routes,
// the longest matching prefix winning.
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>

#include "net_stack.h"

struct lumo_net_route *lumo_net_routes;

namespace {

int max_mask(uint32_t type) {
  return type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4   ? 32
         : type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6 ? 128
                                                        : -1;
}

// Whether the first masksize bits of the prefix and the address agree.
bool contains(const lumo_net_network_level_netaddress &target,
              const lumo_net_network_level_address &addr) {
  if (target.type != addr.type || target.masksize < 0 ||
      target.masksize > max_mask(addr.type))
    return false;
  const auto *base = reinterpret_cast<const uint8_t *>(&target.base);
  const auto *a = addr.type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4
                      ? reinterpret_cast<const uint8_t *>(&addr.ipv4)
                      : addr.ipv6;
  int bits = target.masksize;
  for (int i = 0; bits > 0; i++, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xff : uint8_t(0xff << (8 - bits));
    if ((base[i] ^ a[i]) & mask)
      return false;
  }
  return true;
}

lumo_net_route *route_new(const char *name,
                          const lumo_net_network_level_netaddress &target) {
  if (target.masksize < 0 || target.masksize > max_mask(target.type)) {
    lumo_error(LUMO_ERR_NET_BAD_ADDRESS, "invalid network prefix");
    return nullptr;
  }
  auto *route = static_cast<lumo_net_route *>(lumo_zalloc(sizeof(lumo_net_route)));
  if (!route)
    return nullptr;
  route->name = lumo_strdup(name);
  if (!route->name) {
    lumo_free(route);
    return nullptr;
  }
  route->target = target;
  return route;
}

void route_free(lumo_net_route *route) {
  lumo_list_remove_item(route);
  lumo_free(route->name);
  lumo_free(route);
}

} // namespace

namespace lumo::net {

void routes_forget_interface(lumo_net_network_level_interface *inf) {
  lumo_net_route *next = nullptr;
  for (lumo_net_route *route = lumo_net_routes; route; route = next) {
    next = route->next;
    if (route->interface == inf)
      route_free(route);
  }
}

void routes_flush(void) {
  while (lumo_net_routes)
    route_free(lumo_net_routes);
}

} // namespace lumo::net

lumo_err_t lumo_net_add_route(const char *name,
                              struct lumo_net_network_level_netaddress target,
                              struct lumo_net_network_level_interface *inf) {
  if (!inf)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "a direct route needs an interface");
  lumo_net_route *route = route_new(name, target);
  if (!route)
    return lumo_errno;
  route->interface = inf;
  lumo_list_push_item(&lumo_net_routes, route);
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_net_add_route_gw(const char *name,
                                 struct lumo_net_network_level_netaddress target,
                                 struct lumo_net_network_level_address gw,
                                 struct lumo_net_network_level_interface *inf) {
  lumo_net_route *route = route_new(name, target);
  if (!route)
    return lumo_errno;
  route->is_gateway = 1;
  route->gw = gw;
  route->interface = inf;
  lumo_list_push_item(&lumo_net_routes, route);
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_net_del_route(const char *name) {
  lumo_net_route *next = nullptr;
  for (lumo_net_route *route = lumo_net_routes; route; route = next) {
    next = route->next;
    if (lumo_strcmp(route->name, name) == 0)
      route_free(route);
  }
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_net_route_address(struct lumo_net_network_level_address addr,
                                  struct lumo_net_network_level_address *gateway,
                                  struct lumo_net_network_level_interface **inf) {
  lumo_net_network_level_address current = addr;
  *gateway = addr;
  int n = 0;
  for (lumo_net_route *route = lumo_net_routes; route; route = route->next)
    n++;
  for (int pass = 0; pass < n + 2; pass++) {
    lumo_net_route *best = nullptr;
    for (lumo_net_route *route = lumo_net_routes; route; route = route->next)
      if (contains(route->target, current) &&
          (!best || route->target.masksize > best->target.masksize))
        best = route;
    if (!best)
      return lumo_error(LUMO_ERR_NET_NO_ROUTE, "destination unreachable");
    if (!best->is_gateway) {
      *inf = best->interface;
      return LUMO_ERR_NONE;
    }
    if (pass == 0) {
      *gateway = best->gw;
      if (best->interface) {
        *inf = best->interface;
        return LUMO_ERR_NONE;
      }
    }
    current = best->gw;
  }
  return lumo_error(LUMO_ERR_NET_ROUTE_LOOP, "route loop detected");
}

lumo_err_t lumo_net_add_ipv4_local(struct lumo_net_network_level_interface *inf,
                                   int mask) {
  if (inf->address.type != LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4)
    return LUMO_ERR_NONE;
  uint32_t host = lumo::net::ipv4_host(inf->address.ipv4);
  if (mask == -1) {
    uint8_t first = uint8_t(host >> 24);
    if (first < 128)
      mask = 8;
    else if (first < 192)
      mask = 16;
    else if (first < 224)
      mask = 24;
    else
      return LUMO_ERR_NONE;
  }
  if (mask < 0 || mask > 32)
    return lumo_error(LUMO_ERR_NET_BAD_ADDRESS, "invalid network prefix");
  uint32_t bits = mask == 0 ? 0 : 0xffffffffU << (32 - mask);
  lumo_net_network_level_netaddress target{};
  target.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4;
  target.base.ipv4 = lumo::net::ipv4_wire(host & bits);
  target.masksize = mask;
  char *name = lumo_xasprintf("%s:local", inf->name);
  if (!name)
    return lumo_errno;
  lumo_err_t err = lumo_net_add_route(name, target, inf);
  lumo_free(name);
  return err;
}
