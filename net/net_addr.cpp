// Network and hardware addresses: literals, text and order.
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/reader.h>

#include "net_stack.h"

namespace lumo::net {

uint32_t ipv4_host(uint32_t wire) {
  auto *b = reinterpret_cast<const uint8_t *>(&wire);
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint32_t ipv4_wire(uint32_t host) {
  uint32_t wire = 0;
  auto *b = reinterpret_cast<uint8_t *>(&wire);
  b[0] = uint8_t(host >> 24);
  b[1] = uint8_t(host >> 16);
  b[2] = uint8_t(host >> 8);
  b[3] = uint8_t(host);
  return wire;
}

const lumo_net_link_level_address ethernet_broadcast = {
    LUMO_NET_LINK_LEVEL_PROTOCOL_ETHERNET, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};

} // namespace lumo::net

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four C integers (decimal, 0x hexadecimal, leading-0 octal) of at most
// 255 joined by '.'.
bool parse_ipv4(const char *text, uint8_t out[4], const char **rest) {
  const char *p = text;
  for (int i = 0; i < 4; i++) {
    if (!is_digit(*p))
      return false;
    const char *end = p;
    unsigned long v = lumo_strtoul(p, &end, 0);
    if (end == p || v > 255)
      return false;
    out[i] = uint8_t(v);
    p = end;
    if (i < 3) {
      if (*p != '.')
        return false;
      p++;
    }
  }
  *rest = p;
  return true;
}

// Up to eight groups of at most four hexadecimal digits joined by ':', one
// "::" standing for the missing zero groups.
bool parse_ipv6(const char *text, uint8_t out[16], const char **rest) {
  uint16_t groups[8] = {};
  int count = 0;
  int gap = -1;
  const char *p = text;
  if (p[0] == ':' && p[1] == ':') {
    gap = 0;
    p += 2;
  }
  while (lumo::hex_digit_value(*p) >= 0) {
    if (count == 8)
      return false;
    unsigned v = 0;
    int digits = 0;
    while (lumo::hex_digit_value(*p) >= 0) {
      if (++digits > 4)
        return false;
      v = v << 4 | unsigned(lumo::hex_digit_value(*p++));
    }
    groups[count++] = uint16_t(v);
    if (*p != ':')
      break;
    if (p[1] == ':') {
      if (gap >= 0)
        return false;
      gap = count;
      p += 2;
    } else if (lumo::hex_digit_value(p[1]) >= 0) {
      p++;
    } else {
      return false;
    }
  }
  if (gap < 0 ? count != 8 : count > 7)
    return false;
  // Groups after the gap go to the end of the address.
  lumo_memset(out, 0, 16);
  for (int i = 0; i < count; i++) {
    int at = gap >= 0 && i >= gap ? i + 8 - count : i;
    out[2 * at] = uint8_t(groups[i] >> 8);
    out[2 * at + 1] = uint8_t(groups[i]);
  }
  *rest = p;
  return true;
}

bool parse_literal(const char *text, lumo_net_network_level_address *addr,
                   const char **rest) {
  uint8_t bytes[16] = {};
  if (parse_ipv4(text, bytes, rest)) {
    addr->type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4;
    lumo_memmove(&addr->ipv4, bytes, 4);
    return true;
  }
  if (parse_ipv6(text, bytes, rest)) {
    addr->type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
    lumo_memmove(addr->ipv6, bytes, 16);
    return true;
  }
  return false;
}

int cmp_bytes(const uint8_t *a, const uint8_t *b, lumo_size_t n) {
  int r = lumo_memcmp(a, b, n);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

} // namespace

lumo_err_t lumo_net_resolve_address(const char *name,
                                    struct lumo_net_network_level_address *addr) {
  const char *rest = name;
  lumo_net_network_level_address a{};
  if (parse_literal(name, &a, &rest) && *rest == '\0') {
    *addr = a;
    return LUMO_ERR_NONE;
  }
  // Without servers nothing can be asked: the text is no address.
  if (!lumo::net::dns_servers_configured())
    return lumo_error(LUMO_ERR_NET_BAD_ADDRESS, "unresolvable address %s", name);
  lumo_size_t count = 0;
  lumo_net_network_level_address *found = nullptr;
  lumo_err_t err = lumo_net_dns_lookup(name, nullptr, 0, &count, &found, 1);
  lumo::heap_ptr<lumo_net_network_level_address> held(found);
  if (err != LUMO_ERR_NONE)
    return err;
  *addr = found[0];
  return LUMO_ERR_NONE;
}

lumo_err_t lumo_net_resolve_net_address(const char *name,
                                        struct lumo_net_network_level_netaddress *addr) {
  const char *rest = name;
  lumo_net_network_level_address a{};
  if (parse_literal(name, &a, &rest)) {
    int max = a.type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4 ? 32 : 128;
    unsigned long mask = unsigned(max);
    bool good = true;
    if (*rest == '/') {
      const char *end = rest + 1;
      mask = is_digit(rest[1]) ? lumo_strtoul(rest + 1, &end, 0) : ~0UL;
      good = end != rest + 1 && mask <= unsigned(max);
      rest = end;
    }
    if (good && *rest == '\0') {
      lumo_memset(addr, 0, sizeof(*addr));
      addr->type = a.type;
      lumo_memmove(&addr->base, a.ipv6, max / 8);
      addr->masksize = int(mask);
      return LUMO_ERR_NONE;
    }
  }
  return lumo_error(LUMO_ERR_NET_BAD_ADDRESS, "unrecognised network address `%s'", name);
}

void lumo_net_addr_to_str(const struct lumo_net_network_level_address *addr, char *buf) {
  switch (addr->type) {
  case LUMO_NET_NETWORK_LEVEL_PROTOCOL_DHCP_RECV:
    lumo_strcpy(buf, "temporary");
    return;
  case LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4: {
    auto *b = reinterpret_cast<const uint8_t *>(&addr->ipv4);
    lumo_snprintf(buf, LUMO_NET_MAX_STR_ADDR_LEN, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return;
  }
  case LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6: {
    char *p = buf;
    for (int i = 0; i < 8; i++) {
      unsigned g = unsigned(addr->ipv6[2 * i]) << 8 | addr->ipv6[2 * i + 1];
      p += lumo_snprintf(p, 6, i ? ":%x" : "%x", g);
    }
    return;
  }
  default:
    lumo_snprintf(buf, LUMO_NET_MAX_STR_ADDR_LEN, "Unknown address type %d",
                  int(addr->type));
  }
}

void lumo_net_hwaddr_to_str(const struct lumo_net_link_level_address *addr, char *buf) {
  buf[0] = '\0';
  if (addr->type != LUMO_NET_LINK_LEVEL_PROTOCOL_ETHERNET) {
    lumo_printf("Unsupported hw address type %d\n", int(addr->type));
    return;
  }
  const uint8_t *m = addr->mac;
  lumo_snprintf(buf, LUMO_NET_MAX_STR_HWADDR_LEN, "%02x:%02x:%02x:%02x:%02x:%02x", m[0],
                m[1], m[2], m[3], m[4], m[5]);
}

int lumo_net_addr_cmp(const struct lumo_net_network_level_address *a,
                      const struct lumo_net_network_level_address *b) {
  if (a->type != b->type)
    return a->type < b->type ? -1 : 1;
  switch (a->type) {
  case LUMO_NET_NETWORK_LEVEL_PROTOCOL_DHCP_RECV:
    return 0;
  case LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4:
    return cmp_bytes(reinterpret_cast<const uint8_t *>(&a->ipv4),
                     reinterpret_cast<const uint8_t *>(&b->ipv4), 4);
  case LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6:
    return cmp_bytes(a->ipv6, b->ipv6, 16);
  }
  lumo_printf("Unsupported address type %d\n", int(a->type));
  return 1;
}

int lumo_net_hwaddr_cmp(const struct lumo_net_link_level_address *a,
                        const struct lumo_net_link_level_address *b) {
  if (a->type != b->type)
    return a->type < b->type ? -1 : 1;
  if (a->type == LUMO_NET_LINK_LEVEL_PROTOCOL_ETHERNET)
    return cmp_bytes(a->mac, b->mac, LUMO_NET_MAC_LEN);
  lumo_printf("Unsupported hw address type %d\n", int(a->type));
  return 1;
}
