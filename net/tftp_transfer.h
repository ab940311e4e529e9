// One TFTP read (RFC 1350) with option negotiation (RFC 2347, 2348, 2349)
// and an optional window (RFC 7440), as bytes in and decisions out: the
// tftp plug-in sends what an event asks and queues the data it hands over.
#ifndef LUMO_NET_TFTP_TRANSFER_H
#define LUMO_NET_TFTP_TRANSFER_H 1

#include <stddef.h>
#include <stdint.h>

namespace lumo::tftp {

enum : uint16_t {
  op_read = 1,
  op_data = 3,
  op_ack = 4,
  op_error = 5,
  op_oack = 6,
};

enum : uint16_t {
  error_undefined = 0,
  error_illegal = 4,
  error_options = 8,
};

// The area the read request is built in.
constexpr size_t request_room = 516;
// Block size when the server takes no options.
constexpr uint32_t plain_block_size = 512;
// Block size asked for by default: a data packet stays within one frame.
constexpr uint32_t default_block_size = 1024;
// Largest block of one unfragmented frame of an Ethernet MTU of 1500:
// minus the IPv4, UDP and TFTP headers.
constexpr uint32_t max_frame_block_size = 1500 - 20 - 8 - 4;

// What the read request asks for; window 0 sends no windowsize option.
struct request_options {
  uint32_t block_size;
  uint16_t window;
};

// The read request for name (runs of '/' reduced to one) with octet mode,
// blksize, tsize and, when asked, windowsize; its length, or 0 when it
// does not fit the room.
size_t build_request(uint8_t *out, size_t room, const char *name,
                     const request_options &ask);
// The 4 bytes of an acknowledgement.
void build_ack(uint8_t out[4], uint16_t block);
// An error packet; its length, or 0 when it does not fit.
size_t build_error(uint8_t *out, size_t room, uint16_t code, const char *message);

constexpr uint64_t size_unknown = ~uint64_t(0);

struct transfer {
  request_options asked;
  uint64_t file_size;  // size_unknown until the server tells it
  uint64_t block;      // count of blocks taken
  uint64_t last_ack;   // count acknowledged; the plug-in sets it once sent
  uint32_t block_size; // 0 until the server answered
  uint16_t window;     // blocks per acknowledgement
  bool answered;       // an OACK, an ERROR or the first block arrived
  bool held;           // an acknowledgement is held back for the reader
  bool gap_reported;   // a lost block was already reported to the server
  bool done;           // the last block was taken
  bool failed;         // ended by an error; code and message say which
  uint16_t error_code;
  char message[256];
};

void start(transfer &t, const request_options &ask);

// What the plug-in does after a packet.
struct event {
  bool ack; // send an acknowledgement of ack_block
  uint64_t ack_block;
  bool error; // send an error packet (code, text) to the server
  uint16_t error_code;
  const char *error_text;
  const uint8_t *data; // bytes taken into the file, inside the packet
  size_t length;
  bool held; // an acknowledgement waits until the reader catches up
};

// One datagram from the server.  hold: the reader is behind, so an
// acknowledgement that would let the server go on is held back.
void receive(transfer &t, const uint8_t *packet, size_t size, bool hold, event *ev);

// The reader took data out: the held acknowledgement, if any, is due.
void pulled(transfer &t, event *ev);

// A wait passed without data: the last acknowledgement again (a lost ACK or
// block would otherwise stall a server that waits for the client).
void idle(transfer &t, event *ev);

} // namespace lumo::tftp

#endif
