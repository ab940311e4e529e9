// A server's DHCP reply: its fields and every option code, over the three
// option areas with any overload.  Everything found must lie inside the
// message, and the search must end.
#include <stdlib.h>

#include <vector>

#include "net/dhcp_message.h"

namespace dhcp = lumo::dhcp;

namespace {

void inside(const std::vector<uint8_t> &msg, const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  if (n && (b < msg.data() || b + n > msg.data() + msg.size()))
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the input's size, so that any read past it is seen.
  std::vector<uint8_t> msg(data, data + size);
  dhcp::reply r{};
  if (dhcp::parse_reply(msg.data(), msg.size(), &r)) {
    inside(msg, r.server_name, r.server_name_length);
    inside(msg, r.boot_file, r.boot_file_length);
  }
  for (unsigned code = 1; code < 255; code++) {
    dhcp::option o{};
    if (dhcp::find_option(msg.data(), msg.size(), uint8_t(code), &o))
      inside(msg, o.data, o.length);
  }
  return 0;
}
