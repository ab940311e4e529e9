// What the parts of the net plug-in share and nothing outside it uses.
#ifndef LUMO_NET_STACK_H
#define LUMO_NET_STACK_H 1

#include <lumo/command.h>
#include <lumo/net.h>
#include <lumo/reader.h>

namespace lumo::net {

constexpr uint16_t ethertype_ipv4 = 0x0800;
constexpr uint16_t ethertype_arp = 0x0806;
constexpr uint16_t ethertype_vlan = 0x8100;
constexpr uint16_t ethertype_ipv6 = 0x86dd;

constexpr uint8_t proto_icmp = 1;
constexpr uint8_t proto_tcp = 6;
constexpr uint8_t proto_udp = 17;
constexpr uint8_t proto_icmp6 = 58;

constexpr uint16_t dhcp_client_port = 68;

// The VLAN identifier of 802.1Q tag control information; 0 is untagged
// (a priority tag).
constexpr uint16_t vlan_id(uint16_t tci) { return tci & 0x0fff; }

inline lumo_net_network_level_address ipv4(uint32_t wire) {
  lumo_net_network_level_address a{};
  a.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4;
  a.ipv4 = wire;
  return a;
}

// The 32 bits of an IPv4 address as they are read big-endian off the wire,
// and back.
uint32_t ipv4_host(uint32_t wire);
uint32_t ipv4_wire(uint32_t host);

extern const lumo_net_link_level_address ethernet_broadcast;

// Ones' complement sum of the bytes, folded to 16 bits, starting from sum.
uint32_t ones_sum(const uint8_t *data, lumo_size_t len, uint32_t sum);
// A received checksum is right when the sum over the message including
// the stored field is 0xffff (this takes 0x0000 and 0xffff alike).
bool ip_chksum_ok(const uint8_t *data, lumo_size_t len);
// The fixed fields of an IPv4 header (RFC 791) at the front of data, zero
// from where the bytes end.
struct ipv4_header {
  lumo_size_t hlen; // in bytes, as the header says
  uint16_t total;
  uint16_t id;
  uint16_t frag; // flags and offset in 8-byte units
  uint8_t proto;
  uint32_t src; // as on the wire
  uint32_t dst;
};
ipv4_header read_ipv4_header(const uint8_t *data, lumo_size_t size);
bool transport_chksum_ok(lumo_netbuff *nb, uint8_t proto,
                         const lumo_net_network_level_address *src,
                         const lumo_net_network_level_address *dst);

// Counters back at their first values, at plug-in start.
void ip_start(void);
void udp_start(void);

// Frames.
lumo_err_t arp_send_request(lumo_net_network_level_interface *inf,
                            const lumo_net_network_level_address *addr);
void arp_receive(lumo_netbuff *nb, lumo_net_card *card, uint16_t tag);
lumo_err_t recv_ip_packets(lumo_netbuff *nb, lumo_net_card *card,
                           const lumo_net_link_level_address *dst,
                           const lumo_net_link_level_address *src, uint16_t tag);
// Hands a whole datagram, positioned at its payload, to its protocol.
lumo_err_t dispatch_ip(lumo_netbuff *nb, lumo_net_card *card, uint8_t proto,
                       const lumo_net_network_level_address *src,
                       const lumo_net_network_level_address *dst,
                       const lumo_net_link_level_address *ll_dst,
                       const lumo_net_link_level_address *ll_src, uint16_t tag);
// Takes one IPv4 fragment (whole, header included) into reassembly.
lumo_err_t reassemble(lumo_netbuff *nb, lumo_net_card *card,
                      const lumo_net_link_level_address *ll_dst,
                      const lumo_net_link_level_address *ll_src, uint16_t tag);
void reassembly_flush(void);
// Whether an IPv4 destination is one of our addresses on the card.
bool ipv4_is_ours(lumo_net_card *card, uint32_t wire);
lumo_err_t recv_icmp_packet(lumo_netbuff *nb, lumo_net_network_level_interface *inf,
                            const lumo_net_link_level_address *ll_src,
                            const lumo_net_network_level_address *src);
// ICMPv6 through a receiving interface, or none for a group address (the
// card then tells whose it is); hop_limit is the IPv6 header's.
lumo_err_t recv_icmp6_packet(lumo_netbuff *nb, lumo_net_card *card,
                             lumo_net_network_level_interface *inf,
                             const lumo_net_link_level_address *ll_src,
                             const lumo_net_network_level_address *src,
                             const lumo_net_network_level_address *dst,
                             uint8_t hop_limit);
// Neighbour solicitation, repeated until the target is in the card's cache
// or the retries are used up.
lumo_err_t icmp6_send_request(lumo_net_network_level_interface *inf,
                              const lumo_net_network_level_address *target);
lumo_err_t icmp6_send_router_solicit(lumo_net_network_level_interface *inf);
lumo_err_t recv_udp_packet(lumo_netbuff *nb, lumo_net_network_level_interface *inf,
                           const lumo_net_network_level_address *src);
lumo_err_t recv_tcp_packet(lumo_netbuff *nb, lumo_net_network_level_interface *inf,
                           const lumo_net_network_level_address *src);
// TCP sockets through an interface that goes away fail.
void tcp_forget_interface(lumo_net_network_level_interface *inf);
// Sockets through an interface that goes away lose it: they send nothing
// and receive nothing from then on.
void udp_forget_interface(lumo_net_network_level_interface *inf);

// Neighbour discovery options (RFC 4861 §4.6): type, length in units of
// 8 bytes, data.  Options that are not all whole (a length of 0, or one
// running past the end) make the whole message void.
struct nd_option {
  uint8_t type;
  uint8_t units;
  reader body; // the option after its type and length
};
bool nd_options_whole(reader r);
// The next option of a whole list; false at its end.
bool nd_next_option(reader &r, nd_option *option);
// Option types of neighbour discovery's link-layer addresses (RFC 4861 4.6.1).
constexpr uint8_t nd_option_source_ll = 1;
constexpr uint8_t nd_option_target_ll = 2;
// The link-layer address option of that type, when present and at least
// one unit long.
bool nd_link_option(reader r, uint8_t type, lumo_net_link_level_address *out);

// Whether the address is in fe80::/10.
bool ipv6_link_local(const lumo_net_network_level_address &addr);
// A router advertisement after its 4-byte header, checked and used.
void receive_router_advert(reader r, lumo_net_card *card,
                           const lumo_net_network_level_address *src, uint8_t hop_limit);
// The card's link-local interface for that hardware address, made when
// missing; null on failure.
lumo_net_network_level_interface *
ipv6_get_link_local(lumo_net_card *card, const lumo_net_link_level_address *hw);
// The card's autoconfiguration entries go with it.
void slaac_forget(lumo_net_card *card);
lumo_err_t ipv6_autoconf_command(int argc, char **argv);

// Receives from one card: at most 100 frames (11 with a stop flag set).
void poll_card(lumo_net_card *card, int *stop);
lumo_err_t card_open(lumo_net_card *card);
void card_close(lumo_net_card *card);

// Routes through an interface, removed with it.
void routes_forget_interface(lumo_net_network_level_interface *inf);
void routes_flush(void);

// The variables of an interface.
lumo_err_t interface_publish(lumo_net_network_level_interface *inf);
void interface_unpublish(lumo_net_network_level_interface *inf);
void properties_forget(const char *intername);

// A table of commands and the handles they are registered under, filled
// by register_commands and emptied by unregister_commands.
struct command_entry {
  const char *name;
  lumo_command_fn fn;
  const char *usage;
  const char *summary;
};
void register_commands(const command_entry *table, lumo_command_t *handles,
                       lumo_size_t count);
void unregister_commands(lumo_command_t *handles, lumo_size_t count);

// The commands of cards, addresses and routes.
void commands_register(void);
void commands_unregister(void);

// The resolver: its commands at start; at the end they go with the
// cache and the server list.
void dns_init(void);
void dns_fini(void);
void dns_commands_unregister(void);
bool dns_servers_configured(void);
const lumo_net_dns_server *dns_servers(lumo_size_t *count);

} // namespace lumo::net

#endif
