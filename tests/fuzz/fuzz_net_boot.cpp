// The network boot's receive paths end to end: server datagrams go in as
// frames through Ethernet, IPv4 and UDP into the DHCP client of "net_dhcp"
// or into a TFTP read of the network file system, with the stack (cards,
// interfaces, routes, sockets, the link-layer cache) kept from one input
// to the next.  The first byte chooses DHCP (even) or TFTP (odd); then come
// datagrams, each a 16-bit big-endian length and the payload.  The frame
// around a payload is made here with right lengths and header checksum,
// and a DHCP reply takes the transaction id of the last request, so that
// the inputs reach the protocols rather than the checks below them.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/misc.h>
#include <lumo/net.h>
#include <lumo/netbuff.h>

#include <stdlib.h>
#include <string.h>

#include <deque>
#include <vector>

#include "support/fuzz_net.h"

LUMO_EXTERN_C void lumo_mod_init_tftp(lumo_dl_t mod);

namespace {

using bytes = std::vector<uint8_t>;

const uint8_t our_ip[4] = {192, 0, 2, 10};
const uint8_t peer_ip[4] = {192, 0, 2, 1};
const uint8_t all_ones[4] = {255, 255, 255, 255};

std::deque<bytes> pending;
bool dhcp_mode = false;
uint8_t last_xid[4];
uint16_t client_port;

void put16(bytes &b, size_t at, unsigned v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

// A datagram from the server as the card would receive it.
bytes frame_of(bytes payload) {
  const bool dhcp = dhcp_mode;
  if (dhcp && payload.size() >= 8)
    memcpy(&payload[4], last_xid, 4);
  bytes f(42, 0);
  memcpy(&f[0], dhcp ? all_ones : lumo_fuzz_our_mac, dhcp ? 4 : 6);
  if (dhcp)
    f[4] = f[5] = 0xff;
  memcpy(&f[6], lumo_fuzz_peer_mac, 6);
  put16(f, 12, 0x0800);
  f[14] = 0x45;
  put16(f, 16, unsigned(28 + payload.size()));
  f[22] = 64;
  f[23] = 17;
  memcpy(&f[26], peer_ip, 4);
  memcpy(&f[30], dhcp ? all_ones : our_ip, 4);
  uint32_t sum = 0;
  for (size_t i = 14; i < 34; i += 2)
    sum += uint32_t(f[i]) << 8 | f[i + 1];
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  put16(f, 24, ~sum & 0xffff);
  put16(f, 34, dhcp ? 67 : 4000);
  put16(f, 36, dhcp ? 68 : client_port);
  put16(f, 38, unsigned(8 + payload.size()));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

lumo_err_t send(lumo_net_card *card, lumo_netbuff *nb) {
  lumo_fuzz_check_frame(card, nb);
  const lumo_size_t len = lumo_netbuff_len(nb);
  // Remember what the answers must name: the request's transaction, the
  // client's port.
  if (len >= 42 + 8 && nb->data[23] == 17) {
    const unsigned sport = unsigned(nb->data[34]) << 8 | nb->data[35];
    const unsigned dport = unsigned(nb->data[36]) << 8 | nb->data[37];
    if (dport == 67)
      memcpy(last_xid, nb->data + 42 + 4, 4);
    else
      client_port = uint16_t(sport);
  }
  return LUMO_ERR_NONE;
}

lumo_netbuff *recv(lumo_net_card *) {
  if (pending.empty() || (!dhcp_mode && !client_port))
    return nullptr;
  const bytes f = frame_of(pending.front());
  pending.pop_front();
  return lumo_fuzz_netbuff(f.data(), f.size());
}

void start() {
  lumo_fuzz_net_start(send, recv);
  lumo_mod_init_tftp(nullptr);
  lumo_errno = LUMO_ERR_NONE;
}

void read_file() {
  lumo_file_t file = lumo_file_open("(tftp,192.0.2.1)/f", LUMO_FILE_TYPE_TEST);
  if (file) {
    static char buf[8192];
    uint64_t total = 0;
    lumo_ssize_t n;
    while ((n = lumo_file_read(file, buf, sizeof buf)) > 0)
      total += uint64_t(n);
    if (file->size != LUMO_FILE_SIZE_UNKNOWN && n == 0 && total > file->size)
      abort();
    lumo_file_close(file);
  }
  lumo_errno = LUMO_ERR_NONE;
}

void queue(const uint8_t *payload, size_t len) {
  pending.emplace_back(payload, payload + len);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    start();
    started = true;
  }
  if (size < 1)
    return 0;
  dhcp_mode = !(data[0] & 1);
  data++;
  size--;
  pending.clear();
  lumo_fuzz_each_frame(data, size, 0, 1400, queue);
  client_port = 0;
  if (dhcp_mode) {
    lumo_command_t cmd = lumo_command_find("net_dhcp");
    char *argv[] = {nullptr};
    cmd->func(cmd, 0, argv);
  } else {
    read_file();
  }
  lumo_errno = LUMO_ERR_NONE;
  return 0;
}
