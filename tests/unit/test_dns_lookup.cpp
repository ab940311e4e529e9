// The resolver against a scripted server on a queue card: retransmission
// with backoff and the final time-out, the query types each server option
// sends, CNAME answers and the cache, errors that end a lookup early, the
// DNS commands and servers given by DHCP.
#include <gtest/gtest.h>

#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/net.h>

#include <string>
#include <utility>
#include <vector>

#include "support/command_call.h"
#include "support/net_stack.h"
#include "support/output_capture.h"

namespace {

using namespace netframe;

struct query {
  uint64_t at_ms;
  unsigned id;
  unsigned type;
  bytes question; // name, type and class as sent
};

// A DNS server at peer_ip: every query is recorded and answered by
// answer(), which may give nothing.
class DnsServer {
public:
  std::function<bytes(const query &)> answer;
  std::vector<query> queries;

  // Hooks the card's send path: a frame holding a DNS query is recorded and, if answer() gives
  // bytes, answered by a frame queued on the same card. The hook keeps references to this object
  // and the card, so both must live as long as frames are sent.
  void attach(QueueCard &card, uint64_t (*clock)()) {
    card.on_send = [this, &card, clock](const bytes &frame) {
      // 42 is 14 octets of Ethernet, 20 of IPv4 without options and 8 of UDP; a DNS header adds
      // 12. EtherType IPv4 is looked for at 12, protocol UDP at 14 + 9 = 23 and destination port
      // 53 at 34 + 2 = 36. Other traffic passes unrecorded.
      if (frame.size() < 42 + 12 || get16(frame, 12) != 0x0800 || frame[23] != 17 ||
          get16(frame, 36) != 53)
        return;
      const unsigned sport = get16(frame, 34);
      const bytes msg(frame.begin() + 42, frame.end());
      // Type and class are taken from the end of the message, which holds as long as a query
      // carries one question and nothing after it.
      query q{clock(), get16(msg, 0), get16(msg, msg.size() - 4),
              bytes(msg.begin() + 12, msg.end())};
      queries.push_back(q);
      bytes reply = answer ? answer(q) : bytes{};
      if (!reply.empty())
        card.incoming.push_back(eth(ipv4(udp(53, sport, reply))));
    };
  }
};

bytes header(unsigned ident, unsigned flags, unsigned an) {
  return be16(ident) + be16(flags) + be16(1) + be16(an) + be16(0) + be16(0);
}

bytes rr(unsigned type, const bytes &owner, const bytes &data, uint32_t ttl) {
  return owner + be16(type) + be16(1) + be16(ttl >> 16) + be16(ttl & 0xffff) +
         be16(unsigned(data.size())) + data;
}

// For A: the asked name is a CNAME to new.example, which has 192.0.2.7;
// for AAAA: no record.
bytes cname_answer(const query &q) {
  if (q.type != 1)
    return header(q.id, 0x8180, 0) + q.question;
  const bytes target = {3, 'n', 'e', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0};
  // The owner 0xc0 0x0c is a compression pointer to offset 12, where the question's name starts.
  // The CNAME lives 60 s and the address 600 s, so that a cache keeping the address's own time is
  // caught when the clock moves past 60 s.
  return header(q.id, 0x8180, 2) + q.question + rr(5, {0xc0, 12}, target, 60) +
         rr(1, target, {192, 0, 2, 7}, 600);
}

class DnsLookup : public NetStack {
protected:
  void SetUp() override {
    NetStack::SetUp();
    add_interface(card_);
    know_peer(card_);
    server_.attach(card_, tick);
  }

  static lumo_net_dns_server peer(lumo_net_dns_option option) {
    lumo_net_dns_server s{};
    s.address.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4;
    std::memcpy(&s.address.ipv4, peer_ip.data(), 4);
    s.option = option;
    return s;
  }

  QueueCard card_;
  DnsServer server_;
};

// With no answer function set the server stays silent. Rounds go out at 0, 1000 and 3000 ms and
// the lookup gives up at 7000, so the waits are 1, 2 and 4 seconds.
TEST_F(DnsLookup, ASilentServerIsAskedAgainAfterOneAndThreeSecondsUntilSeven) {
  struct row {
    lumo_net_dns_option option;
    std::vector<unsigned> types; // of one round
  } rows[] = {
      {LUMO_NET_DNS_OPTION_PREFER_IPV4, {1, 28}},
      {LUMO_NET_DNS_OPTION_PREFER_IPV6, {28, 1}},
      {LUMO_NET_DNS_OPTION_IPV4, {1}},
      {LUMO_NET_DNS_OPTION_IPV6, {28}},
  };
  for (const row &r : rows) {
    server_.queries.clear();
    const lumo_net_dns_server s = peer(r.option);
    // Starts at 9 so that the zero expected below must come from the lookup.
    lumo_size_t count = 9;
    lumo_net_network_level_address *found = nullptr;
    const uint64_t start = now();
    EXPECT_EQ(lumo_net_dns_lookup("host.example", &s, 1, &count, &found, 0),
              LUMO_ERR_TIMEOUT);
    EXPECT_STREQ(lumo_errmsg, "no DNS reply received");
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(found, nullptr);
    EXPECT_GE(now() - start, 7000u);
    EXPECT_LT(now() - start, 7200u);
    // An ASSERT, since the loop below indexes by round: 6 queries for the two preferring options,
    // 3 for the single-type ones.
    ASSERT_EQ(server_.queries.size(), 3 * r.types.size()) << int(r.option);
    const uint64_t round_start[] = {0, 1000, 3000};
    // i / size is the round and i % size the place in it: with types {1, 28}, query 3 is the AAAA
    // of the second round, due at 1000 ms.
    for (size_t i = 0; i < server_.queries.size(); i++) {
      const query &q = server_.queries[i];
      EXPECT_EQ(q.type, r.types[i % r.types.size()]) << int(r.option) << " query " << i;
      // Sent again, a query is the same message: no header of the last
      // send is left in front of it.
      EXPECT_EQ(q.id, server_.queries[0].id) << i;
      EXPECT_EQ(q.question, server_.queries[i % r.types.size()].question) << i;
      EXPECT_GE(q.at_ms - start, round_start[i / r.types.size()]) << i;
      EXPECT_LT(q.at_ms - start, round_start[i / r.types.size()] + 100) << i;
    }
  }
}

TEST_F(DnsLookup, ACnameAnswerResolvesAndIsCachedForItsShortestTimeToLive) {
  server_.answer = cname_answer;
  ASSERT_EQ(lumo_test_run_words({"net_add_dns", "192.0.2.1"}), LUMO_ERR_NONE);
  // Bytes above 0x7f (UTF-8) weigh negatively in the cache's hash; the
  // last name has no others.
  for (const char *name : {"host.example", "h\xc3\xb4te.example", "\xc3\xa9\xc3\xa8"}) {
    server_.queries.clear();
    lumo_net_network_level_address a{};
    ASSERT_EQ(lumo_net_resolve_address(name, &a), LUMO_ERR_NONE) << lumo_errmsg;
    char text[LUMO_NET_MAX_STR_ADDR_LEN];
    lumo_net_addr_to_str(&a, text);
    EXPECT_STREQ(text, "192.0.2.7");
    ASSERT_FALSE(server_.queries.empty());
    const size_t asked = server_.queries.size();
    // Within the CNAME's 60 s nothing is sent; after it the server is asked.
    now() += 59000;
    ASSERT_EQ(lumo_net_resolve_address(name, &a), LUMO_ERR_NONE);
    EXPECT_EQ(server_.queries.size(), asked) << name;
    // 61 s in all: the CNAME has run out while the address record, with 600 s, has not, so the
    // shorter time must have been stored.
    now() += 2000;
    ASSERT_EQ(lumo_net_resolve_address(name, &a), LUMO_ERR_NONE);
    EXPECT_GT(server_.queries.size(), asked) << name;
  }
  // The command never takes the cache.
  server_.queries.clear();
  OutputCapture out;
  ASSERT_EQ(lumo_test_run_words({"net_nslookup", "host.example"}), LUMO_ERR_NONE)
      << lumo_errmsg;
  EXPECT_EQ(out.text(), "192.0.2.7\n");
  EXPECT_FALSE(server_.queries.empty());
}

// The answers are a reply code of 3, a success without records and an alias that leads nowhere.
// They all give the same error, and none is taken for silence, which would end in a time-out.
TEST_F(DnsLookup, RefusalsOfEveryQueryEndTheLookupAtOnce) {
  struct row {
    const char *what;
    std::function<bytes(const query &)> answer;
  } rows[] = {
      {"name error", [](const query &q) { return header(q.id, 0x8183, 0) + q.question; }},
      {"no records", [](const query &q) { return header(q.id, 0x8180, 0) + q.question; }},
      {"a CNAME loop",
       [](const query &q) {
         // Owner and target both point to offset 12, so host.example is an alias of itself.
         return header(q.id, 0x8180, 1) + q.question + rr(5, {0xc0, 12}, {0xc0, 12}, 60);
       }},
  };
  const lumo_net_dns_server s = peer(LUMO_NET_DNS_OPTION_PREFER_IPV4);
  for (const row &r : rows) {
    server_.queries.clear();
    server_.answer = r.answer;
    lumo_size_t count = 0;
    lumo_net_network_level_address *found = nullptr;
    EXPECT_EQ(lumo_net_dns_lookup("host.example", &s, 1, &count, &found, 1),
              LUMO_ERR_NET_NO_DOMAIN)
        << r.what;
    EXPECT_STREQ(lumo_errmsg, "no DNS record found") << r.what;
    lumo_errno = LUMO_ERR_NONE;
    // One round: A and AAAA, both refused.
    EXPECT_EQ(server_.queries.size(), 2u) << r.what;
  }
}

TEST_F(DnsLookup, CommandsCheckTheirArgumentsAndKeepTheServerList) {
  struct row {
    std::vector<std::string> words;
    const char *error;
  } rows[] = {
      {{"net_nslookup"}, "two arguments expected"},
      {{"net_nslookup", "a", "b", "c"}, "two arguments expected"},
      {{"net_nslookup", "host.example"}, "no DNS servers configured"},
      {{"net_add_dns"}, "one argument expected"},
      {{"net_add_dns", "192.0.2.1", "--fast"}, "invalid argument"},
      {{"net_del_dns"}, "one argument expected"},
      {{"net_nslookup", std::string(64, 'a') + ".example", "192.0.2.1"},
       "domain name component is too long"},
      {{"net_nslookup", "a..example", "192.0.2.1"}, "invalid domain name `a..example'"},
  };
  // The row expecting no configured servers needs an empty list, so the commands that add servers
  // come after this loop.
  for (const row &r : rows) {
    OutputCapture out;
    EXPECT_NE(lumo_test_run_words(r.words), LUMO_ERR_NONE) << r.words[0];
    EXPECT_STREQ(lumo_errmsg, r.error) << r.words[0];
    lumo_errno = LUMO_ERR_NONE;
  }
  // Bad arguments are refused before a query is sent, even where a server address is given.
  EXPECT_TRUE(server_.queries.empty());
  for (auto words : std::vector<std::vector<std::string>>{
           {"net_add_dns", "192.0.2.1"},
           {"net_add_dns", "192.0.2.2", "--prefer-ipv6"},
           {"net_add_dns", "192.0.2.3", "--only-ipv4"},
           {"net_add_dns", "192.0.2.4", "--only-ipv6"},
           {"net_del_dns", "192.0.2.1"},
           {"net_del_dns", "192.0.2.99"}})
    ASSERT_EQ(lumo_test_run_words(words), LUMO_ERR_NONE) << words[1] << lumo_errmsg;
  OutputCapture out;
  ASSERT_EQ(lumo_test_run_words({"net_ls_dns"}), LUMO_ERR_NONE);
  // The last record took the place of the one removed.
  EXPECT_EQ(out.text(), "192.0.2.4 (only ipv6)\n192.0.2.2 (prefer ipv6)\n"
                        "192.0.2.3 (only ipv4)\n");
}

TEST_F(DnsLookup, EveryDhcpLeaseListsItsServersOnce) {
  // 236 octets of fixed fields and 4 of cookie; the options follow from 240. Octets 0 to 2 say
  // reply, Ethernet and address length 6; the assigned address goes to 16 and the client's
  // hardware address to 28.
  bytes ack(240, 0);
  ack[0] = 2;
  ack[1] = 1;
  ack[2] = 6;
  const bytes yiaddr = ip(192, 0, 2, 50);
  std::copy(yiaddr.begin(), yiaddr.end(), ack.begin() + 16);
  std::copy(our_mac, our_mac + 6, ack.begin() + 28);
  const bytes cookie = {0x63, 0x82, 0x53, 0x63};
  std::copy(cookie.begin(), cookie.end(), ack.begin() + 236);
  // 0.0.0.0 names no server.
  ack = ack + bytes{53, 1, 5, 6, 12, 192, 0, 2, 1, 0, 0, 0, 0, 198, 51, 100, 53, 255};
  // Option 53 marks an ACK and option 6 holds three addresses in 12 octets. The same ACK is taken
  // twice, so a list that did not look for duplicates would show four servers instead of two.
  for (int lease = 0; lease < 2; lease++)
    ASSERT_NE(lumo_net_configure_by_dhcp_ack("q0:dhcp", card_.get(), 0, ack.data(),
                                             lumo_size_t(ack.size()), 0, nullptr,
                                             nullptr),
              nullptr)
        << lumo_errmsg;
  OutputCapture out;
  ASSERT_EQ(lumo_test_run_words({"net_ls_dns"}), LUMO_ERR_NONE);
  EXPECT_EQ(out.text(), "192.0.2.1 (prefer ipv4)\n198.51.100.53 (prefer ipv4)\n");
}

} // namespace
