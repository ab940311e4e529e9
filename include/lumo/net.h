// The network stack (the net plug-in): cards that drivers register,
// interfaces (an address bound to a card), routes, the link-layer cache,
// card polling, UDP sockets, and the application protocols that the
// network file system reads through.
#ifndef LUMO_NET_H
#define LUMO_NET_H 1

#include <lumo/netbuff.h>
#include <lumo/types.h>

LUMO_BEGIN_DECLS

enum lumo_net_link_level_protocol {
  LUMO_NET_LINK_LEVEL_PROTOCOL_ETHERNET = 0,
};

enum lumo_net_network_level_protocol {
  // No address yet: an interface still waiting for its DHCP lease.
  LUMO_NET_NETWORK_LEVEL_PROTOCOL_DHCP_RECV = 0,
  LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4 = 1,
  LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6 = 2,
};

#define LUMO_NET_MAC_LEN 6
// Text of the longest address lumo_net_addr_to_str writes, with its NUL.
#define LUMO_NET_MAX_STR_ADDR_LEN 41
// "xx:xx:xx:xx:xx:xx" and the NUL.
#define LUMO_NET_MAX_STR_HWADDR_LEN 18
#define LUMO_NET_ETHERNET_HEADER_SIZE 14
#define LUMO_NET_IPV4_HEADER_SIZE 20
#define LUMO_NET_UDP_HEADER_SIZE 8
// Room a sender leaves in front of a UDP payload for every header below it.
#define LUMO_NET_UDP_HEADROOM 128

struct lumo_net_link_level_address {
  uint32_t type;
  uint8_t mac[LUMO_NET_MAC_LEN];
};

// Addresses are kept in network byte order: ipv4's bytes in memory are
// the bytes on the wire.
struct lumo_net_network_level_address {
  uint32_t type;
  union {
    uint32_t ipv4;
    uint8_t ipv6[16];
  };
};

// A prefix: base address and mask size in bits.
struct lumo_net_network_level_netaddress {
  uint32_t type;
  union {
    uint32_t ipv4;
    uint8_t ipv6[16];
  } base;
  int masksize;
};

struct lumo_net_card;

struct lumo_net_card_driver {
  struct lumo_net_card_driver *next;
  struct lumo_net_card_driver **prev;
  const char *name;
  lumo_err_t (*open)(struct lumo_net_card *card); // optional
  void (*close)(struct lumo_net_card *card);      // optional
  // Transmits data..tail of one Ethernet frame; the caller keeps the buffer.
  lumo_err_t (*send)(struct lumo_net_card *card, struct lumo_netbuff *nb);
  // One received frame in a new buffer, or null; never blocks.
  struct lumo_netbuff *(*recv)(struct lumo_net_card *card);
};

#define LUMO_NET_LINK_LAYER_CACHE_SIZE 256

struct lumo_net_link_layer_entry {
  int avail;
  struct lumo_net_network_level_address nl_address;
  struct lumo_net_link_level_address ll_address;
};

struct lumo_net_card {
  struct lumo_net_card *next;
  struct lumo_net_card **prev;
  const char *name;
  struct lumo_net_card_driver *driver;
  struct lumo_net_link_level_address default_address;
  uint32_t flags;
  int num_ifaces; // a card without interfaces is never polled
  int opened;
  unsigned idle_poll_delay_ms;
  uint64_t last_poll;
  // The largest IP datagram the card carries, without the Ethernet header.
  lumo_size_t mtu;
  struct lumo_net_link_layer_entry *link_layer_table; // allocated on first use
  int new_ll_entry;
  void *slaac_list;
  // For the driver's use.
  void *txbuf;
  void *rcvbuf;
  lumo_size_t rcvbufsize;
  lumo_size_t txbufsize;
  int txbusy;
  void *data;
};

struct lumo_net_network_level_interface {
  struct lumo_net_network_level_interface *next;
  struct lumo_net_network_level_interface **prev;
  char *name; // owned
  struct lumo_net_card *card;
  struct lumo_net_network_level_address address;
  struct lumo_net_link_level_address hwaddress; // source of frames sent
  uint32_t flags;
  // A copy of the last DHCP acknowledgement for this interface (owned).
  void *dhcp_ack;
  lumo_size_t dhcp_acklen;
  uint16_t vlantag; // 802.1Q tag control information; 0 untagged
  // The DHCP negotiation, all in wire order.
  uint32_t xid;
  uint32_t srv_id;
  uint32_t my_ip;
  int dhcp_tmo_left;
  int dhcp_tmo;
};
typedef struct lumo_net_network_level_interface *lumo_net_interface_t;

struct lumo_net_route {
  struct lumo_net_route *next;
  struct lumo_net_route **prev;
  struct lumo_net_network_level_netaddress target;
  char *name; // owned
  int is_gateway;
  struct lumo_net_network_level_interface *interface;
  struct lumo_net_network_level_address gw;
};

struct lumo_net;
struct lumo_file;
struct lumo_fs;

// An application protocol the network file system reads through.
struct lumo_net_app_protocol {
  struct lumo_net_app_protocol *next;
  struct lumo_net_app_protocol **prev;
  const char *name;
  lumo_err_t (*open)(struct lumo_file *file, const char *filename);
  lumo_err_t (*seek)(struct lumo_file *file, uint64_t offset); // optional
  lumo_err_t (*close)(struct lumo_file *file);
  // Optional: the reader has taken data out of the queue (or found it empty).
  lumo_err_t (*packets_pulled)(struct lumo_file *file);
};

struct lumo_net_packets;

// One received buffer in a network device's queue.
struct lumo_net_packet {
  struct lumo_net_packet *next;
  struct lumo_net_packet *prev;
  struct lumo_net_packets *up;
  struct lumo_netbuff *nb;
};

struct lumo_net_packets {
  struct lumo_net_packet *first;
  struct lumo_net_packet *last;
  lumo_size_t count;
};

// A network device: what lumo_net_open gives for a device name such as
// "tftp,192.0.2.1".  Its first field is the owned server name.
struct lumo_net {
  char *server;
  char *name; // the file being read, owned
  struct lumo_net_app_protocol *protocol;
  struct lumo_net_packets packets;
  uint64_t offset; // bytes handed to the reader so far
  struct lumo_fs *fs;
  int eof;    // set by the protocol when the last data have arrived
  int stall;  // set by a protocol to make polling loops return early
  void *data; // private to the protocol
};

struct lumo_net_udp_socket;
typedef struct lumo_net_udp_socket *lumo_net_udp_socket_t;
// Owns the buffer, which is positioned at the UDP payload.
typedef lumo_err_t (*lumo_net_udp_hook_t)(lumo_net_udp_socket_t sock,
                                          struct lumo_netbuff *nb, void *data);

struct lumo_net_udp_socket {
  struct lumo_net_udp_socket *next;
  struct lumo_net_udp_socket **prev;
  int peer_port_known; // the first datagram accepted fixes the peer's port
  uint16_t local_port;
  uint16_t peer_port;
  lumo_net_udp_hook_t recv_hook;
  void *recv_hook_data;
  struct lumo_net_network_level_address peer;
  struct lumo_net_link_level_address ll_target; // next hop, resolved at open
  struct lumo_net_network_level_interface *interface;
};

// Lists and globals.
extern LUMO_EXPORT struct lumo_net_card *lumo_net_cards;
extern LUMO_EXPORT struct lumo_net_network_level_interface
    *lumo_net_network_level_interfaces;
extern LUMO_EXPORT struct lumo_net_route *lumo_net_routes;
extern LUMO_EXPORT struct lumo_net_app_protocol *lumo_net_app_level_list;
extern LUMO_EXPORT char *lumo_net_default_server;

// Cards.  A driver registers a card by pushing it onto lumo_net_cards.
LUMO_EXPORT void lumo_net_card_register(struct lumo_net_card *card);
// Deletes every interface of the card with its routes and sockets, closes
// the card if open and takes it off the list.
LUMO_EXPORT void lumo_net_card_unregister(struct lumo_net_card *card);
LUMO_EXPORT struct lumo_net_card *lumo_net_card_find(const char *name);

// Interfaces.  Adding a name already used on the same card replaces that
// interface, with its routes.  Null on failure, nothing added.
LUMO_EXPORT struct lumo_net_network_level_interface *
lumo_net_add_addr(const char *name, struct lumo_net_card *card,
                  const struct lumo_net_network_level_address *address,
                  const struct lumo_net_link_level_address *hwaddress, uint32_t flags);
// Unlinks and frees the interface with its routes, sockets and variables.
LUMO_EXPORT void lumo_net_del_addr(struct lumo_net_network_level_interface *inf);
LUMO_EXPORT struct lumo_net_network_level_interface *
lumo_net_interface_find(const char *name);
// The direct route to the interface's own IPv4 network; a mask of -1
// takes the classful mask of the address.
LUMO_EXPORT lumo_err_t
lumo_net_add_ipv4_local(struct lumo_net_network_level_interface *inf, int mask);

// Routes.
LUMO_EXPORT lumo_err_t lumo_net_add_route(const char *name,
                                          struct lumo_net_network_level_netaddress target,
                                          struct lumo_net_network_level_interface *inf);
LUMO_EXPORT lumo_err_t
lumo_net_add_route_gw(const char *name, struct lumo_net_network_level_netaddress target,
                      struct lumo_net_network_level_address gw,
                      struct lumo_net_network_level_interface *inf);
// Removes every route of that name.
LUMO_EXPORT lumo_err_t lumo_net_del_route(const char *name);
LUMO_EXPORT lumo_err_t
lumo_net_route_address(struct lumo_net_network_level_address addr,
                       struct lumo_net_network_level_address *gateway,
                       struct lumo_net_network_level_interface **inf);

// The link-layer cache of each card.
LUMO_EXPORT void lumo_net_link_layer_add_address(
    struct lumo_net_card *card, const struct lumo_net_network_level_address *nl,
    const struct lumo_net_link_level_address *ll, int override);
LUMO_EXPORT int
lumo_net_link_layer_resolve_check(struct lumo_net_network_level_interface *inf,
                                  const struct lumo_net_network_level_address *addr);
LUMO_EXPORT lumo_err_t
lumo_net_link_layer_resolve(struct lumo_net_network_level_interface *inf,
                            const struct lumo_net_network_level_address *addr,
                            struct lumo_net_link_level_address *ll);

// Receives from every card with an interface for up to time_ms
// milliseconds, or until *stop_condition (may be null) becomes non-zero.
LUMO_EXPORT void lumo_net_poll_cards(unsigned time_ms, int *stop_condition);

// Publishes the exported read-only variable "net_<interface>_<suffix>"
// (':' in the interface name becomes '_'); a later call replaces it.
LUMO_EXPORT lumo_err_t lumo_env_set_net_property(const char *intername,
                                                 const char *suffix, const char *value,
                                                 lumo_size_t len);

// Addresses.
LUMO_EXPORT lumo_err_t
lumo_net_resolve_address(const char *name, struct lumo_net_network_level_address *addr);
LUMO_EXPORT lumo_err_t lumo_net_resolve_net_address(
    const char *name, struct lumo_net_network_level_netaddress *addr);
// buf holds LUMO_NET_MAX_STR_ADDR_LEN bytes.
LUMO_EXPORT void lumo_net_addr_to_str(const struct lumo_net_network_level_address *addr,
                                      char *buf);
// buf holds LUMO_NET_MAX_STR_HWADDR_LEN bytes.
LUMO_EXPORT void lumo_net_hwaddr_to_str(const struct lumo_net_link_level_address *addr,
                                        char *buf);
LUMO_EXPORT int lumo_net_addr_cmp(const struct lumo_net_network_level_address *a,
                                  const struct lumo_net_network_level_address *b);
LUMO_EXPORT int lumo_net_hwaddr_cmp(const struct lumo_net_link_level_address *a,
                                    const struct lumo_net_link_level_address *b);

// Sending.  Every send leaves nb->data where it found it, so a caller may
// send the same buffer again; fragmenting consumes nothing from it either.
LUMO_EXPORT lumo_err_t lumo_net_send_ethernet_packet(
    struct lumo_net_network_level_interface *inf, struct lumo_netbuff *nb,
    struct lumo_net_link_level_address target, uint16_t ethertype);
LUMO_EXPORT lumo_err_t
lumo_net_send_ip_packet(struct lumo_net_network_level_interface *inf,
                        const struct lumo_net_network_level_address *target,
                        const struct lumo_net_link_level_address *ll_target,
                        struct lumo_netbuff *nb, uint8_t proto);
// Receiving: the card polling hands every frame here; takes the buffer.
LUMO_EXPORT lumo_err_t lumo_net_recv_ethernet_packet(struct lumo_netbuff *nb,
                                                     struct lumo_net_card *card);

// The Internet checksum in network byte order, never 0.
LUMO_EXPORT uint16_t lumo_net_ip_chksum(const void *data, lumo_size_t len);
LUMO_EXPORT uint16_t
lumo_net_ip_transport_checksum(struct lumo_netbuff *nb, uint8_t proto,
                               const struct lumo_net_network_level_address *src,
                               const struct lumo_net_network_level_address *dst);

// UDP.  Open routes and resolves the next hop (possibly asking by ARP);
// null with the error set on failure.
LUMO_EXPORT lumo_net_udp_socket_t
lumo_net_udp_open(struct lumo_net_network_level_address addr, uint16_t port,
                  lumo_net_udp_hook_t hook, void *data);
// nb holds the payload with LUMO_NET_UDP_HEADROOM bytes in front; it stays
// the caller's and its data pointer is left on the payload.
LUMO_EXPORT lumo_err_t lumo_net_send_udp_packet(lumo_net_udp_socket_t sock,
                                                struct lumo_netbuff *nb);
LUMO_EXPORT void lumo_net_udp_close(lumo_net_udp_socket_t sock);

// TCP (RFC 793).  A socket delivers the peer's bytes in order to its
// recv_hook and retransmits what it sent until the peer acknowledges it.
// Sockets stay valid until closed; the hooks run inside card polling.
#define LUMO_NET_TCP_HEADER_SIZE 20
// Room a sender leaves in front of a TCP payload for every header below it.
#define LUMO_NET_TCP_HEADROOM 128
// The receive window advertised while the reader keeps up.
#define LUMO_NET_TCP_WINDOW 8192

struct lumo_net_tcp_socket;
typedef struct lumo_net_tcp_socket *lumo_net_tcp_socket_t;
struct lumo_net_tcp_listener;
typedef struct lumo_net_tcp_listener *lumo_net_tcp_listen_t;

// Owns the buffer, which is positioned at the data.
typedef lumo_err_t (*lumo_net_tcp_recv_hook_t)(lumo_net_tcp_socket_t sock,
                                               struct lumo_netbuff *nb, void *data);
// The peer reset the connection, or a segment went unanswered through all
// its retransmissions: nothing more will be sent or delivered.
typedef void (*lumo_net_tcp_error_hook_t)(lumo_net_tcp_socket_t sock, void *data);
// The peer's FIN, once every byte before it has been delivered.
typedef void (*lumo_net_tcp_fin_hook_t)(lumo_net_tcp_socket_t sock, void *data);
// Offered a new connection; it takes it with lumo_net_tcp_accept.  A
// connection not accepted when the hook returns is reset and freed.
typedef lumo_err_t (*lumo_net_tcp_listen_hook_t)(lumo_net_tcp_listen_t listener,
                                                 lumo_net_tcp_socket_t sock, void *data);

enum lumo_net_tcp_close_mode {
  LUMO_NET_TCP_CONTINUE_RECEIVING = 0, // FIN sent, the hooks stay
  LUMO_NET_TCP_DISCARD = 1,            // FIN sent, the hooks are cleared
  LUMO_NET_TCP_ABORT = 2,              // RST sent, the hooks are cleared
};

// Active open: resolves the server name, routes, and returns once the
// handshake is complete; null with the error set otherwise ("connection
// refused", "connection timeout", routing and resolution errors).
LUMO_EXPORT lumo_net_tcp_socket_t lumo_net_tcp_open(const char *server, uint16_t port,
                                                    lumo_net_tcp_recv_hook_t recv_hook,
                                                    lumo_net_tcp_error_hook_t error_hook,
                                                    lumo_net_tcp_fin_hook_t fin_hook,
                                                    void *data);
// Passive open: connection requests to port on inf (null: any interface)
// go to the hook.  Null with the error set on failure.
LUMO_EXPORT lumo_net_tcp_listen_t
lumo_net_tcp_listen(uint16_t port, const struct lumo_net_network_level_interface *inf,
                    lumo_net_tcp_listen_hook_t listen_hook, void *data);
LUMO_EXPORT void lumo_net_tcp_stop_listen(lumo_net_tcp_listen_t listener);
// Called by a listen hook: answers the request and takes the hooks.
LUMO_EXPORT lumo_err_t lumo_net_tcp_accept(lumo_net_tcp_socket_t sock,
                                           lumo_net_tcp_recv_hook_t recv_hook,
                                           lumo_net_tcp_error_hook_t error_hook,
                                           lumo_net_tcp_fin_hook_t fin_hook, void *data);
// Sends data..tail of nb, in pieces the path carries.  The buffer belongs
// to the socket from the call on, whatever the result; it is kept until the
// peer acknowledges it and retransmitted meanwhile.  A buffer with
// LUMO_NET_TCP_HEADROOM bytes in front of the data is sent without a copy
// of its last piece.
LUMO_EXPORT lumo_err_t lumo_net_send_tcp_packet(lumo_net_tcp_socket_t sock,
                                                struct lumo_netbuff *nb, int push);
// Ends the caller's use of the socket: after this call it must not be
// used, and it is freed once the connection has ended.  With
// LUMO_NET_TCP_CONTINUE_RECEIVING the hooks are still called until then.
LUMO_EXPORT void lumo_net_tcp_close(lumo_net_tcp_socket_t sock,
                                    enum lumo_net_tcp_close_mode mode);
// Holds the peer back by advertising a window of 0, and lets it go on.
// Bytes it had already been allowed to send still reach recv_hook.
LUMO_EXPORT void lumo_net_tcp_stall(lumo_net_tcp_socket_t sock);
LUMO_EXPORT void lumo_net_tcp_unstall(lumo_net_tcp_socket_t sock);
// Whether a stall is in effect.
LUMO_EXPORT int lumo_net_tcp_stalled(lumo_net_tcp_socket_t sock);
// Sends again what is due; card polling runs it after every round.
LUMO_EXPORT void lumo_net_tcp_retransmit(void);

// Set by the DHCP client of this plug-in; null until it starts.
// Takes a BOOTP reply (nb at the BOOTP message) for an interface still
// waiting for its address; the caller frees the buffer.
extern LUMO_EXPORT
    lumo_err_t (*lumo_net_process_dhcp)(struct lumo_netbuff *nb,
                                        struct lumo_net_network_level_interface *inf);
// Configures an interface from a DHCP acknowledgement; device and path may
// be null, else they receive the boot server's device name and the boot
// file's directory (new strings or null).
extern LUMO_EXPORT struct lumo_net_network_level_interface *(
    *lumo_net_configure_by_dhcp_ack)(const char *name, struct lumo_net_card *card,
                                     uint32_t flags, const void *ack, lumo_size_t size,
                                     int is_def, char **device, char **path);

LUMO_END_DECLS

#endif
