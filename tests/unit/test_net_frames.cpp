// Frames from the wire, crafted: Ethernet with its tags and LLC/SNAP
// headers, ARP, IPv4 with reassembly, ICMP echo and UDP, each against the
// malformed and hostile forms a network can bring; and the frames the
// stack sends.
#include <gtest/gtest.h>

#include <lumo/err.h>
#include <lumo/net.h>
#include <lumo/term.h>

#include <string>

#include "support/net_stack.h"

namespace {

using namespace netframe;

// Each test starts with one card, one interface on it and one open UDP socket. Incoming frames go
// in through receive(); what the socket's hook gets is gathered in delivered_, and what the stack
// sends in card_->sent.
class NetFrames : public NetStack {
protected:
  // The order is needed: the interface sits on the card, and the socket needs a route to its peer.
  // The peer is made known before the socket opens, so no ARP request gets into card_->sent, which
  // the tests count from zero.
  void SetUp() override {
    NetStack::SetUp();
    card_ = std::make_unique<QueueCard>();
    inf_ = add_interface(*card_);
    know_peer(*card_);
    sock_ = open_socket(69);
  }
  // The socket is closed while its card still exists, and the card goes before the base class
  // takes down the stack, which is why it is held by a pointer that can be reset.
  void TearDown() override {
    lumo_net_udp_close(sock_);
    card_.reset();
    NetStack::TearDown();
  }

  lumo_net_udp_socket_t open_socket(uint16_t port) {
    lumo_net_network_level_address peer{};
    EXPECT_EQ(lumo_net_resolve_address("192.0.2.1", &peer), LUMO_ERR_NONE);
    // Every socket opened here gets the same vector as its hook's data, so deliveries to several
    // sockets mix in one list in order of arrival.
    lumo_net_udp_socket_t s = lumo_net_udp_open(peer, port, collect, &delivered_);
    EXPECT_NE(s, nullptr);
    return s;
  }

  // The hook owns the buffer it is handed: it copies the payload between data and tail, where the
  // headers are already stripped, and frees the buffer.
  static lumo_err_t collect(lumo_net_udp_socket_t, lumo_netbuff *nb, void *data) {
    static_cast<std::vector<bytes> *>(data)->push_back(bytes(nb->data, nb->tail));
    lumo_netbuff_free(nb);
    return LUMO_ERR_NONE;
  }

  // A UDP datagram from the peer's port 69 to our socket.
  bytes to_socket(const bytes &payload, unsigned sport = 69) {
    // The local port is chosen when the socket is opened, so it is read from the socket rather
    // than written as a constant.
    return udp(sport, sock_->local_port, payload);
  }

  // A dropped frame is no error for the card's receive path, so the result must be success even
  // for malformed ones. lumo_errno is cleared so that one frame cannot affect the next.
  void receive(const bytes &frame) {
    EXPECT_EQ(card_->receive(frame), LUMO_ERR_NONE);
    lumo_errno = LUMO_ERR_NONE;
  }

  std::unique_ptr<QueueCard> card_;
  lumo_net_network_level_interface *inf_ = nullptr;
  lumo_net_udp_socket_t sock_ = nullptr;
  std::vector<bytes> delivered_;
};

const bytes hello = {'h', 'e', 'l', 'l', 'o'};

TEST_F(NetFrames, MalformedFramesAreDroppedWithoutReadingPastThem) {
  bytes good = eth(ipv4(to_socket(hello)));
  // The LLC bytes aa aa 03 announce a SNAP header: three zero bytes and then the usual EtherType,
  // here 0x0800 for IPv4.
  bytes llc = bytes{0xaa, 0xaa, 0x03, 0, 0, 0} + be16(0x0800);
  struct row {
    const char *what;
    bytes frame;
  };
  // The last argument overrides the total length field: 8 is less than the 20 bytes of the header
  // itself.
  bytes total_below_header = ipv4(to_socket(hello), 17, 1, 0, peer_ip, our_ip, 8);
  bytes bad_header_sum = ipv4(to_socket(hello));
  // Byte 10 is the high byte of the IPv4 header checksum.
  bad_header_sum[10] ^= 1;
  bytes ihl_short = ipv4(to_socket(hello));
  // 0x44 keeps version 4 but gives the header length as four words, 16 bytes.
  ihl_short[0] = 0x44;
  // In the 802.3 rows the field after the addresses is a small number such as 20 or 60, which
  // makes it a length and not an EtherType. The cut frames end inside a header, so each header has
  // to be checked for size before its fields are read.
  for (const row &r : {
           row{"empty", {}},
           {"shorter than a header", bytes(good.begin(), good.begin() + 10)},
           {"type cut", bytes(good.begin(), good.begin() + 13)},
           {"tag cut", mac(our_mac) + mac(peer_mac) + be16(0x8100) + be16(0)},
           {"SNAP header cut",
            mac(our_mac) + mac(peer_mac) + be16(20) + bytes{0xaa, 0xaa, 3, 0}},
           {"802.3 without SNAP",
            eth(bytes{0x42, 0x42, 0x03} + ipv4(to_socket(hello)), 60)},
           {"unknown type", eth(ipv4(to_socket(hello)), 0x88b5)},
           {"IP version byte only", eth(bytes{0x45})},
           {"IP header cut", eth(bytes(good.begin() + 14, good.begin() + 30))},
           {"IP header length below 20", eth(ihl_short)},
           {"total length below the header", eth(total_below_header)},
           {"total length past the frame",
            eth(ipv4(to_socket(hello), 17, 1, 0, peer_ip, our_ip, 200))},
           {"bad header checksum", eth(bad_header_sum)},
           {"bad IP version", eth(bytes{0x55} + bytes(good.begin() + 15, good.end()))},
           {"IPv6 header cut", eth(bytes{0x60, 0, 0, 0, 0, 8}, 0x86dd)},
           {"tagged for a VLAN we are not on", mac(our_mac) + mac(peer_mac) +
                                                   be16(0x8100) + be16(5) + be16(0x0800) +
                                                   ipv4(to_socket(hello))},
           {"for another address",
            eth(ipv4(to_socket(hello), 17, 1, 0, peer_ip, ip(192, 0, 2, 77)))},
       }) {
    receive(r.frame);
    EXPECT_TRUE(delivered_.empty()) << r.what;
    // Nothing may be sent either: a bad frame gets no answer of any kind.
    EXPECT_TRUE(card_->sent.empty()) << r.what;
    delivered_.clear();
  }
  // The same datagram whole, padded, priority-tagged and in LLC/SNAP.
  receive(good);
  // The 12 padding bytes must not reach the socket; the IP total length, 20 + 8 + 5 = 33, says
  // where the datagram ends.
  receive(eth(ipv4(to_socket(hello)) + bytes(12, 0)));
  // The tag 0x6000 is priority 3 with VLAN number 0, which means no VLAN at all, so the frame
  // counts as untagged.
  receive(mac(our_mac) + mac(peer_mac) + be16(0x8100) + be16(0x6000) + be16(0x0800) +
          ipv4(to_socket(hello)));
  bytes snap_payload = llc + ipv4(to_socket(hello));
  // Passing the payload's size as the type makes this an 802.3 frame: 8 + 20 + 8 + 5 = 41 stands
  // in the length field.
  receive(eth(snap_payload, unsigned(snap_payload.size())));
  EXPECT_EQ(delivered_, (std::vector<bytes>{hello, hello, hello, hello}));
}

TEST_F(NetFrames, UdpLengthsChecksumsAndThePeersPort) {
  bytes bad_sum = to_socket(hello);
  // Bytes 4 and 5 of a UDP header hold the length, bytes 6 and 7 the checksum. The real length is
  // 13, so 40 runs past the data, and 7 is less than the header of 8.
  bad_sum[6] ^= 0x10;
  bytes long_field = to_socket(hello);
  long_field[5] = 40;
  bytes short_field = to_socket(hello);
  short_field[5] = 7;
  bytes trimmed = to_socket(hello + bytes{'!', '!'});
  // The length field counts 10 bytes: header and "he".
  trimmed[5] = 10;
  // The checksum also covers a pseudo-header of both addresses, the protocol 17 and the UDP
  // length. That length is the 10 of the field, not the 15 bytes carried, and the sum likewise
  // stops after 10 bytes.
  bytes pseudo = peer_ip + our_ip + bytes{0, 17} + be16(10);
  // The checksum field counts as zero while the sum is taken.
  trimmed[6] = trimmed[7] = 0;
  store_sum(trimmed, 6, sum16(pseudo + bytes(trimmed.begin(), trimmed.begin() + 10)));
  for (const bytes &dropped : {bad_sum, long_field, short_field, bytes{0, 69, 0}})
    receive(eth(ipv4(dropped)));
  EXPECT_TRUE(delivered_.empty());
  receive(eth(ipv4(trimmed)));
  receive(eth(ipv4(udp(69, sock_->local_port, hello, peer_ip, our_ip, false))));
  EXPECT_EQ(delivered_, (std::vector<bytes>{{'h', 'e'}, hello}));

  // The first answer fixes the peer's port: later ones from another port
  // of the same host go nowhere.
  lumo_net_udp_socket_t other = open_socket(69);
  std::vector<bytes> before = delivered_;
  receive(eth(ipv4(udp(1234, other->local_port, hello))));
  receive(eth(ipv4(udp(1235, other->local_port, hello))));
  receive(eth(ipv4(udp(1234, other->local_port, hello))));
  // The first and third datagrams arrive and the one from port 1235 does not. TFTP relies on this:
  // a server answers a request to port 69 from a new port and keeps to it.
  EXPECT_EQ(delivered_.size(), before.size() + 2);
  EXPECT_EQ(other->peer_port, 1234);
  lumo_net_udp_close(other);
}

// Fragments of one UDP datagram of `size' payload bytes, each at most
// `piece' bytes of IP payload (a multiple of 8).
std::vector<bytes> fragments(const bytes &datagram, size_t piece, unsigned id,
                             const bytes &dst = our_ip) {
  std::vector<bytes> out;
  for (size_t at = 0; at < datagram.size(); at += piece) {
    size_t n = std::min(piece, datagram.size() - at);
    // Every fragment but the last carries the more-fragments flag 0x2000, and offsets count units
    // of 8 bytes. A datagram of 3000 bytes in pieces of 1000 gets the fields 0x2000, 0x207d and
    // 0x00fa, for offsets 0, 125 and 250.
    bool more = at + n < datagram.size();
    out.push_back(eth(ipv4(bytes(datagram.begin() + at, datagram.begin() + at + n), 17,
                           id, unsigned(at / 8) | (more ? 0x2000 : 0), peer_ip, dst)));
  }
  return out;
}

// i * 7 alone would repeat every 256 bytes; adding i / 251 shifts each stretch, so byte 0 is 0 but
// byte 256 is 1, and a piece joined at the wrong place shows.
bytes pattern(size_t n) {
  bytes b(n);
  for (size_t i = 0; i < n; i++)
    b[i] = uint8_t(i * 7 + i / 251);
  return b;
}

TEST_F(NetFrames, FragmentsJoinInAnyOrderDespiteDuplicatesAndOverlaps) {
  // With the UDP header of 8 bytes this makes 3000, three full pieces of 1000.
  bytes data = pattern(2992);
  std::vector<bytes> f = fragments(to_socket(data), 1000, 7); // 0, 1000, 2000
  ASSERT_EQ(f.size(), 3u);
  // The last first, then the first, the last again (which must not
  // replace what was joined), a copy of the first (which must not move
  // the join backwards), and the middle one.
  for (const bytes &frame : {f[2], f[0], f[2], f[0], f[1]})
    receive(frame);
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0], data);

  // In order, and a gap filled last.
  delivered_.clear();
  // Each new datagram needs an identification of its own, as that is what tells its fragments from
  // those of another.
  std::vector<bytes> g = fragments(to_socket(data), 1000, 8);
  for (const bytes &frame : {g[0], g[2], g[1]})
    receive(frame);
  std::vector<bytes> h = fragments(to_socket(data), 1000, 9);
  for (const bytes &frame : h)
    receive(frame);
  EXPECT_EQ(delivered_, (std::vector<bytes>{data, data}));
}

// Offset 8185 counts units of 8 bytes, so 64 bytes there end at 65480 + 64 = 65544, more than the
// 65535 the total length field can express.
TEST_F(NetFrames, FragmentsThatCannotMakeADatagramAreRefused) {
  bytes data = pattern(2992);
  std::vector<bytes> f = fragments(to_socket(data), 1000, 11);
  // A last fragment that disagrees about the length spoils the datagram.
  bytes shorter = eth(ipv4(bytes(100, 1), 17, 11, 2000 / 8));
  // f[2] puts the end of the datagram at 3000 and the shorter piece at 2100. The first and middle
  // pieces then fill every gap, yet nothing may be delivered.
  for (const bytes &frame : {f[2], shorter, f[0], f[1]})
    receive(frame);
  // Past the largest datagram, and not a multiple of 8 before the end.
  receive(eth(ipv4(bytes(64, 1), 17, 12, 8185)));
  // Identification 13 gets bytes 0 to 63, then 63 bytes from 64 with more announced, then a last
  // piece from 72. A piece that is not the last must end on a multiple of 8, or no offset could
  // continue it.
  receive(eth(ipv4(bytes(64, 1), 17, 13, 0x2000 | 0)));
  receive(eth(ipv4(bytes(63, 1), 17, 13, 0x2000 | 8)));
  receive(eth(ipv4(bytes(8, 1), 17, 13, 9)));
  // Fragments addressed to someone else are never reassembled.
  for (const bytes &frame : fragments(to_socket(data), 1000, 14, ip(192, 0, 2, 77)))
    receive(frame);
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(NetFrames, AFloodOfFragmentsLeavesRoomForRealDatagrams) {
  // Each a last fragment at the far end of a datagram of its own: each
  // would hold about 64 KiB until it expires.
  for (unsigned id = 100; id < 400; id++)
    receive(eth(ipv4(bytes(48, 1), 17, id, 8000)));
  // Identification 99 lies outside the flood's 100 to 399, so this datagram shares no record with
  // it.
  bytes data = pattern(2992);
  for (const bytes &frame : fragments(to_socket(data), 1000, 99))
    receive(frame);
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0], data);
}

TEST_F(NetFrames, UnfinishedDatagramsExpire) {
  bytes data = pattern(2992);
  std::vector<bytes> f = fragments(to_socket(data), 1000, 21);
  receive(f[0]);
  receive(f[2]);
  // The test moves the stack's clock instead of waiting.
  now() += 91000;
  // Any fragment's arrival sweeps out the old record; the middle then
  // starts a new one that never completes.
  receive(f[1]);
  EXPECT_TRUE(delivered_.empty());
  // These two join the middle piece that arrived after the sweep. Had the old record survived, the
  // middle piece would already have completed it and the check above would fail.
  receive(f[0]);
  receive(f[2]);
  EXPECT_EQ(delivered_.size(), 1u);
}

TEST_F(NetFrames, LargeDatagramsLeaveInFragments) {
  lumo_netbuff *nb = lumo_netbuff_alloc(4096);
  // Headers are written in front of the payload in the same buffer, so the space for them must be
  // reserved before the data are put in.
  ASSERT_EQ(lumo_netbuff_reserve(nb, LUMO_NET_UDP_HEADROOM), LUMO_ERR_NONE);
  ASSERT_EQ(lumo_netbuff_put(nb, 3000), LUMO_ERR_NONE);
  bytes data = pattern(3000);
  std::memcpy(nb->data, data.data(), data.size());
  ASSERT_EQ(lumo_net_send_udp_packet(sock_, nb), LUMO_ERR_NONE);
  ASSERT_EQ(card_->sent.size(), 3u);
  bytes joined;
  unsigned id = get16(card_->sent[0], 18);
  EXPECT_EQ(id, 0x2401u);
  // 3000 bytes and the UDP header make 3008, sent as 1480 + 1480 + 48, since a frame of 1500 has
  // room for 1480 after the IP header. The offsets 185 and 370 are 1480 and 2960 divided by 8.
  const unsigned offsets[] = {0, 185, 370};
  const size_t sizes[] = {1480, 1480, 48};
  for (size_t i = 0; i < 3; i++) {
    const bytes &frame = card_->sent[i];
    // The Ethernet header takes 14 bytes, so the IP fields lie at 16 for total length, 18 for
    // identification and 20 for flags and offset, and the IP payload begins at 34.
    EXPECT_EQ(get16(frame, 16), 20 + sizes[i]);
    EXPECT_EQ(get16(frame, 18), id);
    EXPECT_EQ(get16(frame, 20), offsets[i] | (i < 2 ? 0x2000u : 0u));
    // Summed together with its own checksum, a correct header gives 0.
    EXPECT_EQ(sum16(bytes(frame.begin() + 14, frame.begin() + 34)), 0);
    joined.insert(joined.end(), frame.begin() + 34, frame.end());
  }
  // Only the first fragment holds the UDP header, so 8 bytes are skipped once, after joining.
  EXPECT_EQ(bytes(joined.begin() + 8, joined.end()), data);
  // The caller's buffer is as it was: sending it again sends the same
  // datagram under the next identification.
  EXPECT_EQ(lumo_netbuff_len(nb), 3000u);
  ASSERT_EQ(lumo_net_send_udp_packet(sock_, nb), LUMO_ERR_NONE);
  ASSERT_EQ(card_->sent.size(), 6u);
  EXPECT_EQ(get16(card_->sent[3], 18), 0x2402u);
  EXPECT_EQ(bytes(card_->sent[3].begin() + 34, card_->sent[3].end()),
            bytes(card_->sent[0].begin() + 34, card_->sent[0].end()));
  lumo_netbuff_free(nb);
}

TEST_F(NetFrames, ResentBuffersCarryTheSameHeaders) {
  lumo_netbuff *nb = lumo_netbuff_alloc(256);
  ASSERT_EQ(lumo_netbuff_reserve(nb, LUMO_NET_UDP_HEADROOM), LUMO_ERR_NONE);
  ASSERT_EQ(lumo_netbuff_put(nb, 5), LUMO_ERR_NONE);
  std::memcpy(nb->data, hello.data(), 5);
  // Each send writes 42 bytes of headers in front of the data. If they stayed on, 30 sends would
  // need 1260 bytes of headroom, far more than the buffer's 256, so each send has to put the
  // buffer back as it was.
  for (int i = 0; i < 30; i++)
    ASSERT_EQ(lumo_net_send_udp_packet(sock_, nb), LUMO_ERR_NONE) << i;
  ASSERT_EQ(card_->sent.size(), 30u);
  for (const bytes &frame : card_->sent) {
    ASSERT_EQ(frame.size(), 60u); // padded to the shortest frame
    EXPECT_EQ(bytes(frame.begin() + 42, frame.begin() + 47), hello);
    // Offset 36 is the UDP destination port, two bytes into the header at 34.
    EXPECT_EQ(get16(frame, 36), 69u);
  }
  lumo_netbuff_free(nb);
}

TEST_F(NetFrames, ArpAnswersForOurAddressOnTheCardItCameIn) {
  bytes ask = arp(1, mac(peer_mac), ip(192, 0, 2, 50), bytes(6, 0), our_ip);
  // The request is broadcast, but the reply must go straight to the asker's hardware address.
  receive(eth(ask, 0x0806, bytes(6, 0xff)));
  ASSERT_EQ(card_->sent.size(), 1u);
  const bytes &reply = card_->sent[0];
  EXPECT_EQ(bytes(reply.begin(), reply.begin() + 6), mac(peer_mac));
  EXPECT_EQ(get16(reply, 12), 0x0806u);
  // An ARP packet is 28 bytes, from 14 to 42; what follows in the frame is padding. In the reply,
  // asker and target have changed places.
  EXPECT_EQ(bytes(reply.begin() + 14, reply.begin() + 42),
            arp(2, mac(our_mac), our_ip, mac(peer_mac), ip(192, 0, 2, 50)));

  // Not for a VLAN we are not on, not for another host, not for an
  // address of another card.
  QueueCard other("q1");
  add_interface(other, "b", "198.51.100.10");
  card_->sent.clear();
  receive(mac(our_mac) + mac(peer_mac) + be16(0x8100) + be16(7) + be16(0x0806) + ask);
  receive(eth(arp(1, mac(peer_mac), ip(192, 0, 2, 50), bytes(6, 0), ip(192, 0, 2, 99)),
              0x0806));
  receive(eth(arp(1, mac(peer_mac), ip(192, 0, 2, 50), bytes(6, 0), ip(198, 51, 100, 10)),
              0x0806));
  bytes wrong_hw = ask;
  // This makes the hardware type 6 where Ethernet is 1; the packet after it is one byte short of
  // 28.
  wrong_hw[1] = 6;
  receive(eth(wrong_hw, 0x0806));
  receive(eth(bytes(ask.begin(), ask.begin() + 27), 0x0806));
  EXPECT_TRUE(card_->sent.empty());
  EXPECT_TRUE(other.sent.empty());
}

TEST_F(NetFrames, ArpLearnsWhatItAskedAndWhoAsksUs) {
  lumo_net_network_level_address stranger{};
  lumo_net_resolve_address("192.0.2.60", &stranger);
  lumo_net_network_level_address asker{};
  lumo_net_resolve_address("192.0.2.61", &asker);
  // A request between two other hosts teaches nothing; a probe from
  // 0.0.0.0 neither.
  receive(eth(arp(1, mac(peer_mac), ip(192, 0, 2, 60), bytes(6, 0), ip(192, 0, 2, 99)),
              0x0806));
  receive(eth(arp(1, mac(peer_mac), ip(0, 0, 0, 0), bytes(6, 0), our_ip), 0x0806));
  // The check only looks into the table and sends nothing, so it shows what was learned.
  EXPECT_FALSE(lumo_net_link_layer_resolve_check(inf_, &stranger));
  // A host that asks for our address is about to talk to us, so its own address is worth keeping.
  receive(eth(arp(1, mac(peer_mac), ip(192, 0, 2, 61), bytes(6, 0), our_ip), 0x0806));
  EXPECT_TRUE(lumo_net_link_layer_resolve_check(inf_, &asker));
  // A known host's new MAC replaces the old one, whoever it talks to.
  bytes moved = {0x02, 0, 0, 0, 0, 0x33};
  receive(eth(arp(1, moved, ip(192, 0, 2, 61), bytes(6, 0), ip(192, 0, 2, 99)), 0x0806));
  lumo_net_link_level_address ll{};
  ASSERT_EQ(lumo_net_link_layer_resolve(inf_, &asker, &ll), LUMO_ERR_NONE);
  EXPECT_EQ(bytes(ll.mac, ll.mac + 6), moved);
}

TEST_F(NetFrames, ArpRetriesSendTheSameValidRequest) {
  lumo_net_network_level_address target{};
  lumo_net_resolve_address("192.0.2.70", &target);
  // The neighbour answers the fourth request only.
  card_->on_send = [this](const bytes &) {
    // The frame being sent is already in the list when the hook runs, so a size of 4 means the
    // fourth request.
    if (card_->sent.size() == 4)
      card_->incoming.push_back(
          eth(arp(2, mac(peer_mac), ip(192, 0, 2, 70), mac(our_mac), our_ip), 0x0806));
  };
  lumo_net_link_level_address ll{};
  ASSERT_EQ(lumo_net_link_layer_resolve(inf_, &target, &ll), LUMO_ERR_NONE);
  ASSERT_EQ(card_->sent.size(), 4u);
  for (const bytes &frame : card_->sent) {
    // Retries use the same buffer; a header left on from the last try would change the length or
    // the contents of the next.
    EXPECT_EQ(frame, card_->sent[0]);
    EXPECT_EQ(bytes(frame.begin() + 14, frame.begin() + 42),
              arp(1, mac(our_mac), our_ip, bytes(6, 0), ip(192, 0, 2, 70)));
  }
  EXPECT_EQ(bytes(ll.mac, ll.mac + 6), mac(peer_mac));

  // Nobody answers: 41 requests, then the time-out.
  card_->on_send = nullptr;
  card_->sent.clear();
  lumo_net_resolve_address("192.0.2.71", &target);
  EXPECT_EQ(lumo_net_link_layer_resolve(inf_, &target, &ll), LUMO_ERR_TIMEOUT);
  EXPECT_STREQ(lumo_errmsg, "timeout: could not resolve hardware address");
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(card_->sent.size(), 41u);
  for (const bytes &frame : card_->sent)
    EXPECT_EQ(frame, card_->sent[0]);
}

TEST_F(NetFrames, EchoRequestsAreAnswered) {
  bytes data = pattern(56);
  receive(eth(ipv4(icmp_echo(0x1234, 7, data), 1)));
  ASSERT_EQ(card_->sent.size(), 1u);
  const bytes &reply = card_->sent[0];
  EXPECT_EQ(bytes(reply.begin(), reply.begin() + 6), mac(peer_mac));
  EXPECT_EQ(bytes(reply.begin() + 26, reply.begin() + 30), our_ip);
  EXPECT_EQ(bytes(reply.begin() + 30, reply.begin() + 34), peer_ip);
  bytes icmp(reply.begin() + 34, reply.end());
  // The reply repeats the identifier, sequence number and data with type 0 in place of 8, so its
  // checksum differs too. At 98 bytes the frame needs no padding, and the rest of it can be
  // compared whole.
  EXPECT_EQ(icmp, icmp_echo(0x1234, 7, data, 0));

  // A request whose checksum is 0x0000 (its other words sum to 0xffff) is
  // as valid as any; a wrong one, another type, a short one and ICMP
  // inside an IPv6 header are not answered.
  card_->sent.clear();
  // The words are 0x0800 for type and code, and 0xf7ff for the identifier. They add up to 0xffff,
  // whose complement is 0. In ICMP a zero checksum has no special meaning, unlike in UDP over
  // IPv4.
  bytes zero_sum = icmp_echo(0xf7ff, 0, {});
  ASSERT_EQ(get16(zero_sum, 2), 0u);
  receive(eth(ipv4(zero_sum, 1)));
  EXPECT_EQ(card_->sent.size(), 1u);
  card_->sent.clear();
  bytes wrong = icmp_echo(1, 1, data);
  wrong[2] ^= 1;
  receive(eth(ipv4(wrong, 1)));
  receive(eth(ipv4(icmp_echo(1, 1, data, 13), 1)));
  // Three bytes are less than the 8 of an echo header, so the checksum and identifier cannot be
  // read.
  receive(eth(ipv4(bytes{8, 0, 0}, 1)));
  EXPECT_TRUE(card_->sent.empty());
}

TEST_F(NetFrames, TheIdlePollTakesFramesOnlyFromCardsWithAnAddress) {
  QueueCard bare("q1");
  bytes ask = arp(1, mac(peer_mac), ip(192, 0, 2, 50), bytes(6, 0), our_ip);
  card_->incoming.push_back(eth(ask, 0x0806, bytes(6, 0xff)));
  bare.incoming.push_back(eth(ask, 0x0806, bytes(6, 0xff)));
  ASSERT_NE(lumo_net_poll_cards_idle, nullptr);
  // Both cards hold the same request for our address. The first card's is taken and answered; the
  // bare card's frame stays queued and the card is not even opened.
  lumo_net_poll_cards_idle();
  EXPECT_TRUE(card_->incoming.empty());
  EXPECT_EQ(card_->sent.size(), 1u);
  EXPECT_EQ(bare.incoming.size(), 1u);
  EXPECT_EQ(bare.get()->opened, 0);
}

TEST_F(NetFrames, IcmpCountsOnlyInsideIpv4) {
  lumo_net_network_level_address v6{};
  ASSERT_EQ(lumo_net_resolve_address("2001:db8::10", &v6), LUMO_ERR_NONE);
  ASSERT_NE(
      lumo_net_add_addr("six", card_->get(), &v6, &card_->get()->default_address, 0),
      nullptr);
  bytes echo = icmp_echo(1, 1, pattern(8));
  bytes src = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // The packet is addressed to the interface's own IPv6 address, so it is not dropped merely for
  // being meant for someone else.
  bytes dst(v6.ipv6, v6.ipv6 + 16);
  bytes header =
      bytes{0x60, 0, 0, 0} + be16(unsigned(echo.size())) + bytes{1, 64} + src + dst;
  receive(eth(header + echo, 0x86dd));
  EXPECT_TRUE(card_->sent.empty());
}

TEST_F(NetFrames, ASocketOutlivingItsInterfaceSendsNothing) {
  // The interface goes while the socket is still open, so the socket must not keep using it:
  // sending fails for want of a route.
  lumo_net_del_addr(inf_);
  lumo_netbuff *nb = lumo_netbuff_alloc(256);
  lumo_netbuff_reserve(nb, LUMO_NET_UDP_HEADROOM);
  lumo_netbuff_put(nb, 5);
  EXPECT_EQ(lumo_net_send_udp_packet(sock_, nb), LUMO_ERR_NET_NO_ROUTE);
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_TRUE(card_->sent.empty());
  // A new interface with the same address does not revive the socket, which stays without
  // deliveries until it is closed.
  inf_ = add_interface(*card_);
  receive(eth(ipv4(to_socket(hello))));
  EXPECT_TRUE(delivered_.empty());
  // The sender keeps its buffer whether or not sending worked, so it is freed here.
  lumo_netbuff_free(nb);
}

lumo_size_t taken_len;
// The DHCP hook takes no data pointer, so what it saw is kept in globals. A null taken_by means it
// was not called.
lumo_net_network_level_interface *taken_by;

lumo_err_t take_dhcp(lumo_netbuff *nb, lumo_net_network_level_interface *inf) {
  taken_len = lumo_netbuff_len(nb);
  taken_by = inf;
  return LUMO_ERR_NONE;
}

TEST_F(NetFrames, BootpRepliesGoToTheWaitingInterfaceOnlyWhenWhole) {
  // The interface has no address yet, as while waiting for a lease, so replies have to be matched
  // by hardware address.
  lumo_net_network_level_address none{};
  lumo_net_network_level_interface *waiting = lumo_net_add_addr(
      "q0:dhcp", card_->get(), &none, &card_->get()->default_address, 0);
  ASSERT_NE(waiting, nullptr);
  auto saved = lumo_net_process_dhcp;
  lumo_net_process_dhcp = take_dhcp;
  bytes reply(300, 0);
  // Byte 0 is the operation, 2 for a reply and 1 for a request. The client's hardware address
  // begins at 28, and the magic cookie follows the 236 fixed bytes, so a whole header takes 240.
  reply[0] = 2;
  std::memcpy(reply.data() + 28, our_mac, 6);
  const uint8_t cookie[] = {0x63, 0x82, 0x53, 0x63};
  std::memcpy(reply.data() + 236, cookie, 4);
  bytes request = reply;
  request[0] = 1;
  bytes other_client = reply;
  other_client[33] ^= 1;
  // The first cut ends inside the hardware address and the second one byte before the cookie does.
  // Byte 33 of the last is the sixth byte of the hardware address, so that reply is for another
  // client.
  for (const bytes &dropped :
       {bytes(reply.begin(), reply.begin() + 30),
        bytes(reply.begin(), reply.begin() + 239), request, other_client})
    receive(eth(ipv4(udp(67, 68, dropped, peer_ip, ip(255, 255, 255, 255)), 17, 1, 0,
                     peer_ip, ip(255, 255, 255, 255)),
                0x0800, bytes(6, 0xff)));
  EXPECT_EQ(taken_by, nullptr);
  receive(eth(ipv4(udp(67, 68, reply, peer_ip, ip(255, 255, 255, 255)), 17, 1, 0, peer_ip,
                   ip(255, 255, 255, 255)),
              0x0800, bytes(6, 0xff)));
  EXPECT_EQ(taken_by, waiting);
  EXPECT_EQ(taken_len, 300u);
  // The hook is global to the stack and must be put back for later tests; the checks above are of
  // the kind that continue after a failure, so this line is reached.
  lumo_net_process_dhcp = saved;
  taken_by = nullptr;
}

TEST_F(NetFrames, Ipv6DatagramsAreNeverFragmented) {
  lumo_net_network_level_address target{};
  lumo_net_resolve_address("2001:db8::1", &target);
  lumo_net_link_level_address ll{};
  lumo_netbuff *nb = lumo_netbuff_alloc(2048);
  lumo_netbuff_reserve(nb, 100);
  // With 1500 bytes for a packet and 40 for the IPv6 header, 1460 is the most that fits, so 1461
  // is the smallest size to be refused.
  lumo_netbuff_put(nb, 1461);
  EXPECT_EQ(lumo_net_send_ip_packet(inf_, &target, &ll, nb, 17),
            LUMO_ERR_NET_PACKET_TOO_BIG);
  EXPECT_STREQ(lumo_errmsg, "packet too big");
  lumo_errno = LUMO_ERR_NONE;
  lumo_netbuff_free(nb);
}

} // namespace
