// BOOTP/DHCP messages as bytes (RFC 951, RFC 2131, RFC 2132): the option
// search over the three option areas, the fields of a server's reply and
// the client's discover and request.
#ifndef LUMO_NET_DHCP_MESSAGE_H
#define LUMO_NET_DHCP_MESSAGE_H 1

#include <stddef.h>
#include <stdint.h>

namespace lumo::dhcp {

constexpr size_t sname_offset = 44;
constexpr size_t sname_size = 64;
constexpr size_t file_offset = 108;
constexpr size_t file_size = 128;
constexpr size_t cookie_offset = 236;
constexpr size_t options_offset = 240;
// What the client sends: the fixed part and a 64-byte options area.
constexpr size_t request_size = options_offset + 60;

enum : uint8_t {
  op_request = 1,
  op_reply = 2,
  opt_pad = 0,
  opt_subnet_mask = 1,
  opt_routers = 3,
  opt_dns = 6,
  opt_hostname = 12,
  opt_domain = 15,
  opt_root_path = 17,
  opt_extensions_path = 18,
  opt_requested_ip = 50,
  opt_overload = 52,
  opt_message_type = 53,
  opt_server_id = 54,
  opt_request_list = 55,
  opt_client_id = 61,
  opt_tftp_server = 66,
  opt_boot_file = 67,
  opt_client_uuid = 97,
  opt_end = 255,
};

enum : uint8_t {
  type_bootp = 0,
  type_discover = 1,
  type_offer = 2,
  type_request = 3,
  type_ack = 5,
  type_nak = 6,
};

struct option {
  const uint8_t *data;
  uint8_t length;
};

// At least the fixed part and the magic cookie: the options can be read.
bool has_options(const uint8_t *msg, size_t size);

// The first option code in msg: the main area, then the file field when
// the overload value (option 52 of the main area only) has bit 0 set,
// then the sname field when it has bit 1 set, each area scanned once.
// An option whose data would pass the end of its area ends that scan.
bool find_option(const uint8_t *msg, size_t size, uint8_t code, option *out);

// A server's reply, checked before any field is read: BOOTREPLY, the
// whole fixed part, the cookie.
struct reply {
  uint32_t xid; // as on the wire, big-endian value
  uint8_t yiaddr[4];
  uint8_t siaddr[4];
  uint8_t chaddr[6];
  uint8_t hlen;         // min(hardware address length, 6)
  uint8_t message_type; // option 53 of length 1, else type_bootp
  uint8_t server_id[4]; // option 54 of length 4, else zero
  // Option 66, else the sname field when overload bit 1 is clear; the
  // text runs to its length or the field's first 0 byte.  length 0: none.
  const char *server_name;
  size_t server_name_length;
  // Option 67, else the file field when overload bit 0 is clear.
  const char *boot_file;
  size_t boot_file_length;
};

bool parse_reply(const uint8_t *msg, size_t size, reply *out);

// Leading 1 bits of a subnet mask, from the first byte's top bit on.
int mask_size(const uint8_t mask[4]);

// The 16 bytes of a client UUID as 8-4-4-4-12 lower-case hexadecimal
// groups and a NUL.
void format_uuid(const uint8_t uuid[16], char out[37]);

// What the client asks: a discover when server_id is zero, else a request
// for offered from that server.
struct request_params {
  uint32_t xid;
  uint16_t secs;
  uint8_t chaddr[6];
  uint8_t server_id[4];
  uint8_t offered[4];
};

// Writes the request_size bytes of the message into out.
bool build_request(uint8_t *out, size_t room, const request_params &params);

} // namespace lumo::dhcp

#endif
