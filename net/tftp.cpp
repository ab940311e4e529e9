// The tftp plug-in: the application protocol "tftp" of the network file
// system, one read per open file over a UDP socket.  With the variable
// tftp_fast set to 1 the request also asks for the largest block one frame
// carries and a window of several blocks per acknowledgement; a server
// that refuses them answers without, which works as well.
#include <lumo/device.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/guard.h>
#include <lumo/list.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/netbuff.h>
#include <lumo/netfs.h>
#include <lumo/time.h>

#include "tftp_transfer.h"

namespace tftp = lumo::tftp;

namespace {

constexpr uint16_t server_port = 69;
constexpr unsigned open_attempts = 40;
// Blocks the reader may fall behind before the server is held back.
constexpr lumo_size_t queue_limit = 50;
constexpr uint16_t fast_window = 8;
// An acknowledgement is sent again after this long without data.
constexpr uint64_t resend_ms = 1000;

struct transfer_record {
  tftp::transfer t;
  lumo_net_udp_socket_t socket;
  lumo_file_t file;
  int answered; // the open's stop flag
  uint64_t last_data_ms;
  uint64_t last_resend_ms;
};

transfer_record *record_of(lumo_file_t file) {
  return static_cast<transfer_record *>(file->data);
}

lumo_err_t send_bytes(lumo_net_udp_socket_t socket, const uint8_t *bytes, lumo_size_t n) {
  lumo::netbuff_owner nb(lumo_netbuff_alloc(LUMO_NET_UDP_HEADROOM + n));
  if (!nb)
    return lumo_errno;
  lumo_err_t err = lumo_netbuff_reserve(nb.get(), LUMO_NET_UDP_HEADROOM);
  if (err == LUMO_ERR_NONE)
    err = lumo_netbuff_put(nb.get(), n);
  if (err != LUMO_ERR_NONE)
    return err;
  lumo_memmove(nb->data, bytes, n);
  return lumo_net_send_udp_packet(socket, nb.get());
}

void send_ack(transfer_record *rec, uint64_t block) {
  uint8_t ack[4];
  tftp::build_ack(ack, uint16_t(block));
  if (send_bytes(rec->socket, ack, sizeof ack) == LUMO_ERR_NONE)
    rec->t.last_ack = block;
  else
    // Inside a poll: the server's repetition gives another chance.
    lumo_errno = LUMO_ERR_NONE;
}

void send_error(lumo_net_udp_socket_t socket, uint16_t code, const char *text) {
  uint8_t packet[4 + 64];
  const lumo_size_t n = tftp::build_error(packet, sizeof packet, code, text);
  if (n && send_bytes(socket, packet, n) != LUMO_ERR_NONE)
    lumo_errno = LUMO_ERR_NONE;
}

void end_transfer(transfer_record *rec) {
  lumo_net_udp_close(rec->socket);
  rec->socket = nullptr;
}

// Carries out what the transfer decided.
void act(transfer_record *rec, const tftp::event &ev) {
  lumo_net *net = rec->file->device->net;
  if (ev.held)
    net->stall = 1;
  if (ev.error && rec->socket)
    send_error(rec->socket, ev.error_code, ev.error_text);
  if (ev.ack && rec->socket)
    send_ack(rec, ev.ack_block);
  if (rec->t.answered)
    rec->answered = 1;
  if ((rec->t.done || rec->t.failed) && rec->socket) {
    end_transfer(rec);
    if (rec->t.done)
      net->eof = 1;
    // The reader's wait ends now, with the data or with the error.
    net->stall = 1;
  }
}

lumo_err_t receive(lumo_net_udp_socket_t, lumo_netbuff *nb, void *data) {
  lumo::netbuff_owner owned(nb);
  auto *rec = static_cast<transfer_record *>(data);
  lumo_net *net = rec->file->device->net;
  tftp::event ev;
  tftp::receive(rec->t, nb->data, lumo_netbuff_len(nb), net->packets.count >= queue_limit,
                &ev);
  if (ev.data) {
    rec->last_data_ms = lumo_get_time_ms();
    if (ev.length) {
      lumo_netbuff_pull(nb, lumo_size_t(ev.data - nb->data));
      lumo_netbuff_unput(nb, lumo_netbuff_len(nb) - ev.length);
      if (lumo_net_put_packet(net, owned.release()) != LUMO_ERR_NONE)
        lumo_errno = LUMO_ERR_NONE;
    }
  }
  act(rec, ev);
  return LUMO_ERR_NONE;
}

tftp::request_options wanted_options(lumo_net_udp_socket_t socket) {
  const char *fast = lumo_env_get("tftp_fast");
  if (!fast || lumo_strcmp(fast, "1") != 0)
    return {tftp::default_block_size, 0};
  // The block and the TFTP, UDP and IP headers in one frame: IPv6 leaves
  // fragmenting to the sender, and no IPv6 fragments are reassembled here.
  lumo_size_t mtu = socket->interface ? socket->interface->card->mtu : 0;
  lumo_size_t below = socket->peer.type == LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6 ? 52 : 32;
  uint32_t block = mtu > below ? uint32_t(mtu - below) : tftp::default_block_size;
  if (block > tftp::max_frame_block_size)
    block = tftp::max_frame_block_size;
  if (block < tftp::default_block_size)
    block = tftp::default_block_size;
  return {block, fast_window};
}

void free_record(lumo_file_t file) {
  transfer_record *rec = record_of(file);
  if (rec && rec->socket)
    lumo_net_udp_close(rec->socket);
  lumo_free(rec);
  file->data = nullptr;
}

// Sends the read request until the server answers; the error of a failed
// open, the server's own among them.
lumo_err_t request(transfer_record *rec, const char *name,
                   const lumo_net_network_level_address &server,
                   const tftp::request_options *ask) {
  lumo_net_udp_close(rec->socket);
  rec->answered = 0;
  rec->socket = lumo_net_udp_open(server, server_port, receive, rec);
  if (!rec->socket)
    return lumo_errno;
  const tftp::request_options wanted = ask ? *ask : wanted_options(rec->socket);
  tftp::start(rec->t, wanted);
  uint8_t bytes[tftp::request_room];
  const lumo_size_t length = tftp::build_request(bytes, sizeof bytes, name, wanted);
  if (!length)
    return lumo_error(LUMO_ERR_BAD_FILENAME, "file name `%s' too long for TFTP", name);

  lumo::netbuff_owner nb(lumo_netbuff_alloc(LUMO_NET_UDP_HEADROOM + length));
  if (!nb)
    return lumo_errno;
  lumo_err_t err = lumo_netbuff_reserve(nb.get(), LUMO_NET_UDP_HEADROOM);
  if (err == LUMO_ERR_NONE)
    err = lumo_netbuff_put(nb.get(), length);
  if (err != LUMO_ERR_NONE)
    return err;
  lumo_memmove(nb->data, bytes, length);

  for (unsigned i = 0; i < open_attempts && !rec->answered; i++) {
    err = lumo_net_send_udp_packet(rec->socket, nb.get());
    if (err != LUMO_ERR_NONE)
      return err;
    lumo_net_poll_cards(400 + 20 * i, &rec->answered);
  }
  if (!rec->answered)
    return lumo_error(LUMO_ERR_TIMEOUT, "time out opening `%s'", name);
  if (rec->t.failed)
    return lumo_error(LUMO_ERR_IO, "%s", rec->t.message);
  return LUMO_ERR_NONE;
}

lumo_err_t tftp_open(lumo_file_t file, const char *name) {
  auto *rec = static_cast<transfer_record *>(lumo_zalloc(sizeof(transfer_record)));
  if (!rec)
    return lumo_errno;
  rec->file = file;
  file->data = rec;
  file->not_easily_seekable = 1;
  lumo::scope_guard cleanup([file] { free_record(file); });

  lumo_net_network_level_address server{};
  lumo_err_t err = lumo_net_resolve_address(file->device->net->server, &server);
  if (err != LUMO_ERR_NONE)
    return err;
  err = request(rec, name, server, nullptr);
  // A server that refuses the fast path's options (error 8) gets the plain
  // request, which every server takes.
  const tftp::request_options plain = {tftp::default_block_size, 0};
  if (err == LUMO_ERR_IO && rec->t.error_code == tftp::error_options &&
      (rec->t.asked.window || rec->t.asked.block_size != plain.block_size)) {
    lumo_errno = LUMO_ERR_NONE;
    err = request(rec, name, server, &plain);
  }
  if (err != LUMO_ERR_NONE)
    return err;
  file->size =
      rec->t.file_size == tftp::size_unknown ? LUMO_FILE_SIZE_UNKNOWN : rec->t.file_size;
  rec->last_data_ms = lumo_get_time_ms();
  cleanup.disarm();
  return LUMO_ERR_NONE;
}

lumo_err_t tftp_pulled(lumo_file_t file) {
  transfer_record *rec = record_of(file);
  lumo_net *net = file->device->net;
  if (rec->t.failed)
    return lumo_error(LUMO_ERR_IO, "%s", rec->t.message);
  if (net->packets.count >= queue_limit)
    return LUMO_ERR_NONE;
  if (!net->eof)
    net->stall = 0;
  tftp::event ev;
  tftp::pulled(rec->t, &ev);
  act(rec, ev);
  // Nothing came for a while although the reader waits: our last
  // acknowledgement or the server's block may have been lost.
  const uint64_t now = lumo_get_time_ms();
  if (!net->packets.first && !net->eof && now - rec->last_data_ms >= resend_ms &&
      now - rec->last_resend_ms >= resend_ms) {
    rec->last_resend_ms = now;
    tftp::idle(rec->t, &ev);
    act(rec, ev);
  }
  return LUMO_ERR_NONE;
}

lumo_err_t tftp_close(lumo_file_t file) {
  transfer_record *rec = record_of(file);
  if (rec && rec->socket)
    send_error(rec->socket, tftp::error_undefined, "closed");
  free_record(file);
  return LUMO_ERR_NONE;
}

lumo_net_app_protocol tftp_protocol = {
    .next = nullptr,
    .prev = nullptr,
    .name = "tftp",
    .open = tftp_open,
    .seek = nullptr,
    .close = tftp_close,
    .packets_pulled = tftp_pulled,
};

} // namespace

LUMO_MOD_INIT(tftp) {
  (void)mod;
  lumo_list_push_item(&lumo_net_app_level_list, &tftp_protocol);
}

LUMO_MOD_FINI(tftp) { lumo_list_remove_item(&tftp_protocol); }
