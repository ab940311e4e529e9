// The TCP socket record and what the TCP files of the net plug-in share.
#ifndef LUMO_NET_TCP_SOCKET_H
#define LUMO_NET_TCP_SOCKET_H 1

#include <lumo/minheap.h>
#include <lumo/net.h>

namespace lumo::net {

// Sequence numbers wrap: a is before b when b lies less than 2^31 ahead
// (RFC 1982 serial arithmetic).
constexpr bool seq_before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }
constexpr bool seq_before_eq(uint32_t a, uint32_t b) { return int32_t(a - b) <= 0; }

// A received segment waiting in the reorder heap: nb is positioned at its
// payload of len bytes, which begins at seq.
struct tcp_segment {
  uint32_t seq;
  uint32_t len;
  int fin;
  lumo_netbuff *nb;
};
// Puts the earliest sequence number on top.
int tcp_segment_cmp(const void *a, const void *b);
// Segments held out of order per socket; all of them lie in the window.
constexpr lumo_size_t tcp_reorder_limit = 64;

// A segment not yet acknowledged; nb is positioned at its TCP header.
struct tcp_unacked {
  tcp_unacked *next;
  lumo_netbuff *nb;
  uint32_t end; // the sequence number after it
  uint64_t last_try;
  unsigned try_count; // 0: waiting for the peer's window to open
};

constexpr uint8_t tcp_fin = 0x01;
constexpr uint8_t tcp_syn = 0x02;
constexpr uint8_t tcp_rst = 0x04;
constexpr uint8_t tcp_psh = 0x08;
constexpr uint8_t tcp_ack = 0x10;

constexpr unsigned tcp_retransmit_ms = 400;
constexpr unsigned tcp_max_retransmits = 40;
constexpr unsigned tcp_fin_wait_ms = 60000;

extern lumo_net_tcp_socket *tcp_sockets;
// Non-zero while segments are being delivered: sockets are not freed then.
extern int tcp_delivering;

// Pushes the header (flags, options of optlen bytes) in front of the
// payload at nb->data and sends the segment.  Takes the buffer: one that
// occupies sequence space is kept for retransmission and a failed first
// transmission is left to it.
lumo_err_t tcp_transmit(lumo_net_tcp_socket *sock, lumo_netbuff *nb, uint8_t flags,
                        const uint8_t *options = nullptr, lumo_size_t optlen = 0);
// A segment without payload (an acknowledgement or a reset); failures
// are logged and cleared.
void tcp_send_control(lumo_net_tcp_socket *sock, uint8_t flags);
// The peer is gone: error_hook once, unacknowledged segments freed.
void tcp_fail(lumo_net_tcp_socket *sock);
// The acknowledgement number ack frees what it covers; a new one also
// brings the peer's window, and what fits in it goes out.
void tcp_take_ack(lumo_net_tcp_socket *sock, uint32_t ack, uint16_t window);
void tcp_free(lumo_net_tcp_socket *sock);
void tcp_start(void);
// Frees every socket and listener, at plug-in end.
void tcp_flush(void);
void tcp_listeners_flush(void);
// A passive open for a SYN that matched no socket; takes the buffer
// (positioned at the TCP header).
lumo_err_t tcp_passive_open(lumo_netbuff *nb, lumo_net_network_level_interface *inf,
                            const lumo_net_network_level_address *src);
uint32_t tcp_initial_seq(uint16_t local_port, uint16_t remote_port);
// The MSS option of a SYN's header options, or 536 (RFC 1122) without one.
uint16_t tcp_parse_mss(const uint8_t *options, lumo_size_t len);
// The MSS our SYN announces: what one frame of the card carries.
uint16_t tcp_receive_mss(const lumo_net_tcp_socket *sock);

// Acknowledgements of data that arrive in order during a poll round wait
// for its end, or for the second full-sized segment (RFC 1122 4.2.3.2);
// anything else is acknowledged at once.  Rounds may nest; each end sends
// what is owed.
void tcp_round_begin(void);
void tcp_round_end(void);

} // namespace lumo::net

struct lumo_net_tcp_socket {
  lumo_net_tcp_socket *next;
  lumo_net_tcp_socket **prev;
  int established;   // the handshake's SYN with ACK seen or sent
  int local_closed;  // our FIN sent
  int remote_closed; // the peer's FIN received
  int remote_reset;
  int local_reset;
  int stalled;
  int failed;   // the error step ran
  int released; // closed by its user: freed once the connection has ended
  int settled;  // the active open's stop flag: established, refused or failed
  int active;
  uint16_t local_port;
  uint16_t remote_port;
  uint16_t mss; // the largest payload the peer takes
  uint32_t next_seq;
  uint32_t ack_seq;
  uint32_t snd_una;    // the oldest sequence number the peer has not acknowledged
  uint32_t snd_wnd;    // the peer's window from there
  uint64_t last_heard; // when the peer last sent a segment
  // The furthest right edge (ack_seq + window) advertised: the peer may
  // send up to it even after the window closes (RFC 793 3.7).
  uint32_t right_edge;
  uint32_t ack_owed; // bytes taken in order since our last acknowledgement
  lumo::net::tcp_unacked *unacked_first;
  lumo::net::tcp_unacked *unacked_last;
  lumo_net_tcp_recv_hook_t recv_hook;
  lumo_net_tcp_error_hook_t error_hook;
  lumo_net_tcp_fin_hook_t fin_hook;
  void *hook_data;
  lumo_net_network_level_address remote;
  lumo_net_link_level_address ll_target;
  lumo_net_network_level_interface *inf;
  lumo_minheap *reorder; // of tcp_segment
  lumo_netbuff *control; // reused for the segments without sequence space
};

struct lumo_net_tcp_listener {
  lumo_net_tcp_listener *next;
  lumo_net_tcp_listener **prev;
  uint16_t port;
  const lumo_net_network_level_interface *inf;
  lumo_net_tcp_listen_hook_t listen_hook;
  void *hook_data;
};

#endif
