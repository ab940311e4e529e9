// A server's DNS reply read for the query "host.example" (the identifier
// is taken from the input): compression pointers, CNAME chains and their
// loops, counts and lengths that claim more than the message holds.  The
// read must end, stay inside the message and give no more addresses than
// answers.
#include <stdlib.h>

#include <lumo/mm.h>

#include <vector>

#include "net/dns_message.h"

namespace dns = lumo::dns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the input's size, so that any read past it is seen.
  std::vector<uint8_t> msg(data, data + size);
  dns::name qname;
  if (dns::encode_name("host.example", &qname) != dns::encode_status::ok)
    abort();
  const uint16_t id = size >= 2 ? uint16_t(data[0] << 8 | data[1]) : 0;
  dns::reply r{};
  const dns::reply_status status = dns::read_reply(msg.data(), msg.size(), id, qname, &r);
  if (status == dns::reply_status::addresses) {
    const size_t answers = size >= 8 ? size_t(data[6] << 8 | data[7]) : 0;
    if (!r.count || !r.addresses || r.count > answers)
      abort();
    for (size_t i = 0; i < r.count; i++)
      if (r.addresses[i].type != LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4 &&
          r.addresses[i].type != LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6)
        abort();
  } else if (r.addresses) {
    abort();
  }
  lumo_free(r.addresses);
  return 0;
}
