// ICMP (RFC 792): the echo responder.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/net.h>

#include "net_stack.h"

namespace {

constexpr uint8_t type_echo_reply = 0;
constexpr uint8_t type_echo_request = 8;
constexpr lumo_size_t icmp_header = 4;

} // namespace

namespace lumo::net {

lumo_err_t recv_icmp_packet(lumo_netbuff *nb, lumo_net_network_level_interface *inf,
                            const lumo_net_link_level_address *ll_src,
                            const lumo_net_network_level_address *src) {
  netbuff_owner owned(nb);
  lumo_size_t len = lumo_netbuff_len(nb);
  if (len < icmp_header || !ip_chksum_ok(nb->data, len))
    return LUMO_ERR_NONE;
  if (nb->data[0] != type_echo_request || nb->data[1] != 0)
    return LUMO_ERR_NONE;
  netbuff_owner reply(lumo_netbuff_make_pkt(len));
  if (!reply)
    return lumo_errno;
  reply->data[0] = type_echo_reply;
  reply->data[1] = 0;
  reply->data[2] = reply->data[3] = 0;
  lumo_memmove(reply->data + icmp_header, nb->data + icmp_header, len - icmp_header);
  uint16_t sum = lumo_net_ip_chksum(reply->data, len);
  lumo_memmove(reply->data + 2, &sum, 2);
  return lumo_net_send_ip_packet(inf, src, ll_src, reply.get(), proto_icmp);
}

} // namespace lumo::net
