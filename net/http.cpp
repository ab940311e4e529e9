// The http plug-in: the application protocol "http" of the network file
// system, one GET per open file over its own TCP connection.  The server
// part of the device is a host name or address literal (an IPv6 one in
// brackets) with an optional port.  Redirects are followed a few times;
// the file's size is the Content-Length when the server sends one.  A
// reader that falls behind closes the TCP window rather than losing data.
#include <lumo/device.h>
#include <lumo/dl.h>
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

#include "http_request.h"
#include "http_response.h"

namespace http = lumo::http;

namespace {

// Buffers queued for the reader before the window closes, and the count it
// must fall to before the window opens again.
constexpr lumo_size_t queue_limit = 64;
constexpr lumo_size_t queue_resume = 16;
// How long a server may take to send the head of its response.
constexpr uint64_t head_limit_ms = 20000;

struct request_record {
  http::url where;
  http::response r;
  lumo_net_tcp_socket_t socket;
  lumo_file_t file;
  int head_over; // the open's stop flag: head read, failed or connection ended
};

request_record *record_of(lumo_file_t file) {
  return static_cast<request_record *>(file->data);
}

// Only the body of a successful response goes to the reader.
bool body_wanted(const request_record *rec) { return rec->r.status == 200; }

void wake_reader(request_record *rec) {
  lumo_net *net = rec->file->device->net;
  if (rec->r.at == http::phase::done && body_wanted(rec))
    net->eof = 1;
  // Polling loops end now, with the data or with the error.
  net->stall = 1;
}

lumo_err_t queue_piece(lumo_net *net, const uint8_t *data, lumo_size_t length) {
  lumo::netbuff_owner nb(lumo_netbuff_alloc(length));
  if (!nb)
    return lumo_errno;
  lumo_err_t err = lumo_netbuff_put(nb.get(), length);
  if (err != LUMO_ERR_NONE)
    return err;
  lumo_memmove(nb->data, data, length);
  return lumo_net_put_packet(net, nb.release());
}

lumo_err_t receive(lumo_net_tcp_socket_t sock, lumo_netbuff *nb, void *data) {
  lumo::netbuff_owner owned(nb);
  auto *rec = static_cast<request_record *>(data);
  lumo_net *net = rec->file->device->net;
  const uint8_t *bytes = nb->data;
  const lumo_size_t size = lumo_netbuff_len(nb);
  lumo_size_t at = 0;
  while (at < size && rec->r.at != http::phase::done &&
         rec->r.at != http::phase::failed) {
    http::piece piece;
    at += http::feed(rec->r, bytes + at, size - at, &piece);
    if (!piece.length || !body_wanted(rec))
      continue;
    lumo_err_t err = LUMO_ERR_NONE;
    if (at == size) {
      // The segment's last piece: its own buffer goes to the queue.
      lumo_netbuff_pull(nb, lumo_size_t(piece.data - bytes));
      err = lumo_net_put_packet(net, owned.release());
    } else {
      err = queue_piece(net, piece.data, piece.length);
    }
    if (err != LUMO_ERR_NONE) {
      lumo_snprintf(rec->r.message, sizeof rec->r.message,
                    "out of memory reading HTTP body");
      rec->r.at = http::phase::failed;
      lumo_errno = LUMO_ERR_NONE;
    }
  }
  if (net->packets.count >= queue_limit)
    lumo_net_tcp_stall(sock);
  if (rec->r.head_done || rec->r.at == http::phase::failed)
    rec->head_over = 1;
  if (rec->r.at == http::phase::done || rec->r.at == http::phase::failed ||
      body_wanted(rec))
    wake_reader(rec);
  return LUMO_ERR_NONE;
}

void ended(lumo_net_tcp_socket_t, void *data) {
  auto *rec = static_cast<request_record *>(data);
  http::finish(rec->r);
  rec->head_over = 1;
  wake_reader(rec);
}

void reset(lumo_net_tcp_socket_t, void *data) {
  auto *rec = static_cast<request_record *>(data);
  if (rec->r.at != http::phase::done) {
    rec->r.at = http::phase::failed;
    lumo_snprintf(rec->r.message, sizeof rec->r.message, "HTTP connection reset");
  }
  rec->head_over = 1;
  wake_reader(rec);
}

// A connection whose response is complete ends as usual; one cut short
// by the reader is reset, so the server stops sending.
void close_socket(request_record *rec) {
  lumo_net_tcp_close(rec->socket, rec->r.at == http::phase::done ? LUMO_NET_TCP_DISCARD
                                                                 : LUMO_NET_TCP_ABORT);
  rec->socket = nullptr;
}

void free_record(lumo_file_t file) {
  request_record *rec = record_of(file);
  if (rec && rec->socket)
    close_socket(rec);
  lumo_free(rec);
  file->data = nullptr;
}

// Connects, sends the request and reads the head of the response.
lumo_err_t exchange(request_record *rec) {
  if (rec->socket)
    close_socket(rec);
  http::start(rec->r);
  rec->head_over = 0;

  char request[http::request_room];
  const lumo_size_t length = http::build_request(request, sizeof request, rec->where);
  if (!length)
    return lumo_error(LUMO_ERR_BAD_FILENAME, "HTTP request for `%s' too long",
                      rec->where.target);
  rec->socket =
      lumo_net_tcp_open(rec->where.host, rec->where.port, receive, reset, ended, rec);
  if (!rec->socket)
    return lumo_errno;
  lumo::netbuff_owner nb(lumo_netbuff_alloc(LUMO_NET_TCP_HEADROOM + length));
  if (!nb)
    return lumo_errno;
  lumo_err_t err = lumo_netbuff_reserve(nb.get(), LUMO_NET_TCP_HEADROOM);
  if (err == LUMO_ERR_NONE)
    err = lumo_netbuff_put(nb.get(), length);
  if (err != LUMO_ERR_NONE)
    return err;
  lumo_memmove(nb->data, request, length);
  // The socket owns the buffer from here on, whatever the result.
  err = lumo_net_send_tcp_packet(rec->socket, nb.release(), 1);
  if (err != LUMO_ERR_NONE)
    return err;
  const uint64_t start = lumo_get_time_ms();
  while (!rec->head_over && lumo_get_time_ms() - start < head_limit_ms)
    lumo_net_poll_cards(200, &rec->head_over);
  if (!rec->head_over)
    return lumo_error(LUMO_ERR_TIMEOUT, "time out opening `%s'", rec->where.target);
  if (rec->r.at == http::phase::failed)
    return lumo_error(LUMO_ERR_IO, "%s", rec->r.message);
  return LUMO_ERR_NONE;
}

lumo_err_t http_open(lumo_file_t file, const char *name) {
  auto *rec = static_cast<request_record *>(lumo_zalloc(sizeof(request_record)));
  if (!rec)
    return lumo_errno;
  rec->file = file;
  file->data = rec;
  file->not_easily_seekable = 1;
  lumo::scope_guard cleanup([file] { free_record(file); });

  const char *server = file->device->net->server;
  if (!http::parse_server(server, &rec->where))
    return lumo_error(LUMO_ERR_NET_BAD_ADDRESS, "unrecognised HTTP server `%s'", server);
  if (!http::set_path(&rec->where, name))
    return lumo_error(LUMO_ERR_BAD_FILENAME, "file name `%s' too long for HTTP", name);

  for (unsigned redirects = 0;; redirects++) {
    lumo_err_t err = exchange(rec);
    if (err != LUMO_ERR_NONE)
      return err;
    const unsigned status = rec->r.status;
    if (status == 200)
      break;
    if (status == 404)
      return lumo_error(LUMO_ERR_FILE_NOT_FOUND, "file `%s' not found", name);
    if (!http::is_redirect(status) || !rec->r.location[0])
      return lumo_error(LUMO_ERR_IO, "%s", rec->r.status_line);
    if (redirects == http::max_redirects)
      return lumo_error(LUMO_ERR_IO, "too many HTTP redirects for `%s'", name);
    if (!http::follow(&rec->where, rec->r.location))
      return lumo_error(LUMO_ERR_IO, "cannot follow HTTP redirect to `%s'",
                        rec->r.location);
  }
  file->size = rec->r.has_length ? rec->r.content_length : LUMO_FILE_SIZE_UNKNOWN;
  cleanup.disarm();
  return LUMO_ERR_NONE;
}

lumo_err_t http_pulled(lumo_file_t file) {
  request_record *rec = record_of(file);
  lumo_net *net = file->device->net;
  if (rec->r.at == http::phase::failed)
    return lumo_error(LUMO_ERR_IO, "%s", rec->r.message);
  if (net->packets.count <= queue_resume && rec->socket &&
      lumo_net_tcp_stalled(rec->socket))
    lumo_net_tcp_unstall(rec->socket);
  if (!net->eof)
    net->stall = 0;
  return LUMO_ERR_NONE;
}

lumo_err_t http_close(lumo_file_t file) {
  free_record(file);
  return LUMO_ERR_NONE;
}

lumo_net_app_protocol http_protocol = {
    .next = nullptr,
    .prev = nullptr,
    .name = "http",
    .open = http_open,
    .seek = nullptr,
    .close = http_close,
    .packets_pulled = http_pulled,
};

} // namespace

LUMO_MOD_INIT(http) {
  (void)mod;
  lumo_list_push_item(&lumo_net_app_level_list, &http_protocol);
}

LUMO_MOD_FINI(http) { lumo_list_remove_item(&http_protocol); }
