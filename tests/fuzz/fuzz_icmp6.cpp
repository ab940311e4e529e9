// ICMPv6 and neighbour discovery through the whole receive path, the
// stack kept from one input to the next: one card with its link-local
// address and an autoconfiguration entry, so that router advertisements
// make addresses and routes, neighbour messages fill the cache and echo
// requests are answered.  An input is a run of frames, each a 16-bit
// big-endian length and the frame.  What the stack sends is checked to be
// a whole frame and dropped.
#include <lumo/command.h>
#include <lumo/err.h>
#include <lumo/net.h>

#include <stdlib.h>

#include "support/fuzz_net.h"

namespace {

void start() {
  lumo_fuzz_net_card_start(lumo_fuzz_send_checked, lumo_fuzz_recv_none);
  // No router answers: the command leaves the link-local interface and
  // the entry that advertisements fill later.
  lumo_command_t autoconf = lumo_command_find("net_ipv6_autoconf");
  char name[] = "fuzz0";
  char *argv[] = {name, nullptr};
  if (!autoconf ||
      (autoconf->func(autoconf, 1, argv), !lumo_net_network_level_interfaces))
    abort();
  lumo_errno = LUMO_ERR_NONE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = false;
  if (!started) {
    start();
    started = true;
  }
  lumo_fuzz_each_frame(data, size, 0, SIZE_MAX, lumo_fuzz_receive);
  return 0;
}
