// The network stack in a test: the net plug-in started in a fresh variable
// and command scope, a card whose frames go to a list and come from a
// queue, a clock that moves one millisecond per reading, and builders of
// the frames a peer sends.
#ifndef LUMO_TESTS_UNIT_SUPPORT_NET_STACK_H
#define LUMO_TESTS_UNIT_SUPPORT_NET_STACK_H 1

#include <gtest/gtest.h>
#include <lumo/dl.h>
#include <lumo/misc.h>
#include <lumo/net.h>
#include <lumo/time.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support/env_scope.h"

LUMO_EXTERN_C void lumo_mod_init_net(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_net(void);

using bytes = std::vector<uint8_t>;

inline bytes operator+(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

namespace netframe {

constexpr uint8_t our_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr uint8_t peer_mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};

inline bytes be16(unsigned v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline bytes mac(const uint8_t (&m)[6]) { return bytes(m, m + 6); }
inline bytes ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

inline const bytes our_ip = ip(192, 0, 2, 10);
inline const bytes peer_ip = ip(192, 0, 2, 1);

inline uint16_t sum16(const bytes &b, uint32_t sum = 0) {
  for (size_t i = 0; i < b.size(); i += 2) {
    sum += uint32_t(b[i]) << 8 | (i + 1 < b.size() ? b[i + 1] : 0);
    sum = (sum & 0xffff) + (sum >> 16);
  }
  return uint16_t(~sum);
}

inline void store_sum(bytes &b, size_t at, uint16_t sum) {
  b[at] = uint8_t(sum >> 8);
  b[at + 1] = uint8_t(sum);
}

inline bytes eth(const bytes &payload, unsigned type = 0x0800,
                 const bytes &dst = mac(our_mac), const bytes &src = mac(peer_mac)) {
  return dst + src + be16(type) + payload;
}

// An IPv4 header with a correct checksum; total may be given to lie.
inline bytes ipv4(const bytes &payload, uint8_t proto = 17, unsigned id = 1,
                  unsigned frag = 0, const bytes &src = peer_ip,
                  const bytes &dst = our_ip, int total = -1, uint8_t ttl = 64) {
  bytes h = bytes{0x45, 0} +
            be16(total < 0 ? unsigned(20 + payload.size()) : unsigned(total)) + be16(id) +
            be16(frag) + bytes{ttl, proto, 0, 0} + src + dst;
  store_sum(h, 10, sum16(h));
  return h + payload;
}

inline bytes udp(unsigned sport, unsigned dport, const bytes &payload,
                 const bytes &src = peer_ip, const bytes &dst = our_ip,
                 bool with_sum = true) {
  bytes u =
      be16(sport) + be16(dport) + be16(unsigned(8 + payload.size())) + be16(0) + payload;
  if (with_sum) {
    bytes pseudo = src + dst + bytes{0, 17} + be16(unsigned(u.size()));
    uint16_t s = sum16(pseudo + u);
    store_sum(u, 6, s ? s : 0xffff);
  }
  return u;
}

inline bytes arp(unsigned op, const bytes &smac, const bytes &sip, const bytes &tmac,
                 const bytes &tip) {
  return be16(1) + be16(0x0800) + bytes{6, 4} + be16(op) + smac + sip + tmac + tip;
}

inline bytes icmp_echo(unsigned id, unsigned seq, const bytes &data, uint8_t type = 8) {
  bytes m = bytes{type, 0, 0, 0} + be16(id) + be16(seq) + data;
  store_sum(m, 2, sum16(m));
  return m;
}

inline unsigned get16(const bytes &b, size_t at) {
  return unsigned(b[at]) << 8 | b[at + 1];
}

} // namespace netframe

// A card of its own driver: sent frames are kept, received ones are taken
// from a queue; on_send may answer a frame by queueing others.
class QueueCard {
public:
  QueueCard(const char *name = "q0", lumo_size_t mtu = 1500) {
    driver_.name = "queue";
    driver_.send = send;
    driver_.recv = recv;
    card_.name = name;
    card_.driver = &driver_;
    card_.mtu = mtu;
    card_.default_address.type = LUMO_NET_LINK_LEVEL_PROTOCOL_ETHERNET;
    std::memcpy(card_.default_address.mac, netframe::our_mac, 6);
    card_.data = this;
    lumo_net_card_register(&card_);
  }
  ~QueueCard() { lumo_net_card_unregister(&card_); }
  QueueCard(const QueueCard &) = delete;
  QueueCard &operator=(const QueueCard &) = delete;

  lumo_net_card *get() { return &card_; }
  // Hands one frame to the stack the way card polling does.
  lumo_err_t receive(const bytes &frame) {
    lumo_netbuff *nb = lumo_netbuff_alloc(lumo_size_t(frame.size()));
    lumo_netbuff_put(nb, lumo_size_t(frame.size()));
    if (!frame.empty())
      std::memcpy(nb->data, frame.data(), frame.size());
    return lumo_net_recv_ethernet_packet(nb, &card_);
  }

  std::deque<bytes> incoming;
  std::vector<bytes> sent;
  std::function<void(const bytes &)> on_send;

private:
  static lumo_err_t send(lumo_net_card *card, lumo_netbuff *nb) {
    auto *self = static_cast<QueueCard *>(card->data);
    bytes frame(nb->data, nb->tail);
    self->sent.push_back(frame);
    if (self->on_send)
      self->on_send(frame);
    return LUMO_ERR_NONE;
  }
  static lumo_netbuff *recv(lumo_net_card *card) {
    auto *self = static_cast<QueueCard *>(card->data);
    if (self->incoming.empty())
      return nullptr;
    bytes frame = self->incoming.front();
    self->incoming.pop_front();
    lumo_netbuff *nb = lumo_netbuff_alloc(lumo_size_t(frame.size()));
    lumo_netbuff_put(nb, lumo_size_t(frame.size()));
    if (!frame.empty())
      std::memcpy(nb->data, frame.data(), frame.size());
    return nb;
  }

  lumo_net_card_driver driver_ = {};
  lumo_net_card card_ = {};
};

// The plug-in started for the test and ended after it, with a clock that
// moves by one millisecond per reading unless a test moves it further.
class NetStack : public ::testing::Test {
protected:
  void SetUp() override {
    now() = 0;
    lumo_install_get_time_ms(tick);
    lumo_mod_init_net(nullptr);
  }
  void TearDown() override {
    lumo_mod_fini_net();
    lumo_install_get_time_ms(nullptr);
  }

  static uint64_t &now() {
    static uint64_t ms;
    return ms;
  }
  static uint64_t tick() { return now()++; }

  // An interface of our address on the card, with its local route.
  lumo_net_network_level_interface *add_interface(QueueCard &card, const char *name = "a",
                                                  const char *addr = "192.0.2.10") {
    lumo_net_network_level_address a{};
    EXPECT_EQ(lumo_net_resolve_address(addr, &a), LUMO_ERR_NONE);
    lumo_net_network_level_interface *inf =
        lumo_net_add_addr(name, card.get(), &a, &card.get()->default_address, 0);
    EXPECT_NE(inf, nullptr);
    EXPECT_EQ(lumo_net_add_ipv4_local(inf, 24), LUMO_ERR_NONE);
    return inf;
  }

  // Teaches the cache the peer's MAC, as an ARP exchange would.
  static void know_peer(QueueCard &card, const bytes &peer = netframe::peer_ip) {
    lumo_net_network_level_address a{};
    a.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4;
    std::memcpy(&a.ipv4, peer.data(), 4);
    lumo_net_link_level_address ll{};
    std::memcpy(ll.mac, netframe::peer_mac, 6);
    lumo_net_link_layer_add_address(card.get(), &a, &ll, 1);
  }

  EnvScope env_;
};

#endif
