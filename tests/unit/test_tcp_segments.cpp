// TCP against crafted segments: the sequence space around its wrap,
// segments partly received before, outside the window, repeated and out
// of order; resets and FINs; what the stack sends and resends, and who
// owns a buffer when sending fails.
#include <gtest/gtest.h>

#include <algorithm>

#include <lumo/err.h>
#include <lumo/minheap.h>
#include <lumo/net.h>

#include <string>

#include "net/tcp_socket.h"
#include "support/net_stack.h"

namespace {

using namespace netframe;

constexpr uint16_t peer_port = 40000;
constexpr uint16_t our_port = 80;
constexpr uint8_t fin = 0x01, syn = 0x02, rst = 0x04, ack = 0x10;

bytes be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }
uint32_t get32(const bytes &b, size_t at) {
  return get16(b, at) << 16 | get16(b, at + 2);
}

bytes tcp(uint32_t seq, uint32_t ackno, uint8_t flags, const bytes &payload = {},
          uint16_t sport = peer_port, uint16_t dport = our_port,
          const bytes &options = {}, uint16_t window = 65535) {
  bytes t = be16(sport) + be16(dport) + be32(seq) + be32(ackno) +
            bytes{uint8_t((20 + options.size()) / 4 << 4), flags} + be16(window) +
            be16(0) + be16(0) + options + payload;
  bytes pseudo = peer_ip + our_ip + bytes{0, 6} + be16(unsigned(t.size()));
  store_sum(t, 16, sum16(pseudo + t));
  return eth(ipv4(t, 6));
}

// A sent frame's TCP header fields.
struct seen {
  uint32_t seq, ack;
  uint8_t flags;
  uint16_t window;
  size_t payload;
};
seen parse(const bytes &frame) {
  size_t t = 14 + 20;
  size_t offset = (frame[t + 12] >> 4) * 4u;
  return {get32(frame, t + 4), get32(frame, t + 8), frame[t + 13],
          uint16_t(get16(frame, t + 14)), frame.size() - t - offset};
}

bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

class TcpSegments : public NetStack {
protected:
  void SetUp() override {
    NetStack::SetUp();
    card_ = std::make_unique<QueueCard>();
    add_interface(*card_);
    know_peer(*card_);
    listener_ = lumo_net_tcp_listen(our_port, nullptr, offered, this);
    ASSERT_NE(listener_, nullptr);
  }
  void TearDown() override {
    lumo_net_tcp_stop_listen(listener_);
    card_.reset();
    NetStack::TearDown();
  }

  static lumo_err_t offered(lumo_net_tcp_listen_t, lumo_net_tcp_socket_t sock,
                            void *self) {
    auto *t = static_cast<TcpSegments *>(self);
    if (t->decline_)
      return LUMO_ERR_NONE;
    t->sock_ = sock;
    return lumo_net_tcp_accept(sock, recv, error, fin_seen, self);
  }
  static lumo_err_t recv(lumo_net_tcp_socket_t, lumo_netbuff *nb, void *self) {
    auto *t = static_cast<TcpSegments *>(self);
    t->data_.insert(t->data_.end(), nb->data, nb->tail);
    lumo_netbuff_free(nb);
    return LUMO_ERR_NONE;
  }
  static void error(lumo_net_tcp_socket_t, void *self) {
    static_cast<TcpSegments *>(self)->errors_++;
  }
  static void fin_seen(lumo_net_tcp_socket_t, void *self) {
    static_cast<TcpSegments *>(self)->fins_++;
  }

  // The handshake with the peer's initial sequence number isn; the next
  // peer byte is isn + 1.
  void connect(uint32_t isn) {
    isn_ = isn;
    // MSS 1460.
    ASSERT_EQ(card_->receive(tcp(isn, 0, syn, {}, peer_port, our_port, {2, 4, 5, 0xb4})),
              LUMO_ERR_NONE);
    ASSERT_NE(sock_, nullptr);
    ASSERT_FALSE(card_->sent.empty());
    seen synack = parse(card_->sent.back());
    ASSERT_EQ(synack.flags, syn | ack);
    ASSERT_EQ(synack.ack, isn + 1);
    ours_ = synack.seq + 1;
    ASSERT_EQ(card_->receive(tcp(isn + 1, ours_, ack)), LUMO_ERR_NONE);
    card_->sent.clear();
  }
  // Data at offset from the first peer byte.
  void data(uint32_t offset, const bytes &payload, uint8_t flags = ack) {
    EXPECT_EQ(card_->receive(tcp(isn_ + 1 + offset, ours_, flags, payload)),
              LUMO_ERR_NONE);
  }
  uint32_t last_ack() { return parse(card_->sent.back()).ack - (isn_ + 1); }

  std::unique_ptr<QueueCard> card_;
  lumo_net_tcp_listen_t listener_ = nullptr;
  lumo_net_tcp_socket_t sock_ = nullptr;
  bool decline_ = false;
  uint32_t isn_ = 0, ours_ = 0;
  bytes data_;
  int errors_ = 0, fins_ = 0;
};

bytes run(char c, size_t n) { return bytes(n, uint8_t(c)); }

TEST(TcpOrder, TheReorderHeapFollowsSequenceSpaceAcrossTheWrap) {
  using lumo::net::tcp_segment;
  lumo_minheap *heap = lumo_minheap_new(sizeof(tcp_segment), lumo::net::tcp_segment_cmp);
  ASSERT_NE(heap, nullptr);
  for (uint32_t seq : {0x10u, 0xfffffff0u, 0x5u, 0xffffff00u, 0x70000000u}) {
    tcp_segment s{seq, 1, 0, nullptr};
    ASSERT_EQ(lumo_minheap_push(heap, &s), LUMO_ERR_NONE);
  }
  // 0x70000000 lies less than half the space after 0xffffff00.
  std::vector<uint32_t> order;
  while (auto *s = static_cast<tcp_segment *>(lumo_minheap_top(heap))) {
    order.push_back(s->seq);
    lumo_minheap_pop(heap);
  }
  EXPECT_EQ(order,
            (std::vector<uint32_t>{0xffffff00u, 0xfffffff0u, 0x5u, 0x10u, 0x70000000u}));
  lumo_minheap_destroy(heap);
}

// Each row: the peer's initial sequence number, the segments (offset,
// payload) in the order they arrive, the stream the reader must see.
TEST_F(TcpSegments, SegmentsAreDeliveredOnceInOrderWhateverTheirShape) {
  struct row {
    const char *what;
    uint32_t isn;
    std::vector<std::pair<uint32_t, bytes>> segments;
    bytes stream;
  };
  bytes abc = run('a', 300) + run('b', 300) + run('c', 300);
  auto part = [&](uint32_t from, uint32_t to) {
    return bytes(abc.begin() + from, abc.begin() + to);
  };
  for (const row &r : {
           row{"in order across the wrap",
               0xfffffe00u,
               {{0, part(0, 300)}, {300, part(300, 600)}, {600, part(600, 900)}},
               abc},
           {"reordered across the wrap",
            0xffffff00u,
            {{600, part(600, 900)}, {0, part(0, 300)}, {300, part(300, 600)}},
            abc},
           {"partly new, in order",
            7,
            {{0, part(0, 300)}, {150, part(150, 600)}, {600, part(600, 900)}},
            abc},
           {"partly new over the wrap",
            0xffffffffu - 200,
            {{0, part(0, 300)}, {100, part(100, 900)}},
            abc},
           {"overlapping out of order",
            1000,
            {{450, part(450, 900)}, {300, part(300, 600)}, {0, part(0, 400)}},
            abc},
           {"repeated",
            1000,
            {{300, part(300, 600)},
             {300, part(300, 600)},
             {0, part(0, 300)},
             {0, part(0, 300)},
             {600, part(600, 900)}},
            abc},
           {"past the window",
            1000,
            {{0, part(0, 300)},
             {LUMO_NET_TCP_WINDOW + 300, run('x', 10)},
             {0x80000000u, run('y', 10)},
             {300, part(300, 900)}},
            abc},
       }) {
    SCOPED_TRACE(r.what);
    // The last row's connection ends and is freed by the next pass.
    lumo_net_tcp_close(sock_, LUMO_NET_TCP_ABORT);
    lumo_net_tcp_retransmit();
    sock_ = nullptr;
    data_.clear();
    connect(r.isn);
    for (const auto &[offset, payload] : r.segments)
      data(offset, payload);
    EXPECT_EQ(data_, r.stream);
    EXPECT_EQ(last_ack(), r.stream.size());
  }
}

TEST_F(TcpSegments, AGapIsAnsweredWithADuplicateAcknowledgement) {
  connect(1000);
  data(0, run('a', 1000));
  EXPECT_EQ(last_ack(), 1000u);
  data(2000, run('c', 1000));
  EXPECT_EQ(last_ack(), 1000u);
  data(1000, run('b', 1000));
  EXPECT_EQ(last_ack(), 3000u);
  EXPECT_EQ(data_, run('a', 1000) + run('b', 1000) + run('c', 1000));
}

// Segments taken in one poll round: data that continue the stream are
// acknowledged at the round's end and at every second full-sized (1460
// bytes) segment; a gap, the segment that fills it and a FIN at once.
// Each row: the segments (offset, length, flags) queued for one round and
// the acknowledgement numbers sent, in order.
TEST_F(TcpSegments, APollRoundAcknowledgesInOrderDataOnceAndTheRestAtOnce) {
  struct segment {
    uint32_t offset, length;
    uint8_t flags = ack;
  };
  struct row {
    const char *what;
    std::vector<segment> segments;
    std::vector<uint32_t> acks;
  };
  for (const row &r : {
           row{"two short ones", {{0, 500}, {500, 500}}, {1000}},
           {"three full-sized ones",
            {{0, 1460}, {1460, 1460}, {2920, 1460}},
            {2920, 4380}},
           {"a gap and its filling",
            {{0, 1000}, {2000, 1000}, {1000, 1000}},
            {1000, 3000}},
           {"a FIN behind data", {{0, 500}, {500, 100, ack | fin}}, {601}},
           {"a repeat", {{0, 500}, {0, 500}, {500, 500}}, {500, 1000}},
       }) {
    SCOPED_TRACE(r.what);
    lumo_net_tcp_close(sock_, LUMO_NET_TCP_ABORT);
    lumo_net_tcp_retransmit();
    sock_ = nullptr;
    data_.clear();
    connect(7000);
    bytes stream;
    for (const segment &s : r.segments) {
      bytes payload = run(char('a' + s.offset % 26), s.length);
      card_->incoming.push_back(tcp(isn_ + 1 + s.offset, ours_, s.flags, payload));
      if (s.offset + s.length > stream.size())
        stream.resize(s.offset + s.length);
      std::copy(payload.begin(), payload.end(), stream.begin() + s.offset);
    }
    lumo_net_poll_cards(2, nullptr);
    EXPECT_TRUE(card_->incoming.empty());
    std::vector<uint32_t> acks;
    for (const bytes &frame : card_->sent)
      acks.push_back(parse(frame).ack - (isn_ + 1));
    EXPECT_EQ(acks, r.acks);
    EXPECT_EQ(data_, stream);
  }
}

TEST_F(TcpSegments, TheReorderHeapHoldsABoundedNumberOfSegments) {
  connect(5);
  // Single bytes at every other place of the window, and each again.
  for (int pass = 0; pass < 2; pass++)
    for (uint32_t at = 2; at < LUMO_NET_TCP_WINDOW; at += 2)
      data(at, bytes{uint8_t(at)});
  EXPECT_LE(sock_->reorder->used, lumo::net::tcp_reorder_limit);
  data(0, bytes(LUMO_NET_TCP_WINDOW, 'z'));
  EXPECT_EQ(data_, bytes(LUMO_NET_TCP_WINDOW, 'z'));
  EXPECT_EQ(sock_->reorder->used, 0u);
}

TEST_F(TcpSegments, FinComesAfterTheDataBeforeItAndOnlyOnce) {
  connect(0xfffffff0u);
  // The FIN arrives before the data ahead of it.
  data(5, text("world"), ack | fin);
  EXPECT_EQ(fins_, 0);
  data(0, text("hello"));
  EXPECT_EQ(data_, text("helloworld"));
  EXPECT_EQ(fins_, 1);
  EXPECT_EQ(last_ack(), 11u);
  data(5, text("world"), ack | fin);
  data(10, {}, ack | fin);
  EXPECT_EQ(fins_, 1);
  EXPECT_EQ(last_ack(), 11u);
  EXPECT_EQ(data_, text("helloworld"));
}

TEST_F(TcpSegments, AClosedConnectionIsFreedOnceBothFinsAreAcknowledged) {
  connect(500);
  lumo_net_tcp_close(sock_, LUMO_NET_TCP_DISCARD);
  seen our_fin = parse(card_->sent.back());
  EXPECT_EQ(our_fin.flags, fin | ack);
  EXPECT_EQ(our_fin.window, LUMO_NET_TCP_WINDOW);
  // Still there: the peer's data are taken (and dropped) until its FIN.
  data(0, text("late"), ack);
  EXPECT_EQ(last_ack(), 4u);
  EXPECT_TRUE(data_.empty());
  ASSERT_EQ(card_->receive(tcp(isn_ + 5, ours_ + 1, ack | fin)), LUMO_ERR_NONE);
  EXPECT_EQ(last_ack(), 5u);
  EXPECT_EQ(fins_, 0);
  lumo_net_tcp_retransmit();
  // Gone: a segment for it finds no socket and gets no answer.
  card_->sent.clear();
  data(5, text("x"));
  EXPECT_TRUE(card_->sent.empty());
}

TEST_F(TcpSegments, AClosedConnectionWhosePeerNeverClosesIsFreedInTime) {
  connect(500);
  lumo_net_tcp_close(sock_, LUMO_NET_TCP_DISCARD);
  ASSERT_EQ(card_->receive(tcp(isn_ + 1, ours_ + 1, ack)), LUMO_ERR_NONE);
  now() += 30000;
  lumo_net_tcp_retransmit();
  card_->sent.clear();
  data(0, text("a"));
  EXPECT_EQ(card_->sent.size(), 1u);
  now() += 61000;
  lumo_net_tcp_retransmit();
  card_->sent.clear();
  data(1, text("b"));
  EXPECT_TRUE(card_->sent.empty());
}

TEST_F(TcpSegments, AnAbortSendsAResetAndKeepsNothingToResend) {
  connect(500);
  lumo_net_tcp_close(sock_, LUMO_NET_TCP_ABORT);
  EXPECT_EQ(parse(card_->sent.back()).flags, rst | ack);
  card_->sent.clear();
  now() += 1000;
  lumo_net_tcp_retransmit();
  EXPECT_TRUE(card_->sent.empty());
}

TEST_F(TcpSegments, OnlyAResetInTheWindowEndsTheConnection) {
  connect(100);
  data(0, text("abc"));
  for (uint32_t at : {uint32_t(LUMO_NET_TCP_WINDOW + 3), 0x80000000u, uint32_t(-1)})
    EXPECT_EQ(card_->receive(tcp(isn_ + 1 + at, 0, rst)), LUMO_ERR_NONE);
  EXPECT_EQ(errors_, 0);
  EXPECT_EQ(card_->receive(tcp(isn_ + 1 + 3, 0, rst)), LUMO_ERR_NONE);
  EXPECT_EQ(errors_, 1);
  data(3, text("def"));
  EXPECT_EQ(data_, text("abc"));
}

TEST_F(TcpSegments, AStalledWindowTakesWhatWasAllowedAndNoMore) {
  connect(1);
  lumo_net_tcp_stall(sock_);
  EXPECT_EQ(parse(card_->sent.back()).window, 0u);
  data(0, run('a', 4000));
  EXPECT_EQ(data_.size(), 4000u);
  data(4000, run('b', LUMO_NET_TCP_WINDOW - 4000 + 100));
  // Cut at the edge advertised before the stall.
  EXPECT_EQ(data_.size(), size_t(LUMO_NET_TCP_WINDOW));
  EXPECT_EQ(parse(card_->sent.back()).window, 0u);
  data(LUMO_NET_TCP_WINDOW, run('c', 1));
  EXPECT_EQ(data_.size(), size_t(LUMO_NET_TCP_WINDOW));
  card_->sent.clear();
  lumo_net_tcp_unstall(sock_);
  ASSERT_EQ(card_->sent.size(), 1u);
  EXPECT_EQ(parse(card_->sent[0]).window, LUMO_NET_TCP_WINDOW);
  EXPECT_EQ(last_ack(), uint32_t(LUMO_NET_TCP_WINDOW));
}

TEST_F(TcpSegments, ALostAnswerToTheRequestIsSentAgain) {
  ASSERT_EQ(card_->receive(tcp(77, 0, syn)), LUMO_ERR_NONE);
  ASSERT_EQ(card_->sent.size(), 1u);
  // The peer did not hear it and asks again.
  ASSERT_EQ(card_->receive(tcp(77, 0, syn)), LUMO_ERR_NONE);
  lumo_net_tcp_retransmit();
  ASSERT_EQ(card_->sent.size(), 2u);
  // The same segment; only the IP header's identification differs.
  EXPECT_EQ(bytes(card_->sent[1].begin() + 34, card_->sent[1].end()),
            bytes(card_->sent[0].begin() + 34, card_->sent[0].end()));
  EXPECT_EQ(parse(card_->sent[1]).flags, syn | ack);
}

TEST_F(TcpSegments, ADeclinedConnectionIsResetAndLeavesNothing) {
  decline_ = true;
  ASSERT_EQ(card_->receive(tcp(77, 0, syn)), LUMO_ERR_NONE);
  ASSERT_EQ(card_->sent.size(), 1u);
  seen answer = parse(card_->sent[0]);
  EXPECT_EQ(answer.flags, rst | ack);
  EXPECT_EQ(answer.ack, 78u);
  EXPECT_EQ(sock_, nullptr);
}

TEST_F(TcpSegments, SentDataIsResentUntilAcknowledgedThenGivenUp) {
  connect(10);
  lumo_netbuff *nb = lumo_netbuff_alloc(LUMO_NET_TCP_HEADROOM + 3000);
  lumo_netbuff_reserve(nb, LUMO_NET_TCP_HEADROOM);
  lumo_netbuff_put(nb, 3000);
  ASSERT_EQ(lumo_net_send_tcp_packet(sock_, nb, 1), LUMO_ERR_NONE);
  ASSERT_EQ(card_->sent.size(), 3u);
  EXPECT_EQ(parse(card_->sent[0]).payload, 1460u);
  EXPECT_EQ(parse(card_->sent[2]).payload, 80u);
  EXPECT_EQ(parse(card_->sent[2]).flags & 0x08, 0x08);
  EXPECT_EQ(parse(card_->sent[1]).flags & 0x08, 0);
  // The first piece is acknowledged; the others are due again after 400 ms.
  ASSERT_EQ(card_->receive(tcp(isn_ + 1, ours_ + 1460, ack)), LUMO_ERR_NONE);
  card_->sent.clear();
  now() += 300;
  lumo_net_tcp_retransmit();
  EXPECT_TRUE(card_->sent.empty());
  now() += 100;
  lumo_net_tcp_retransmit();
  ASSERT_EQ(card_->sent.size(), 2u);
  EXPECT_EQ(parse(card_->sent[0]).seq, ours_ + 1460);
  for (int i = 0; i < 45 && errors_ == 0; i++) {
    now() += 400;
    lumo_net_tcp_retransmit();
  }
  EXPECT_EQ(errors_, 1);
  EXPECT_EQ(card_->sent.size(), 2u * 40);
}

TEST_F(TcpSegments, SendingWaitsForThePeersWindow) {
  connect(10);
  auto peer_ack = [&](uint32_t acked, uint16_t window) {
    ASSERT_EQ(card_->receive(
                  tcp(isn_ + 1, ours_ + acked, ack, {}, peer_port, our_port, {}, window)),
              LUMO_ERR_NONE);
  };
  peer_ack(0, 1500);
  card_->sent.clear();
  lumo_netbuff *nb = lumo_netbuff_alloc(LUMO_NET_TCP_HEADROOM + 3000);
  lumo_netbuff_reserve(nb, LUMO_NET_TCP_HEADROOM);
  lumo_netbuff_put(nb, 3000);
  ASSERT_EQ(lumo_net_send_tcp_packet(sock_, nb, 1), LUMO_ERR_NONE);
  ASSERT_EQ(card_->sent.size(), 1u);
  EXPECT_EQ(parse(card_->sent[0]).payload, 1460u);
  // The window closes: after a while the next piece probes it.
  peer_ack(1460, 0);
  card_->sent.clear();
  now() += 400;
  lumo_net_tcp_retransmit();
  ASSERT_EQ(card_->sent.size(), 1u);
  EXPECT_EQ(parse(card_->sent[0]).seq, ours_ + 1460);
  // It opens: the rest goes at once.
  card_->sent.clear();
  peer_ack(1460, 4000);
  ASSERT_EQ(card_->sent.size(), 2u);
  EXPECT_EQ(parse(card_->sent[1]).seq, ours_ + 2920);
  EXPECT_EQ(parse(card_->sent[1]).payload, 80u);
  // A peer that stops answering while its window is closed is given up.
  peer_ack(3000, 0);
  nb = lumo_netbuff_alloc(LUMO_NET_TCP_HEADROOM + 100);
  lumo_netbuff_reserve(nb, LUMO_NET_TCP_HEADROOM);
  lumo_netbuff_put(nb, 100);
  card_->sent.clear();
  ASSERT_EQ(lumo_net_send_tcp_packet(sock_, nb, 1), LUMO_ERR_NONE);
  EXPECT_TRUE(card_->sent.empty());
  for (int i = 0; i < 50 && errors_ == 0; i++) {
    now() += 400;
    lumo_net_tcp_retransmit();
  }
  EXPECT_EQ(errors_, 1);
  EXPECT_GE(card_->sent.size(), 35u);
}

// The buffer belongs to the socket whatever happens: a piece that could
// not go out is kept and sent again (the sanitizer sees a double free or a
// leak otherwise).
TEST_F(TcpSegments, ASendThatFailsKeepsTheBufferForRetransmission) {
  connect(10);
  auto *real = card_->get()->driver->send;
  card_->get()->driver->send = [](lumo_net_card *, lumo_netbuff *) {
    return lumo_error(LUMO_ERR_IO, "link down");
  };
  lumo_netbuff *nb = lumo_netbuff_alloc(LUMO_NET_TCP_HEADROOM + 10);
  lumo_netbuff_reserve(nb, LUMO_NET_TCP_HEADROOM);
  lumo_netbuff_put(nb, 10);
  EXPECT_EQ(lumo_net_send_tcp_packet(sock_, nb, 1), LUMO_ERR_NONE);
  lumo_errno = LUMO_ERR_NONE;
  card_->get()->driver->send = real;
  now() += 400;
  lumo_net_tcp_retransmit();
  ASSERT_EQ(card_->sent.size(), 1u);
  EXPECT_EQ(parse(card_->sent[0]).payload, 10u);
  // Without an interface nothing can be queued: the buffer is freed.
  lumo_net_del_addr(lumo_net_interface_find("a"));
  EXPECT_EQ(errors_, 1);
  nb = lumo_netbuff_alloc(LUMO_NET_TCP_HEADROOM + 10);
  lumo_netbuff_reserve(nb, LUMO_NET_TCP_HEADROOM);
  lumo_netbuff_put(nb, 10);
  EXPECT_NE(lumo_net_send_tcp_packet(sock_, nb, 1), LUMO_ERR_NONE);
  lumo_errno = LUMO_ERR_NONE;
}

TEST_F(TcpSegments, AnActiveOpenEndsAtTheFirstResetOrAfterItsRetries) {
  // Refused: the SYN is answered with a reset acknowledging it.
  card_->on_send = [&](const bytes &frame) {
    seen s = parse(frame);
    if (s.flags == syn)
      card_->incoming.push_back(
          tcp(0, s.seq + 1, rst | ack, {}, get16(frame, 36), get16(frame, 34)));
  };
  uint64_t before = now();
  EXPECT_EQ(lumo_net_tcp_open("192.0.2.1", 81, recv, error, fin_seen, this), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_NET_PORT_CLOSED);
  EXPECT_STREQ(lumo_errmsg, "connection refused");
  EXPECT_LT(now() - before, 400u);
  lumo_errno = LUMO_ERR_NONE;
  // Unanswered.
  card_->on_send = nullptr;
  card_->sent.clear();
  EXPECT_EQ(lumo_net_tcp_open("192.0.2.1", 81, recv, error, fin_seen, this), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_NET_NO_ANSWER);
  EXPECT_STREQ(lumo_errmsg, "connection timeout");
  EXPECT_EQ(card_->sent.size(), 41u);
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(errors_, 0);
}

// A peer that still holds an old connection on the same ports answers our
// SYN with an acknowledgement of that one: it gets a reset at the sequence
// it acknowledged, and the repeated SYN then opens the connection.
TEST_F(TcpSegments, AStaleAcknowledgementOfOurSynIsResetAndTheOpenGoesOn) {
  const uint32_t stale = 0x12345678;
  std::vector<seen> sent;
  card_->on_send = [&](const bytes &frame) {
    seen s = parse(frame);
    sent.push_back(s);
    if (s.flags != syn)
      return;
    size_t syns = 0;
    for (const seen &x : sent)
      syns += x.flags == syn;
    uint16_t sport = get16(frame, 36), dport = get16(frame, 34);
    if (syns == 1)
      card_->incoming.push_back(tcp(999, stale, ack, {}, sport, dport));
    else
      card_->incoming.push_back(tcp(5000, s.seq + 1, syn | ack, {}, sport, dport));
  };
  lumo_net_tcp_socket_t sock =
      lumo_net_tcp_open("192.0.2.1", 81, recv, error, fin_seen, this);
  ASSERT_NE(sock, nullptr) << lumo_errmsg;
  auto reset = std::find_if(sent.begin(), sent.end(),
                            [](const seen &s) { return s.flags == rst; });
  ASSERT_NE(reset, sent.end());
  EXPECT_EQ(reset->seq, stale);
  EXPECT_LT(reset - sent.begin(), 2);
  lumo_net_tcp_close(sock, LUMO_NET_TCP_ABORT);
  EXPECT_EQ(errors_, 0);
}

} // namespace
