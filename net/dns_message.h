// DNS messages as bytes (RFC 1035): names in wire form, the query the
// resolver sends and the reading of a server's reply, with its compression
// pointers and CNAME chain.
#ifndef LUMO_NET_DNS_MESSAGE_H
#define LUMO_NET_DNS_MESSAGE_H 1

#include <lumo/net.h>
#include <lumo/reader.h>

#include <stddef.h>
#include <stdint.h>

namespace lumo::dns {

constexpr size_t header_size = 12;
// A name's wire form, every length byte and the final zero included.
constexpr size_t max_name = 255;
constexpr size_t max_label = 63;
constexpr uint16_t type_a = 1;
constexpr uint16_t type_cname = 5;
constexpr uint16_t type_aaaa = 28;
constexpr uint16_t class_in = 1;

// Labels, each its length byte and its bytes, then the zero length.
struct name {
  uint8_t bytes[max_name];
  size_t size;
};

enum class encode_status { ok, label_too_long, bad_name };
// "host.example" or "host.example." into wire form; empty labels and
// names over 255 octets are refused.
encode_status encode_name(const char *text, name *out);
// "host.example" into buf (at least 256 bytes).
void name_text(const name &n, char *buf);
// ASCII letters compare without case (RFC 4343).
bool same_name(const name &a, const name &b);
// Reads the name at r's position within msg, following compression
// pointers; r steps past the name where it stands.  False for a name that
// leaves the message, a pointer that does not point backwards, a reserved
// label type or a name over 255 octets.
bool read_name(const uint8_t *msg, size_t size, reader &r, name *out);

inline size_t query_size(const name &n) { return header_size + n.size + 4; }
// A recursive query for one type; out holds query_size(n) bytes.
void write_query(uint8_t *out, uint16_t id, const name &n, uint16_t type);

enum class reply_status {
  ignored,   // not an answer to this query
  negative,  // an error, no address, or a broken CNAME chain
  addresses, // out->addresses holds out->count addresses
  no_memory,
};

struct reply {
  uint16_t qtype; // the question's type; 0 when the reply has none
  lumo_net_network_level_address *addresses; // lumo_free
  size_t count;
  uint32_t ttl; // the smallest of the records followed, in seconds
};

// Reads a reply to the query for qname with identifier id.
reply_status read_reply(const uint8_t *msg, size_t size, uint16_t id, const name &qname,
                        reply *out);

} // namespace lumo::dns

#endif
