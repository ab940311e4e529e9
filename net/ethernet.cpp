// Ethernet frames: the header on the way out, and on the way in the
// 802.1Q tag and the LLC/SNAP header of IEEE 802.3 frames.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/net.h>
#include <lumo/reader.h>
#include <lumo/writer.h>

#include "net_stack.h"

namespace {

// The smallest frame without its check sequence (IEEE 802.3).
constexpr lumo_size_t min_frame = 60;
constexpr lumo_size_t vlan_header = 18;
constexpr lumo_size_t snap_header = 8;

} // namespace

using namespace lumo::net;

lumo_err_t lumo_net_send_ethernet_packet(struct lumo_net_network_level_interface *inf,
                                         struct lumo_netbuff *nb,
                                         struct lumo_net_link_level_address target,
                                         uint16_t ethertype) {
  uint8_t *data = nb->data;
  uint8_t *tail = nb->tail;
  lumo_err_t err = lumo_netbuff_push(nb, LUMO_NET_ETHERNET_HEADER_SIZE);
  if (err != LUMO_ERR_NONE)
    return err;
  lumo::writer w(nb->data, LUMO_NET_ETHERNET_HEADER_SIZE);
  w.bytes(target.mac, LUMO_NET_MAC_LEN);
  w.bytes(inf->hwaddress.mac, LUMO_NET_MAC_LEN);
  w.put_u16be(ethertype);
  // Short frames are padded with zeros where the buffer has the room;
  // receivers go by the length fields inside.
  lumo_size_t len = lumo_netbuff_len(nb);
  if (len < min_frame && lumo_netbuff_put(nb, min_frame - len) == LUMO_ERR_NONE)
    lumo_memset(tail, 0, min_frame - len);
  err = card_open(inf->card);
  if (err == LUMO_ERR_NONE)
    err = inf->card->driver->send(inf->card, nb);
  nb->data = data;
  nb->tail = tail;
  return err;
}

lumo_err_t lumo_net_recv_ethernet_packet(struct lumo_netbuff *nb,
                                         struct lumo_net_card *card) {
  lumo::netbuff_owner owned(nb);
  lumo::reader r(nb->data, lumo_netbuff_len(nb));
  lumo_net_link_level_address dst{};
  lumo_net_link_level_address src{};
  r.bytes(dst.mac, LUMO_NET_MAC_LEN);
  r.bytes(src.mac, LUMO_NET_MAC_LEN);
  uint16_t type = r.get_u16be();
  uint16_t tag = 0;
  lumo_size_t header = LUMO_NET_ETHERNET_HEADER_SIZE;
  if (r.ok() && type == ethertype_vlan) {
    tag = r.get_u16be();
    type = r.get_u16be();
    header = vlan_header;
  }
  if (r.ok() && type <= 1500) {
    // An IEEE 802.3 length: only LLC with a SNAP header carries a type.
    lumo::reader llc = r;
    if (llc.get_u8() == 0xaa && llc.get_u8() == 0xaa && llc.get_u8() == 0x03 &&
        llc.skip(3)) {
      type = llc.get_u16be();
      header += snap_header;
    }
    if (!llc.ok())
      r = llc;
  }
  if (!r.ok()) {
    lumo_dprintf("net", "short frame: %u\n", unsigned(lumo_netbuff_len(nb)));
    return LUMO_ERR_NONE;
  }
  lumo_netbuff_pull(nb, header);
  switch (type) {
  case ethertype_arp:
    arp_receive(nb, card, tag);
    return LUMO_ERR_NONE;
  case ethertype_ipv4:
  case ethertype_ipv6:
    return recv_ip_packets(owned.release(), card, &dst, &src, tag);
  default:
    return LUMO_ERR_NONE;
  }
}
