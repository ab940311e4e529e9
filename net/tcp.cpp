// TCP sockets: sending segments, keeping them until the peer acknowledges
// them and retransmitting them meanwhile, flow stop and close.
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/reader.h>
#include <lumo/time.h>
#include <lumo/writer.h>

#include "net_stack.h"
#include "tcp_socket.h"

namespace lumo::net {

// Sends TCP segments and keeps those that occupy sequence space until the peer acknowledges them.
// tcp_transmit adds the header and queues such a segment; tcp_take_ack frees what an
// acknowledgement covers and lets send_pending send what the window held back.
// lumo_net_tcp_retransmit, run again and again, repeats overdue segments, probes closed windows
// and fails silent connections. The queue is in sequence order, and a try_count of 0 marks a
// segment still waiting for the window. Closing only releases a socket: the retransmission pass
// frees it once it has finished.
lumo_net_tcp_socket *tcp_sockets;
// While this is nonzero, the retransmission pass leaves finished sockets in the list, so pointers
// to them stay valid.
int tcp_delivering;

namespace {

uint32_t isn_counter;

// A stalled socket announces a window of 0, which asks the peer to stop sending.
uint16_t advertised_window(const lumo_net_tcp_socket *sock) {
  return sock->stalled ? 0 : LUMO_NET_TCP_WINDOW;
}

void write_checksum(lumo_net_tcp_socket *sock, lumo_netbuff *nb) {
  // The field is part of the bytes summed, so it has to be zero while the sum is made.
  nb->data[16] = nb->data[17] = 0;
  uint16_t sum =
      lumo_net_ip_transport_checksum(nb, proto_tcp, &sock->inf->address, &sock->remote);
  lumo_memmove(nb->data + 16, &sum, 2);
}

// The window field and, on a segment that carries one, the acknowledgement
// as they stand now.
void refresh_header(lumo_net_tcp_socket *sock, lumo_netbuff *nb) {
  uint16_t window = advertised_window(sock);
  writer w(nb->data, LUMO_NET_TCP_HEADER_SIZE);
  // Byte 13 holds the flags. A first SYN has no ACK flag and keeps its zero field. Any segment
  // with the flag settles an owed acknowledgement, a retransmitted one included.
  if (nb->data[13] & tcp_ack) {
    w.at(8).put_u32be(sock->ack_seq);
    sock->ack_owed = 0;
  }
  w.at(14).put_u16be(window);
  // The right edge is the furthest sequence number offered to the peer. It only moves forward, and
  // a window of 0 leaves it where it was.
  if (window && seq_before(sock->right_edge, sock->ack_seq + window))
    sock->right_edge = sock->ack_seq + window;
  write_checksum(sock, nb);
}

lumo_err_t send_ip(lumo_net_tcp_socket *sock, lumo_netbuff *nb) {
  if (!sock->inf)
    return lumo_error(LUMO_ERR_NET_NO_ROUTE, "network interface removed");
  return lumo_net_send_ip_packet(sock->inf, &sock->remote, &sock->ll_target, nb,
                                 proto_tcp);
}

// Also a connection whose FIN was taken while the peer, silent since,
// never sends its own.
bool finished(const lumo_net_tcp_socket *sock, uint64_t now) {
  // The FIN sits in the same queue as data, so after a local close an empty queue means that the
  // peer has acknowledged it.
  bool fin_taken = sock->local_closed && !sock->unacked_first;
  return sock->failed || sock->remote_reset || sock->local_reset ||
         (fin_taken && sock->remote_closed) ||
         (fin_taken && now - sock->last_heard > tcp_fin_wait_ms);
}

lumo_size_t piece_size(const lumo_net_tcp_socket *sock) {
  // The IP header and the 20 bytes of the TCP header: 40 + 20 for IPv6 and 20 + 20 for IPv4. An
  // MTU of 1500 leaves 1440 or 1460 bytes, less if the peer's mss is smaller.
  lumo_size_t below = sock->remote.type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6 ? 60 : 40;
  lumo_size_t mtu = sock->inf ? sock->inf->card->mtu : 576;
  // The size is never 0, as the loop that cuts up a packet would then make no progress.
  lumo_size_t size = mtu > below ? mtu - below : 1;
  return sock->mss && sock->mss < size ? sock->mss : size;
}

// A segment goes out whole or not at all. With snd_una 1000 and a window of 500, one ending at
// 1500 fits and one ending at 1501 waits.
bool fits_window(const lumo_net_tcp_socket *sock, const tcp_unacked *e) {
  return seq_before_eq(e->end, sock->snd_una + sock->snd_wnd);
}

// The header is refreshed on each sending, so a repeat carries the current acknowledgement and
// window. A failed send is only logged, because the segment stays queued for another try.
void send_entry(lumo_net_tcp_socket *sock, tcp_unacked *e, uint64_t now) {
  e->last_try = now;
  refresh_header(sock, e->nb);
  if (send_ip(sock, e->nb) != LUMO_ERR_NONE) {
    lumo_dprintf("net", "TCP send failed: %s\n", lumo_errmsg);
    lumo_errno = LUMO_ERR_NONE;
  }
}

// Segments held back by the peer's window go out in order as it opens.
void send_pending(lumo_net_tcp_socket *sock) {
  for (tcp_unacked *e = sock->unacked_first; e; e = e->next) {
    if (e->try_count)
      continue;
    // Stopping at the first segment that does not fit keeps a smaller one behind it from
    // overtaking.
    if (!fits_window(sock, e))
      break;
    e->try_count = 1;
    send_entry(sock, e, lumo_get_time_ms());
  }
}

void drop_unacked(lumo_net_tcp_socket *sock) {
  while (tcp_unacked *e = sock->unacked_first) {
    sock->unacked_first = e->next;
    lumo_netbuff_free(e->nb);
    lumo_free(e);
  }
  sock->unacked_last = nullptr;
}

} // namespace

int tcp_segment_cmp(const void *a, const void *b) {
  uint32_t sa = static_cast<const tcp_segment *>(a)->seq;
  uint32_t sb = static_cast<const tcp_segment *>(b)->seq;
  if (sa == sb)
    return 0;
  // Sequence numbers wrap around at 32 bits, so a plain < would misplace segments on either side
  // of the wrap.
  return seq_before(sa, sb) ? 1 : -1;
}

uint32_t tcp_initial_seq(uint16_t local_port, uint16_t remote_port) {
  // Mixes the clock with the ports and a counter, so that a connection
  // opened soon after another on the same ports starts elsewhere.
  uint32_t x = uint32_t(lumo_get_time_ms()) * 2654435761u;
  x ^= (uint32_t(local_port) << 16 | remote_port) * 2246822519u;
  x ^= ++isn_counter * 3266489917u;
  // Folds the upper bits into the lower ones, so that the low end depends on the whole product
  // too.
  return x ^ (x >> 15);
}

// Returns the first valid MSS option; the bytes 02 04 05 b4 give 1460. A list that ends early or
// is malformed falls back to 536.
uint16_t tcp_parse_mss(const uint8_t *options, lumo_size_t len) {
  reader r(options, len);
  while (r.remaining()) {
    uint8_t kind = r.get_u8();
    if (kind == 0)
      break;
    if (kind == 1)
      continue;
    uint8_t olen = r.get_u8();
    // The length counts its own two leading bytes, so anything below 2 would make olen - 2 wrap
    // around.
    if (!r.ok() || olen < 2 || olen - 2u > r.remaining())
      break;
    if (kind == 2 && olen == 4) {
      uint16_t mss = r.get_u16be();
      // Never 0, since piece_size takes an mss of 0 as none announced.
      return mss ? mss : 1;
    }
    r.skip(olen - 2u);
  }
  return 536;
}

namespace {

// Pushes the header in front of the payload at nb->data, ready to send,
// and moves next_seq past the sequence space the segment occupies, which
// is set in *used.
lumo_err_t put_header(lumo_net_tcp_socket *sock, lumo_netbuff *nb, uint8_t flags,
                      const uint8_t *options, lumo_size_t optlen, uint32_t *used) {
  // Measured before the push, which makes the buffer longer by the header.
  lumo_size_t payload = lumo_netbuff_len(nb);
  lumo_size_t header = LUMO_NET_TCP_HEADER_SIZE + optlen;
  lumo_err_t err = lumo_netbuff_push(nb, header);
  if (err != LUMO_ERR_NONE)
    return err;
  writer w(nb->data, header);
  w.put_u16be(sock->local_port);
  w.put_u16be(sock->remote_port);
  w.put_u32be(sock->next_seq);
  w.put_u32be(0);
  // The header length goes in the upper four bits in units of 4 bytes, so 24 bytes give 0x60. The
  // options must therefore fill whole units.
  w.put_u8(uint8_t(header / 4 << 4));
  w.put_u8(flags);
  w.put_u32be(0); // window and checksum, filled in below
  w.put_u16be(0);
  w.bytes(options, optlen);
  *used = uint32_t(payload) + (flags & tcp_syn ? 1 : 0) + (flags & tcp_fin ? 1 : 0);
  // 100 bytes with a FIN advance it by 101, a SYN alone by 1 and a bare acknowledgement by 0.
  sock->next_seq += *used;
  refresh_header(sock, nb);
  return LUMO_ERR_NONE;
}

} // namespace

// Takes over nb whatever the result. For a segment that is kept, success means queued, not sent.
lumo_err_t tcp_transmit(lumo_net_tcp_socket *sock, lumo_netbuff *nb, uint8_t flags,
                        const uint8_t *options, lumo_size_t optlen) {
  netbuff_owner owned(nb);
  if (!sock->inf)
    return lumo_error(LUMO_ERR_NET_NO_ROUTE, "network interface removed");
  uint32_t used = 0;
  lumo_err_t err = put_header(sock, nb, flags, options, optlen, &used);
  if (err != LUMO_ERR_NONE)
    return err;
  // Nothing in such a segment can be acknowledged, so it is sent once and its buffer freed on
  // return.
  if (!used)
    return send_ip(sock, nb);
  auto *e = static_cast<tcp_unacked *>(lumo_zalloc(sizeof(tcp_unacked)));
  if (!e)
    return lumo_errno;
  e->nb = owned.release();
  e->end = sock->next_seq;
  e->last_try = lumo_get_time_ms();
  // Read before the new segment is linked in: if the last one still waits for the window, this one
  // must wait behind it.
  bool waiting = sock->unacked_last && sock->unacked_last->try_count == 0;
  if (sock->unacked_last)
    sock->unacked_last->next = e;
  else
    sock->unacked_first = e;
  sock->unacked_last = e;
  // Kept from here on: a failed send is repeated by the retransmission
  // pass, and one the peer has no room for waits for its window.
  if ((flags & tcp_syn) || (!waiting && fits_window(sock, e))) {
    e->try_count = 1;
    send_entry(sock, e, e->last_try);
  }
  return LUMO_ERR_NONE;
}

namespace {

// A SYN or FIN occupies sequence space: its buffer is kept until the peer
// acknowledges it.
lumo_err_t send_kept_control(lumo_net_tcp_socket *sock, uint8_t flags) {
  lumo_netbuff *nb = lumo_netbuff_alloc(LUMO_NET_TCP_HEADROOM + LUMO_NET_TCP_HEADER_SIZE);
  if (!nb)
    return lumo_errno;
  lumo_err_t err = lumo_netbuff_reserve(nb, LUMO_NET_TCP_HEADROOM);
  if (err != LUMO_ERR_NONE) {
    lumo_netbuff_free(nb);
    return err;
  }
  return tcp_transmit(sock, nb, flags);
}

// Anything else is sent and forgotten, each in the socket's own buffer.
lumo_err_t send_bare_control(lumo_net_tcp_socket *sock, uint8_t flags) {
  if (!sock->inf)
    return lumo_error(LUMO_ERR_NET_NO_ROUTE, "network interface removed");
  // Allocated at the first use and kept until tcp_free. Clearing and reserving again undoes the
  // pointer moves of the previous send.
  if (!sock->control) {
    sock->control = lumo_netbuff_alloc(LUMO_NET_TCP_HEADROOM + LUMO_NET_TCP_HEADER_SIZE);
    if (!sock->control)
      return lumo_errno;
  }
  lumo_netbuff *nb = sock->control;
  lumo_netbuff_clear(nb);
  lumo_err_t err = lumo_netbuff_reserve(nb, LUMO_NET_TCP_HEADROOM);
  uint32_t used = 0;
  if (err == LUMO_ERR_NONE)
    err = put_header(sock, nb, flags, nullptr, 0, &used);
  return err == LUMO_ERR_NONE ? send_ip(sock, nb) : err;
}

} // namespace

void tcp_send_control(lumo_net_tcp_socket *sock, uint8_t flags) {
  lumo_err_t err = flags & (tcp_syn | tcp_fin) ? send_kept_control(sock, flags)
                                               : send_bare_control(sock, flags);
  if (err != LUMO_ERR_NONE) {
    lumo_dprintf("net", "error acking socket\n");
    lumo_errno = LUMO_ERR_NONE;
  }
}

// Safe to call twice: failed is set before the hook runs, so the hook is called once even if it
// leads back here. The socket itself stays in the list.
void tcp_fail(lumo_net_tcp_socket *sock) {
  drop_unacked(sock);
  if (sock->failed)
    return;
  sock->failed = 1;
  sock->settled = 1;
  if (sock->error_hook)
    sock->error_hook(sock, sock->hook_data);
}

void tcp_take_ack(lumo_net_tcp_socket *sock, uint32_t ack, uint16_t window) {
  // An acknowledgement older than snd_una changes neither value, while a repeated one may still
  // bring a new window.
  if (seq_before_eq(sock->snd_una, ack)) {
    sock->snd_una = ack;
    sock->snd_wnd = window;
  }
  while (tcp_unacked *e = sock->unacked_first) {
    // Only segments covered to their last byte are freed: one ending at 1500 stays at an
    // acknowledgement of 1499 and goes at 1500.
    if (seq_before(ack, e->end))
      break;
    sock->unacked_first = e->next;
    lumo_netbuff_free(e->nb);
    lumo_free(e);
  }
  if (!sock->unacked_first)
    sock->unacked_last = nullptr;
  send_pending(sock);
}

// The socket must already be out of tcp_sockets, as nothing here unlinks it.
void tcp_free(lumo_net_tcp_socket *sock) {
  drop_unacked(sock);
  lumo_netbuff_free(sock->control);
  if (sock->reorder) {
    while (auto *s = static_cast<tcp_segment *>(lumo_minheap_top(sock->reorder))) {
      // The buffer is freed before the pop, after which s may no longer point to this segment.
      lumo_netbuff_free(s->nb);
      lumo_minheap_pop(sock->reorder);
    }
    lumo_minheap_destroy(sock->reorder);
  }
  lumo_free(sock);
}

void tcp_forget_interface(lumo_net_network_level_interface *inf) {
  for (lumo_net_tcp_socket *sock = tcp_sockets; sock; sock = sock->next)
    if (sock->inf == inf) {
      // Cleared before the error hook can run, so a hook that tries to send gets an error and does
      // not use the interface.
      sock->inf = nullptr;
      tcp_fail(sock);
    }
}

void tcp_start(void) { isn_counter = 0; }

// Ends all connections locally: the peers are sent nothing and no hook is called.
void tcp_flush(void) {
  while (lumo_net_tcp_socket *sock = tcp_sockets) {
    lumo_list_remove_item(sock);
    tcp_free(sock);
  }
}

} // namespace lumo::net

using namespace lumo::net;

void lumo_net_tcp_retransmit(void) {
  uint64_t now = lumo_get_time_ms();
  lumo_net_tcp_socket *next = nullptr;
  for (lumo_net_tcp_socket *sock = tcp_sockets; sock; sock = next) {
    next = sock->next;
    // Only a socket its user has closed is freed. A failed one still in use stays, because its
    // user holds the pointer.
    if (sock->released && finished(sock, now)) {
      if (!tcp_delivering) {
        lumo_list_remove_item(sock);
        tcp_free(sock);
      }
      continue;
    }
    for (tcp_unacked *e = sock->unacked_first; e; e = e->next) {
      if (now - e->last_try < tcp_retransmit_ms)
        continue;
      if (e->try_count == 0) {
        // A closed window is probed with the first segment it holds back,
        // which the peer answers with its window (RFC 1122 4.2.2.17).
        if (now - sock->last_heard > uint64_t(tcp_retransmit_ms) * tcp_max_retransmits)
          tcp_fail(sock);
        else if (e == sock->unacked_first && sock->inf)
          send_entry(sock, e, now);
        break;
      }
      // The first sending set the count to 1, so a segment is repeated tcp_max_retransmits times
      // before the connection fails.
      if (e->try_count > tcp_max_retransmits) {
        tcp_fail(sock);
        // tcp_fail has freed the queue, e included, so the walk cannot go on.
        break;
      }
      e->try_count++;
      e->last_try = now;
      if (sock->inf)
        send_entry(sock, e, now);
    }
  }
}

// Takes over nb whatever the result. With pieces of 1460, a payload of 3000 goes as 1460, 1460 and
// 80 bytes, and only the last carries the push flag. Pieces queued before an error stay queued.
lumo_err_t lumo_net_send_tcp_packet(lumo_net_tcp_socket_t sock, struct lumo_netbuff *nb,
                                    int push) {
  lumo::netbuff_owner owned(nb);
  if (sock->failed || sock->remote_reset || sock->local_reset)
    return lumo_error(LUMO_ERR_NET_PORT_CLOSED, "connection reset");
  if (sock->local_closed)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "connection closed");
  lumo_size_t piece = piece_size(sock);
  while (lumo_netbuff_len(nb) > piece) {
    lumo_netbuff *part = lumo_netbuff_alloc(LUMO_NET_TCP_HEADROOM + piece);
    if (!part)
      return lumo_errno;
    lumo_netbuff_reserve(part, LUMO_NET_TCP_HEADROOM);
    lumo_netbuff_put(part, piece);
    lumo_memmove(part->data, nb->data, piece);
    lumo_netbuff_pull(nb, piece);
    lumo_err_t err = tcp_transmit(sock, part, tcp_ack);
    if (err != LUMO_ERR_NONE)
      return err;
  }
  if (lumo_netbuff_headroom(nb) < LUMO_NET_TCP_HEADROOM) {
    // Too little room for the headers: the last piece goes in a copy.
    lumo_size_t len = lumo_netbuff_len(nb);
    lumo_netbuff *copy = lumo_netbuff_alloc(LUMO_NET_TCP_HEADROOM + len);
    if (!copy)
      return lumo_errno;
    lumo_netbuff_reserve(copy, LUMO_NET_TCP_HEADROOM);
    lumo_netbuff_put(copy, len);
    lumo_memmove(copy->data, nb->data, len);
    owned.reset(copy);
  }
  return tcp_transmit(sock, owned.release(), uint8_t(tcp_ack | (push ? tcp_psh : 0)));
}

void lumo_net_tcp_close(lumo_net_tcp_socket_t sock, enum lumo_net_tcp_close_mode mode) {
  if (!sock)
    return;
  // From here on the retransmission pass may free the socket once it has finished, so the caller
  // should not keep using it.
  sock->released = 1;
  if (mode != LUMO_NET_TCP_CONTINUE_RECEIVING) {
    sock->recv_hook = nullptr;
    sock->error_hook = nullptr;
    sock->fin_hook = nullptr;
  }
  if (sock->failed || sock->remote_reset || sock->local_reset)
    return;
  if (mode == LUMO_NET_TCP_ABORT) {
    // RFC 793 ABORT: a reset, and nothing kept for retransmission.
    sock->local_reset = 1;
    // A reset occupies no sequence space and so goes through the socket's own buffer, leaving the
    // queue free to be dropped next.
    tcp_send_control(sock, tcp_rst | tcp_ack);
    drop_unacked(sock);
    return;
  }
  if (sock->local_closed)
    return;
  // Refuses later packets, so the FIN is the last segment to enter the queue; it may wait there
  // behind data the window holds back.
  sock->local_closed = 1;
  // Discarded data need no reader: the peer may send on until its FIN.
  if (mode == LUMO_NET_TCP_DISCARD)
    sock->stalled = 0;
  tcp_send_control(sock, tcp_fin | tcp_ack);
}

void lumo_net_tcp_stall(lumo_net_tcp_socket_t sock) {
  if (sock->stalled)
    return;
  sock->stalled = 1;
  // Announces the zero window at once, without waiting for the next segment.
  tcp_send_control(sock, tcp_ack);
}

void lumo_net_tcp_unstall(lumo_net_tcp_socket_t sock) {
  if (!sock->stalled)
    return;
  sock->stalled = 0;
  // Tells the peer that the window is open again, which it would otherwise learn only from a later
  // segment or its own probe.
  tcp_send_control(sock, tcp_ack);
}

int lumo_net_tcp_stalled(lumo_net_tcp_socket_t sock) { return sock->stalled; }
