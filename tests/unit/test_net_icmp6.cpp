// ICMPv6 and neighbour discovery from crafted frames: echo, neighbour
// solicitations answered and sent, advertisements learned under their
// target, router advertisements and the addresses and routes they make,
// each against the short, malformed and misdirected forms a link can bring.
#include <gtest/gtest.h>

#include <lumo/err.h>
#include <lumo/net.h>

#include <memory>
#include <string>

#include "support/command_call.h"
#include "support/net_stack.h"
#include "support/output_capture.h"

namespace {

using namespace netframe;

bytes a6(const char *text) {
  lumo_net_network_level_address a{};
  EXPECT_EQ(lumo_net_resolve_address(text, &a), LUMO_ERR_NONE) << text;
  return bytes(a.ipv6, a.ipv6 + 16);
}

bytes be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }

// Our addresses from our_mac, and the router's link-local one.
const bytes our_link = a6("fe80::ff:fe00:1");
const bytes our_global = a6("2001:db8::ff:fe00:1");
const bytes router = a6("fe80::ff:fe00:2");
const bytes all_nodes = a6("ff02::1");
const bytes all_nodes_mac = {0x33, 0x33, 0, 0, 0, 1};

// An ICMPv6 message with its checksum over the pseudo-header.
bytes icmp6(uint8_t type, const bytes &body, const bytes &src, const bytes &dst,
            uint8_t code = 0) {
  bytes m = bytes{type, code, 0, 0} + body;
  bytes pseudo = src + dst + be32(uint32_t(m.size())) + bytes{0, 0, 0, 58};
  store_sum(m, 2, sum16(pseudo + m));
  return m;
}

bytes ipv6(const bytes &payload, const bytes &src, const bytes &dst, uint8_t hop = 255,
           uint8_t next = 58) {
  return bytes{0x60, 0, 0, 0} + be16(unsigned(payload.size())) + bytes{next, hop} + src +
         dst + payload;
}

bytes frame6(const bytes &packet, const bytes &dst_mac = mac(our_mac)) {
  return eth(packet, 0x86dd, dst_mac);
}

bytes link_option(uint8_t type, const uint8_t (&m)[6]) { return bytes{type, 1} + mac(m); }

bytes prefix_option(const bytes &prefix, uint8_t length = 64, uint8_t flags = 0xc0,
                    uint32_t valid = 86400, uint32_t preferred = 14400) {
  return bytes{3, 4, length, flags} + be32(valid) + be32(preferred) + be32(0) + prefix;
}

bytes advert_body(const bytes &options, unsigned lifetime = 1800) {
  return bytes{64, 0} + be16(lifetime) + be32(0) + be32(0) + options;
}

// A router advertisement to all nodes.
bytes advert(const bytes &options, unsigned lifetime = 1800) {
  return frame6(ipv6(icmp6(134, advert_body(options, lifetime), router, all_nodes),
                     router, all_nodes),
                all_nodes_mac);
}

const bytes usual_options = link_option(1, peer_mac) + prefix_option(a6("2001:db8::"));

class NetIcmp6 : public NetStack {
protected:
  void SetUp() override {
    NetStack::SetUp();
    card_ = std::make_unique<QueueCard>();
  }
  void TearDown() override {
    card_.reset();
    NetStack::TearDown();
  }

  // Autoconfiguration with the router answering every solicitation.
  lumo_err_t autoconf(const bytes &answer) {
    card_->on_send = [this, answer](const bytes &f) {
      if (f.size() > 54 && f[20] == 58 && f[54] == 133)
        card_->incoming.push_back(answer);
    };
    return lumo_test_run_words({"net_ipv6_autoconf", "q0"});
  }

  // The link-local interface, as autoconfiguration makes it first.
  lumo_net_network_level_interface *link_local() {
    card_->on_send = nullptr;
    lumo_test_run_words({"net_ipv6_autoconf", "q0"});
    lumo_errno = LUMO_ERR_NONE;
    card_->sent.clear();
    return lumo_net_interface_find("q0:link");
  }

  void receive(const bytes &frame) {
    EXPECT_EQ(card_->receive(frame), LUMO_ERR_NONE);
    lumo_errno = LUMO_ERR_NONE;
  }

  static std::string listing(const char *command) {
    OutputCapture out;
    lumo_test_run_words({command});
    return OutputCapture::text();
  }

  static int slaac_addresses() {
    int n = 0;
    for (auto *inf = lumo_net_network_level_interfaces; inf; inf = inf->next)
      n += std::string(inf->name).find(":slaac:") != std::string::npos;
    return n;
  }

  static int default_routes() {
    int n = 0;
    for (auto *r = lumo_net_routes; r; r = r->next)
      n += std::string(r->name) == "q0:ra:default6";
    return n;
  }

  std::unique_ptr<QueueCard> card_;
};

TEST_F(NetIcmp6, AutoconfigurationTakesTheAdvertisedPrefix) {
  ASSERT_EQ(autoconf(advert(usual_options)), LUMO_ERR_NONE);
  // The solicitation: to all routers, from the link-local address, with
  // our link-layer address, its checksum right.
  const bytes &rs = card_->sent.at(0);
  EXPECT_EQ(bytes(rs.begin(), rs.begin() + 6), (bytes{0x33, 0x33, 0, 0, 0, 2}));
  EXPECT_EQ(rs[21], 255);
  EXPECT_EQ(bytes(rs.begin() + 22, rs.begin() + 38), our_link);
  EXPECT_EQ(bytes(rs.begin() + 38, rs.begin() + 54), a6("ff02::2"));
  bytes message(rs.begin() + 54, rs.end());
  bytes resummed = message;
  resummed[2] = resummed[3] = 0;
  EXPECT_EQ(message, icmp6(133, bytes(resummed.begin() + 4, resummed.end()), our_link,
                           a6("ff02::2")));
  EXPECT_EQ(bytes(message.begin() + 8, message.end()), link_option(1, our_mac));

  EXPECT_EQ(listing("net_ls_addr"),
            "q0:slaac:0 02:00:00:00:00:01 2001:db8:0:0:0:ff:fe00:1\n"
            "q0:link 02:00:00:00:00:01 fe80:0:0:0:0:ff:fe00:1\n");
  EXPECT_EQ(listing("net_ls_routes"),
            "q0:ra:default6 0:0:0:0:0:0:0:0/0 gw fe80:0:0:0:0:ff:fe00:2\n"
            "q0:slaac:0 2001:db8:0:0:0:0:0:0/64 q0:slaac:0\n");
  // The router's link-layer address came with the advertisement.
  lumo_net_network_level_address r{};
  r.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
  std::memcpy(r.ipv6, router.data(), 16);
  lumo_net_link_level_address ll{};
  EXPECT_EQ(lumo_net_link_layer_resolve(lumo_net_interface_find("q0:link"), &r, &ll),
            LUMO_ERR_NONE);
  EXPECT_EQ(bytes(ll.mac, ll.mac + 6), mac(peer_mac));
}

TEST_F(NetIcmp6, AdvertisementsThatMakeNoAddress) {
  // An advertisement whose words sum to 0xffff before its checksum: the
  // checksum is 0x0000 and the message as good as any other.
  bytes zero_sum_body = advert_body(usual_options);
  bytes first = icmp6(134, zero_sum_body, router, all_nodes);
  zero_sum_body[10] = first[2];
  zero_sum_body[11] = first[3];
  bytes zero_sum = icmp6(134, zero_sum_body, router, all_nodes);
  ASSERT_EQ(get16(zero_sum, 2), 0u);
  bytes wrong_sum = icmp6(134, advert_body(usual_options), router, all_nodes);
  wrong_sum[2] ^= 1;
  bytes in_ipv4 = bytes{134, 0, 0, 0} + advert_body(usual_options);
  store_sum(
      in_ipv4, 2,
      sum16(peer_ip + our_ip + bytes{0, 58} + be16(unsigned(in_ipv4.size())) + in_ipv4));
  bytes short_pio = bytes{3, 1, 64, 0xc0, 0, 0, 0, 0};
  struct row {
    const char *what;
    bytes frame;
    int addresses;
    bool default_route;
  };
  const bytes pfx = a6("2001:db8::");
  for (const row &r : {
           row{"usual", advert(usual_options), 1, true},
           {"checksum 0x0000", frame6(ipv6(zero_sum, router, all_nodes), all_nodes_mac),
            1, true},
           {"no router lifetime", advert(usual_options, 0), 1, false},
           // The router is then reached from the link-local address.
           {"not autonomous", advert(prefix_option(pfx, 64, 0x80)), 0, true},
           {"no prefix at all", advert({}), 0, true},
           {"length 48", advert(prefix_option(pfx, 48)), 0, true},
           {"valid below preferred", advert(prefix_option(pfx, 64, 0xc0, 10, 20)), 0,
            true},
           {"valid lifetime 0", advert(prefix_option(pfx, 64, 0xc0, 0, 0)), 0, true},
           {"link-local prefix", advert(prefix_option(a6("fe80::"))), 0, true},
           {"group prefix", advert(prefix_option(a6("ff0e::"))), 0, true},
           {"prefix option of one unit", advert(short_pio), 0, true},
           {"option of length 0", advert(usual_options + bytes{1, 0, 0, 0, 0, 0, 0, 0}),
            0, false},
           {"option past the end", advert(usual_options + bytes{3, 4, 64, 0xc0}), 0,
            false},
           {"wrong checksum", frame6(ipv6(wrong_sum, router, all_nodes), all_nodes_mac),
            0, false},
           {"code 1",
            frame6(ipv6(icmp6(134, advert_body(usual_options), router, all_nodes, 1),
                        router, all_nodes),
                   all_nodes_mac),
            0, false},
           {"header only",
            frame6(ipv6(icmp6(134, {}, router, all_nodes), router, all_nodes),
                   all_nodes_mac),
            0, false},
           {"hop limit 64",
            frame6(ipv6(icmp6(134, advert_body(usual_options), router, all_nodes), router,
                        all_nodes, 64),
                   all_nodes_mac),
            0, false},
           {"from a routed address",
            frame6(
                ipv6(icmp6(134, advert_body(usual_options), a6("2001:db8::1"), all_nodes),
                     a6("2001:db8::1"), all_nodes),
                all_nodes_mac),
            0, false},
           // Over IPv4 with next protocol 58, its sum over the IPv4
           // pseudo-header: no ICMPv6 at all.
           {"inside IPv4", eth(ipv4(in_ipv4, 58)), 0, false},
       }) {
    SCOPED_TRACE(r.what);
    card_.reset();
    card_ = std::make_unique<QueueCard>();
    ASSERT_NE(link_local(), nullptr);
    if (std::string(r.what) == "inside IPv4")
      add_interface(*card_, "four");
    receive(r.frame);
    EXPECT_EQ(slaac_addresses(), r.addresses);
    EXPECT_EQ(default_routes(), r.default_route ? 1 : 0);
    if (r.default_route && r.addresses == 0) {
      for (auto *route = lumo_net_routes; route; route = route->next)
        EXPECT_STREQ(route->interface->name, "q0:link");
    }
  }
}

TEST_F(NetIcmp6, AddressesFromAdvertisementsAreNamedInTurnAndBounded) {
  ASSERT_NE(link_local(), nullptr);
  receive(advert(usual_options));
  receive(advert(usual_options));
  EXPECT_EQ(slaac_addresses(), 1);
  EXPECT_EQ(default_routes(), 1);
  receive(advert(prefix_option(a6("2001:db8:1::"))));
  EXPECT_NE(lumo_net_interface_find("q0:slaac:1"), nullptr);
  EXPECT_EQ(default_routes(), 1);
  // A prefix not said to be on the link gives an address but no route.
  receive(advert(prefix_option(a6("2001:db8:2::"), 64, 0x40)));
  ASSERT_NE(lumo_net_interface_find("q0:slaac:2"), nullptr);
  for (auto *route = lumo_net_routes; route; route = route->next)
    EXPECT_STRNE(route->name, "q0:slaac:2");
  // A flood of new prefixes adds only a few addresses more.
  for (int i = 2; i < 40; i++) {
    bytes pfx = a6("2001:db8::");
    pfx[4] = uint8_t(i);
    receive(advert(prefix_option(pfx)));
  }
  EXPECT_EQ(slaac_addresses(), 4);
  EXPECT_EQ(lumo_net_interface_find("q0:slaac:4"), nullptr);
}

TEST_F(NetIcmp6, NeighbourSolicitationsForOurAddressesAreAnswered) {
  ASSERT_NE(link_local(), nullptr);
  receive(advert(usual_options));
  const bytes peer = a6("2001:db8::1");
  const bytes group = a6("ff02::1:ff00:1");
  const bytes group_mac = {0x33, 0x33, 0xff, 0, 0, 1};
  auto solicit = [&](const bytes &target, const bytes &options, const bytes &src,
                     uint8_t hop = 255) {
    return frame6(
        ipv6(icmp6(135, be32(0) + target + options, src, group), src, group, hop),
        group_mac);
  };
  const bytes sll = link_option(1, peer_mac);
  struct row {
    const char *what;
    bytes frame;
    bool answered;
  };
  for (const row &r : {
           row{"global target", solicit(our_global, sll, peer), true},
           {"link-local target", solicit(our_link, sll, router), true},
           {"without an option", solicit(our_global, {}, peer), true},
           {"hop limit 64", solicit(our_global, sll, peer, 64), false},
           {"someone else's", solicit(a6("2001:db8::99"), sll, peer), false},
           {"no target",
            frame6(ipv6(icmp6(135, be32(0), peer, group), peer, group), group_mac),
            false},
           {"a cut target",
            frame6(ipv6(icmp6(135,
                              be32(0) + bytes(our_global.begin(), our_global.begin() + 8),
                              peer, group),
                        peer, group),
                   group_mac),
            false},
           {"option of length 0",
            solicit(our_global, bytes{1, 0, 0, 0, 0, 0, 0, 0}, peer), false},
           {"address check with an option", solicit(our_global, sll, bytes(16, 0)),
            false},
       }) {
    SCOPED_TRACE(r.what);
    card_->sent.clear();
    receive(r.frame);
    ASSERT_EQ(card_->sent.size(), r.answered ? 1u : 0u);
    if (!r.answered)
      continue;
    const bytes &na = card_->sent[0];
    bytes src(r.frame.begin() + 22, r.frame.begin() + 38);
    bytes target(r.frame.begin() + 62, r.frame.begin() + 78);
    EXPECT_EQ(bytes(na.begin(), na.begin() + 6), mac(peer_mac));
    EXPECT_EQ(na[21], 255);
    EXPECT_EQ(bytes(na.begin() + 22, na.begin() + 38), target);
    EXPECT_EQ(bytes(na.begin() + 38, na.begin() + 54), src);
    EXPECT_EQ(
        bytes(na.begin() + 54, na.end()),
        icmp6(136, bytes{0x60, 0, 0, 0} + target + link_option(2, our_mac), target, src));
  }

  // An address check from :: is answered to all nodes, unsolicited, and
  // teaches nothing about ::.
  card_->sent.clear();
  receive(solicit(our_global, {}, bytes(16, 0)));
  ASSERT_EQ(card_->sent.size(), 1u);
  const bytes &na = card_->sent[0];
  EXPECT_EQ(bytes(na.begin(), na.begin() + 6), all_nodes_mac);
  EXPECT_EQ(bytes(na.begin() + 38, na.begin() + 54), all_nodes);
  EXPECT_EQ(na[54], 136);
  EXPECT_EQ(na[58], 0x20);
  lumo_net_network_level_address none{};
  none.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
  EXPECT_FALSE(
      lumo_net_link_layer_resolve_check(lumo_net_interface_find("q0:link"), &none));
}

TEST_F(NetIcmp6, ResolutionAsksTheSolicitedNodeGroupAndLearnsTheTarget) {
  ASSERT_NE(link_local(), nullptr);
  receive(advert(usual_options));
  const bytes server = a6("2001:db8::1");
  // The server answers for its global address from its link-local one.
  card_->on_send = [&](const bytes &f) {
    if (f.size() > 54 && f[54] == 135)
      card_->incoming.push_back(
          frame6(ipv6(icmp6(136, bytes{0x60, 0, 0, 0} + server + link_option(2, peer_mac),
                            router, our_global),
                      router, our_global)));
  };
  lumo_net_network_level_address target{};
  ASSERT_EQ(lumo_net_resolve_address("2001:db8::1", &target), LUMO_ERR_NONE);
  lumo_net_link_level_address ll{};
  lumo_net_network_level_interface *inf = lumo_net_interface_find("q0:slaac:0");
  ASSERT_EQ(lumo_net_link_layer_resolve(inf, &target, &ll), LUMO_ERR_NONE);
  EXPECT_EQ(bytes(ll.mac, ll.mac + 6), mac(peer_mac));
  ASSERT_EQ(card_->sent.size(), 1u);
  const bytes &ns = card_->sent[0];
  const bytes group = a6("ff02::1:ff00:1");
  EXPECT_EQ(bytes(ns.begin(), ns.begin() + 6), (bytes{0x33, 0x33, 0xff, 0, 0, 1}));
  EXPECT_EQ(ns[21], 255);
  EXPECT_EQ(bytes(ns.begin() + 38, ns.begin() + 54), group);
  EXPECT_EQ(bytes(ns.begin() + 54, ns.end()),
            icmp6(135, be32(0) + server + link_option(1, our_mac), our_global, group));

  // Nobody answers: the solicitation goes out 41 times over 31.6 s.
  card_->on_send = nullptr;
  card_->sent.clear();
  ASSERT_EQ(lumo_net_resolve_address("2001:db8::2", &target), LUMO_ERR_NONE);
  uint64_t start = now();
  EXPECT_EQ(lumo_net_link_layer_resolve(inf, &target, &ll), LUMO_ERR_TIMEOUT);
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(card_->sent.size(), 41u);
  EXPECT_NEAR(double(now() - start), 31600.0, 200.0);
}

TEST_F(NetIcmp6, NeighbourAdvertisementsAreLearnedOnlyWhole) {
  ASSERT_NE(link_local(), nullptr);
  const bytes server = a6("2001:db8::1");
  auto na = [&](const bytes &body, uint8_t hop = 255) {
    return frame6(ipv6(icmp6(136, body, router, our_link), router, our_link, hop));
  };
  const bytes whole = bytes{0x60, 0, 0, 0} + server + link_option(2, peer_mac);
  struct row {
    const char *what;
    bytes frame;
    bool learned;
  };
  for (const row &r : {
           row{"cut target",
               na(bytes{0x60, 0, 0, 0} + bytes(server.begin(), server.begin() + 12)),
               false},
           {"no link-layer option", na(bytes{0x60, 0, 0, 0} + server), false},
           {"option of length 0",
            na(bytes{0x60, 0, 0, 0} + server + bytes{2, 0, 0, 0, 0, 0, 0, 0}), false},
           {"hop limit 64", na(whole, 64), false},
           {"whole", na(whole), true},
       }) {
    SCOPED_TRACE(r.what);
    receive(r.frame);
    lumo_net_network_level_address who{};
    who.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
    std::memcpy(who.ipv6, server.data(), 16);
    EXPECT_EQ(lumo_net_link_layer_resolve_check(lumo_net_interface_find("q0:link"), &who),
              r.learned ? 1 : 0);
  }
}

TEST_F(NetIcmp6, EchoRequestsToOurAddressAreAnswered) {
  ASSERT_NE(link_local(), nullptr);
  receive(advert(usual_options));
  const bytes peer = a6("2001:db8::1");
  bytes body = be16(0x1234) + be16(7) + bytes(56, 0x5a);
  receive(frame6(ipv6(icmp6(128, body, peer, our_global), peer, our_global, 64)));
  ASSERT_EQ(card_->sent.size(), 1u);
  const bytes &reply = card_->sent[0];
  EXPECT_EQ(bytes(reply.begin(), reply.begin() + 6), mac(peer_mac));
  EXPECT_EQ(bytes(reply.begin() + 22, reply.begin() + 38), our_global);
  EXPECT_EQ(bytes(reply.begin() + 38, reply.begin() + 54), peer);
  EXPECT_EQ(bytes(reply.begin() + 54, reply.end()), icmp6(129, body, our_global, peer));
  // To a group, or for an address not ours, nothing is answered.
  card_->sent.clear();
  receive(
      frame6(ipv6(icmp6(128, body, peer, all_nodes), peer, all_nodes), all_nodes_mac));
  bytes other = a6("2001:db8::77");
  receive(frame6(ipv6(icmp6(128, body, peer, other), peer, other)));
  receive(frame6(ipv6(bytes{128, 0}, peer, our_global)));
  EXPECT_TRUE(card_->sent.empty());
}

} // namespace
