// One TFTP read fed with server packets: the input is split into packets
// at each two-byte length prefix, and the reader's behaviour (held
// acknowledgements, empty waits) is chosen by the top bits of that prefix.
// Data handed over must lie inside its packet and never exceed the block
// size; the block count only grows.
#include <stdlib.h>

#include <vector>

#include "net/tftp_transfer.h"

namespace tftp = lumo::tftp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  tftp::transfer t;
  tftp::start(t, {data[0] & 1 ? tftp::max_frame_block_size : tftp::default_block_size,
                  uint16_t(data[0] & 2 ? 8 : 0)});
  size_t at = 1;
  uint64_t blocks = 0;
  while (at + 2 <= size) {
    const unsigned word = unsigned(data[at]) << 8 | data[at + 1];
    at += 2;
    size_t length = word & 0x3fff;
    if (length > size - at)
      length = size - at;
    std::vector<uint8_t> packet(data + at, data + at + length);
    at += length;
    tftp::event ev{};
    tftp::receive(t, packet.data(), packet.size(), word & 0x4000, &ev);
    if (ev.data &&
        (ev.data < packet.data() || ev.data + ev.length > packet.data() + packet.size() ||
         ev.length > t.block_size))
      abort();
    if (ev.ack && ev.ack_block != t.block)
      abort();
    if (ev.ack)
      t.last_ack = ev.ack_block;
    if (t.block < blocks)
      abort();
    blocks = t.block;
    if (word & 0x8000)
      tftp::pulled(t, &ev);
    else
      tftp::idle(t, &ev);
    if (ev.ack)
      t.last_ack = ev.ack_block;
  }
  return 0;
}
