// The Internet checksum (RFC 1071) and the transport checksum over the IP
// pseudo-header.
#include <lumo/net.h>

#include "net_stack.h"

namespace lumo::net {

namespace {

uint32_t load32(const uint8_t *p) {
  uint32_t w;
  __builtin_memcpy(&w, p, 4);
  return w;
}

// The wire form of a 16-bit value in the host's memory.
uint16_t wire16(uint16_t v) { return uint16_t(v >> 8 | v << 8); }

} // namespace

// The sum does not depend on the order of the bytes in a word (RFC 1071
// 2(B)): words are added as they load, 32 bits at a time, and the folded
// result is swapped into network order once.
uint32_t ones_sum(const uint8_t *data, lumo_size_t len, uint32_t sum) {
  uint64_t acc = wire16(uint16_t(sum));
  for (; len >= 16; len -= 16, data += 16)
    acc +=
        uint64_t(load32(data)) + load32(data + 4) + load32(data + 8) + load32(data + 12);
  for (; len >= 4; len -= 4, data += 4)
    acc += load32(data);
  if (len >= 2) {
    acc += uint32_t(data[0]) | uint32_t(data[1]) << 8;
    data += 2;
    len -= 2;
  }
  if (len)
    acc += data[0];
  while (acc >> 16)
    acc = (acc & 0xffff) + (acc >> 16);
  return wire16(uint16_t(acc));
}

namespace {

uint16_t finish(uint32_t sum) { return wire16(sum == 0xffff ? 0xffff : uint16_t(~sum)); }

uint32_t pseudo_sum(uint8_t proto, lumo_size_t len,
                    const lumo_net_network_level_address *src,
                    const lumo_net_network_level_address *dst) {
  uint8_t header[40] = {};
  lumo_size_t n = 0;
  if (src->type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4) {
    const auto *s = reinterpret_cast<const uint8_t *>(&src->ipv4);
    const auto *d = reinterpret_cast<const uint8_t *>(&dst->ipv4);
    for (int i = 0; i < 4; i++) {
      header[i] = s[i];
      header[4 + i] = d[i];
    }
    header[9] = proto;
    header[10] = uint8_t(len >> 8);
    header[11] = uint8_t(len);
    n = 12;
  } else if (src->type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6) {
    for (int i = 0; i < 16; i++) {
      header[i] = src->ipv6[i];
      header[16 + i] = dst->ipv6[i];
    }
    header[32] = uint8_t(len >> 24);
    header[33] = uint8_t(len >> 16);
    header[34] = uint8_t(len >> 8);
    header[35] = uint8_t(len);
    header[39] = proto;
    n = 40;
  }
  return ones_sum(header, n, 0);
}

} // namespace

bool ip_chksum_ok(const uint8_t *data, lumo_size_t len) {
  return ones_sum(data, len, 0) == 0xffff;
}

bool transport_chksum_ok(lumo_netbuff *nb, uint8_t proto,
                         const lumo_net_network_level_address *src,
                         const lumo_net_network_level_address *dst) {
  lumo_size_t len = lumo_netbuff_len(nb);
  return ones_sum(nb->data, len, pseudo_sum(proto, len, src, dst)) == 0xffff;
}

} // namespace lumo::net

using namespace lumo::net;

uint16_t lumo_net_ip_chksum(const void *data, lumo_size_t len) {
  return finish(ones_sum(static_cast<const uint8_t *>(data), len, 0));
}

uint16_t
lumo_net_ip_transport_checksum(struct lumo_netbuff *nb, uint8_t proto,
                               const struct lumo_net_network_level_address *src,
                               const struct lumo_net_network_level_address *dst) {
  lumo_size_t len = lumo_netbuff_len(nb);
  return finish(ones_sum(nb->data, len, pseudo_sum(proto, len, src, dst)));
}
