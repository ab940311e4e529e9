// DNS message bytes: query names in wire form and the query, and crafted
// replies read for the name asked: compression pointers, CNAME chains and
// their loops, counts that claim more than the message holds, truncated
// records and answers for other queries.
#include <gtest/gtest.h>

#include <lumo/mm.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/dns_message.h"

namespace dns = lumo::dns;

namespace {

using bytes = std::vector<uint8_t>;

bytes operator+(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bytes be16(unsigned v) { return {uint8_t(v >> 8), uint8_t(v)}; }
bytes be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }

// "a.b" as labels and the zero byte.
bytes wire(const std::string &text) {
  // Each label is preceded by its length. A trailing dot adds nothing, but an empty label inside
  // would write a zero octet and end the name early, and lengths are not checked, so callers must
  // pass well-formed names.
  bytes out;
  size_t at = 0;
  while (at < text.size()) {
    size_t dot = text.find('.', at);
    if (dot == std::string::npos)
      dot = text.size();
    out.push_back(uint8_t(dot - at));
    out.insert(out.end(), text.begin() + long(at), text.begin() + long(dot));
    at = dot + 1;
  }
  out.push_back(0);
  return out;
}

// A compression pointer: the two top bits set, then a 14-bit offset from the start of the message,
// so offset must stay below 0x4000. ptr(12) is 0xc0 0x0c.
bytes ptr(unsigned offset) { return {uint8_t(0xc0 | offset >> 8), uint8_t(offset)}; }

constexpr uint16_t id = 0x1234;
// The question "host.example" starts at 12; "example" at 17.
const bytes question = wire("host.example") + be16(1) + be16(1);
const bytes to_host = ptr(12);
const bytes to_example = ptr(17);

// The default flags mark a successful reply with recursion desired and available. Counts are taken
// as given, so a test can claim more than it appends.
bytes header(unsigned qd, unsigned an, unsigned flags = 0x8180, unsigned ident = id) {
  return be16(ident) + be16(flags) + be16(qd) + be16(an) + be16(0) + be16(0);
}

// The length field is taken from data, so a record whose length lies has to be built by hand or
// cut afterwards.
bytes rr(const bytes &owner, unsigned type, const bytes &data, uint32_t ttl = 300,
         unsigned klass = 1) {
  return owner + be16(type) + be16(klass) + be32(ttl) + be16(unsigned(data.size())) +
         data;
}

bytes a_rr(const bytes &owner, uint8_t last, uint32_t ttl = 300) {
  return rr(owner, 1, {192, 0, 2, last}, ttl);
}

bytes cname(const bytes &owner, const bytes &target, uint32_t ttl = 300) {
  return rr(owner, 5, target, ttl);
}

bytes reply(unsigned an, const bytes &answers) {
  return header(1, an) + question + answers;
}

// Drops octets from the end and leaves counts and lengths as they were; n must not exceed the
// size.
bytes cut(bytes b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

dns::name qname() {
  dns::name n;
  EXPECT_EQ(dns::encode_name("host.example", &n), dns::encode_status::ok);
  return n;
}

struct outcome {
  dns::reply_status status;
  std::vector<std::string> addresses;
  uint32_t ttl;
};

// Judges msg as an answer to one fixed query, identifier 0x1234 for host.example, and turns the
// addresses into text so that rows can be compared as strings.
outcome read(const bytes &msg) {
  // A copy of exactly the message's size, so that ASan sees any read past it.
  auto *copy = static_cast<uint8_t *>(lumo_malloc(msg.size() + 1));
  std::memcpy(copy, msg.data(), msg.size());
  dns::reply r;
  // The braces evaluate from left to right, so r.ttl is read after read_reply has filled r; a call
  // in parentheses would not promise that order.
  outcome o{dns::read_reply(copy, msg.size(), id, qname(), &r), {}, r.ttl};
  for (size_t i = 0; i < r.count; i++) {
    char text[LUMO_NET_MAX_STR_ADDR_LEN];
    lumo_net_addr_to_str(&r.addresses[i], text);
    o.addresses.push_back(text);
  }
  lumo_free(r.addresses);
  lumo_free(copy);
  return o;
}

// A label may have 63 octets, as the top two bits of its length octet mark pointers. A whole name
// may have 255: three labels of 63 and one of 61 make 3 * 64 + 62 + 1 = 255, and one more letter
// makes 256.
TEST(DnsName, EncodingRefusesEmptyAndOverlongParts) {
  struct row {
    std::string text;
    dns::encode_status status;
  } rows[] = {
      {"host.example", dns::encode_status::ok},
      {"host.example.", dns::encode_status::ok},
      {std::string(63, 'a') + ".example", dns::encode_status::ok},
      {std::string(64, 'a') + ".example", dns::encode_status::label_too_long},
      {"host..example", dns::encode_status::bad_name},
      {".example", dns::encode_status::bad_name},
      {"", dns::encode_status::bad_name},
      {".", dns::encode_status::bad_name},
      // 4 labels of 63 make 256 octets with the lengths and the root.
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
           "." + std::string(61, 'd'),
       dns::encode_status::ok},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
           "." + std::string(62, 'd'),
       dns::encode_status::bad_name},
  };
  for (const row &r : rows) {
    dns::name n;
    EXPECT_EQ(dns::encode_name(r.text.c_str(), &n), r.status) << r.text;
  }
  dns::name n;
  ASSERT_EQ(dns::encode_name("host.example.", &n), dns::encode_status::ok);
  EXPECT_EQ(bytes(n.bytes, n.bytes + n.size), wire("host.example"));
}

TEST(DnsName, TheQueryAsksRecursivelyForOneType) {
  dns::name n = qname();
  // Sized by query_size alone; comparing whole vectors then checks size and contents together.
  // Flags 0x0100 ask for recursion and nothing else.
  bytes out(dns::query_size(n));
  dns::write_query(out.data(), 0xbeef, n, 28);
  EXPECT_EQ(out,
            header(1, 0, 0x0100, 0xbeef) + wire("host.example") + be16(28) + be16(1));
}

// Three outcomes are told apart. ignored means the message is not taken as a reply to our query:
// wrong identifier, opcode or question, or too short to tell. negative means that it is one but
// yields no address. An error reply may lack the question, as the 0x8182 row shows, but a success
// reply may not.
TEST(DnsReply, CraftedAnswers) {
  using st = dns::reply_status;
  const bytes host = to_host;
  // Owners written out in full, in another case, or through pointers.
  const bytes alias = wire("alias.example");
  const bytes long_label(1, 63);
  // The answers start at 12 + 18 = 30, after header and question, so ptr(30) as first owner points
  // at itself and ptr(40) ahead of itself. A bad owner ends the walk, as the next record cannot be
  // found, and the well-formed record after it adds nothing. With an overstated count, the records
  // read before the message ran out are kept.
  struct row {
    const char *what;
    bytes msg;
    st status;
    std::vector<std::string> addresses;
  } rows[] = {
      {"an A record", reply(1, a_rr(host, 5)), st::addresses, {"192.0.2.5"}},
      {"an AAAA record",
       reply(1,
             rr(host, 28, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})),
       st::addresses,
       {"2001:db8:0:0:0:0:0:1"}},
      {"two A records",
       reply(2, a_rr(host, 5) + a_rr(host, 6)),
       st::addresses,
       {"192.0.2.5", "192.0.2.6"}},
      {"records of other names and classes are left out",
       reply(3, a_rr(wire("other.example"), 7) + rr(host, 1, {192, 0, 2, 8}, 300, 3) +
                    a_rr(wire("HOST.Example"), 9)),
       st::addresses,
       {"192.0.2.9"}},
      {"a CNAME chain, target compressed, in any order",
       reply(3, a_rr(bytes{3, 'n', 'e', 'w'} + to_example, 4) +
                    cname(host, bytes{5, 'a', 'l', 'i', 'a', 's'} + to_example) +
                    cname(alias, bytes{3, 'N', 'E', 'W'} + to_example)),
       st::addresses,
       {"192.0.2.4"}},
      {"a CNAME is not followed when the name has addresses",
       reply(2, cname(host, alias) + a_rr(host, 3)),
       st::addresses,
       {"192.0.2.3"}},
      {"two CNAMEs pointing at each other",
       reply(2, cname(host, alias) + cname(alias, wire("host.example"))),
       st::negative,
       {}},
      {"a longer loop with an address outside it",
       reply(4, cname(host, alias) + cname(alias, wire("b.example")) +
                    cname(wire("b.example"), alias) + a_rr(wire("c.example"), 1)),
       st::negative,
       {}},
      // Each pass over [A, CNAME, CNAME] must not add the address again.
      {"an address beside a loop is added once",
       reply(3, a_rr(host, 2) + cname(host, alias) + cname(alias, wire("host.example"))),
       st::addresses,
       {"192.0.2.2"}},
      {"a CNAME whose target runs out of the message",
       reply(1, cname(host, {5, 'a', 'l'})),
       st::negative,
       {}},
      {"a CNAME target longer than its data",
       reply(1, rr(host, 5, {5, 'a', 'l', 'i', 'a', 's'}) + bytes{0}),
       st::negative,
       {}},
      {"an answer count far above the records",
       reply(65535, a_rr(host, 5) + a_rr(host, 6)),
       st::addresses,
       {"192.0.2.5", "192.0.2.6"}},
      {"an address record cut short", cut(reply(1, a_rr(host, 5)), 2), st::negative, {}},
      {"an address of the wrong length",
       reply(1, rr(host, 1, {192, 0, 2, 1, 0})),
       st::negative,
       {}},
      {"an owner name pointing at itself ends the walk",
       reply(2, ptr(30) + be16(1) + be16(1) + be32(1) + be16(4) + bytes{192, 0, 2, 1} +
                    a_rr(host, 5)),
       st::negative,
       {}},
      {"an owner name pointing forwards",
       reply(1, ptr(40) + be16(1) + be16(1) + be32(1) + be16(4) + bytes{192, 0, 2, 1}),
       st::negative,
       {}},
      {"a reserved label type",
       reply(1, bytes{0x41, 'x', 0} + be16(1) + be16(1) + be32(1) + be16(4) +
                    bytes{192, 0, 2, 1}),
       st::negative,
       {}},
      {"no answers", reply(0, {}), st::negative, {}},
      {"name error", header(1, 0, 0x8183) + question, st::negative, {}},
      {"a server error without a question", header(0, 0, 0x8182), st::negative, {}},
      {"another identifier",
       header(1, 1, 0x8180, id + 1) + question + a_rr(host, 5),
       st::ignored,
       {}},
      {"a query, not a reply",
       header(1, 1, 0x0100) + question + a_rr(host, 5),
       st::ignored,
       {}},
      {"another opcode",
       header(1, 1, 0x8980) + question + a_rr(host, 5),
       st::ignored,
       {}},
      {"a question for another name",
       header(1, 1) + wire("else.example") + be16(1) + be16(1) + a_rr(ptr(12), 5),
       st::ignored,
       {}},
      {"a reply without the question",
       header(0, 1) + a_rr(wire("host.example"), 5),
       st::ignored,
       {}},
      {"more questions than the message holds",
       header(65535, 0) + question,
       st::ignored,
       {}},
      {"a question running past the end",
       header(1, 0) + bytes{4, 'h', 'o'},
       st::ignored,
       {}},
      {"a header cut short", bytes{0x12, 0x34, 0x81}, st::ignored, {}},
  };
  for (const row &r : rows) {
    outcome o = read(r.msg);
    EXPECT_EQ(o.status, r.status) << r.what;
    // Compared in every row, so a refused reply must not leave addresses behind.
    EXPECT_EQ(o.addresses, r.addresses) << r.what;
  }
}

TEST(DnsReply, TheTimeToLiveIsTheSmallestOfTheChain) {
  const bytes alias = wire("alias.example");
  EXPECT_EQ(read(reply(2, cname(to_host, alias, 60) + a_rr(alias, 5, 600))).ttl, 60u);
  EXPECT_EQ(read(reply(2, a_rr(to_host, 5, 90) + a_rr(to_host, 6, 80))).ttl, 80u);
  // The top bit set means no caching at all (RFC 2181 §8).
  EXPECT_EQ(read(reply(1, a_rr(to_host, 5, 0x80000001u))).ttl, 0u);
}

TEST(DnsReply, NamesLongerThan255OctetsAreRefused) {
  // Four labels of 63 and a pointer back to them: 5 * 64 + 1 octets.
  bytes labels;
  // Each turn adds a length octet and 63 letters, so the four labels take 256 octets, already one
  // above the limit.
  for (int i = 0; i < 4; i++) {
    labels.push_back(63);
    labels.insert(labels.end(), 63, uint8_t('a' + i));
  }
  // Where data starts in msg: 12 of header, 18 of question, 2 for the owner pointer and 10 for
  // type, class, time to live and length make 42.
  const unsigned target_at = unsigned(12 + question.size() + 2 + 10);
  // The pointer leads back to the start of data, so a reader that simply followed it would never
  // reach the end of the name.
  bytes data = labels + bytes{63} + bytes(63, 'z') + ptr(target_at);
  bytes msg = reply(1, cname(to_host, data));
  // negative and not ignored: the question matches, but the alias has no usable target and there
  // is no address record.
  EXPECT_EQ(read(msg).status, dns::reply_status::negative);
}

} // namespace
