// BOOTP/DHCP message bytes: options, reply fields, the client's messages.
#include <lumo/misc.h>
#include <lumo/reader.h>
#include <lumo/writer.h>

#include "dhcp_message.h"

namespace lumo::dhcp {

namespace {

constexpr uint8_t magic[4] = {0x63, 0x82, 0x53, 0x63};
constexpr uint8_t request_list[] = {1, 3, 6, 15, 12, 17, 18};

// Scans the area of length bytes at base for code; *overload receives
// option 52 when given (the main area only, RFC 2132 9.3).
bool scan_area(const uint8_t *base, size_t length, uint8_t code, option *out,
               uint8_t *overload) {
  reader area(base, length);
  while (area.remaining()) {
    const uint8_t c = area.get_u8();
    if (c == opt_pad)
      continue;
    if (c == opt_end || !area.remaining())
      return false;
    const uint8_t size = area.get_u8();
    const size_t at = area.position();
    reader data = area.sub(size);
    if (!area.ok())
      return false;
    lumo_dprintf("net", "DHCP option %u (0x%02x) found with length %u.\n", c, c, size);
    if (c == opt_overload && overload && size == 1)
      *overload = data.get_u8();
    if (c == code) {
      out->data = base + at;
      out->length = size;
      return true;
    }
  }
  return false;
}

// Text of a fixed field: up to its first 0 byte.
size_t field_text_length(const uint8_t *field, size_t size) {
  size_t n = 0;
  while (n < size && field[n])
    n++;
  return n;
}

} // namespace

bool has_options(const uint8_t *msg, size_t size) {
  return msg && size >= options_offset && lumo_memcmp(msg + cookie_offset, magic, 4) == 0;
}

bool find_option(const uint8_t *msg, size_t size, uint8_t code, option *out) {
  if (!has_options(msg, size))
    return false;
  uint8_t overload = 0;
  if (scan_area(msg + options_offset, size - options_offset, code, out, &overload))
    return true;
  if ((overload & 1) && scan_area(msg + file_offset, file_size, code, out, nullptr))
    return true;
  return (overload & 2) && scan_area(msg + sname_offset, sname_size, code, out, nullptr);
}

bool parse_reply(const uint8_t *msg, size_t size, reply *out) {
  if (!has_options(msg, size))
    return false;
  reader r(msg, size);
  if (r.get_u8() != op_reply)
    return false;
  r.skip(1);
  const uint8_t hlen = r.get_u8();
  out->hlen = hlen < 6 ? hlen : 6;
  r.skip(1);
  out->xid = r.get_u32be();
  r.skip(8);
  r.bytes(out->yiaddr, 4);
  r.bytes(out->siaddr, 4);
  r.skip(4);
  r.bytes(out->chaddr, 6);
  if (!r.ok())
    return false;

  option o;
  out->message_type = find_option(msg, size, opt_message_type, &o) && o.length == 1
                          ? o.data[0]
                          : uint8_t(type_bootp);
  lumo_memset(out->server_id, 0, 4);
  if (find_option(msg, size, opt_server_id, &o) && o.length == 4)
    lumo_memmove(out->server_id, o.data, 4);

  uint8_t overload = 0;
  if (find_option(msg, size, opt_overload, &o) && o.length == 1)
    overload = o.data[0];

  out->server_name = nullptr;
  out->server_name_length = 0;
  if (find_option(msg, size, opt_tftp_server, &o) && o.length) {
    out->server_name = reinterpret_cast<const char *>(o.data);
    out->server_name_length = field_text_length(o.data, o.length);
  } else if (!(overload & 2)) {
    out->server_name = reinterpret_cast<const char *>(msg + sname_offset);
    out->server_name_length = field_text_length(msg + sname_offset, sname_size);
  }

  out->boot_file = nullptr;
  out->boot_file_length = 0;
  if (find_option(msg, size, opt_boot_file, &o) && o.length) {
    out->boot_file = reinterpret_cast<const char *>(o.data);
    out->boot_file_length = field_text_length(o.data, o.length);
  } else if (!(overload & 1)) {
    out->boot_file = reinterpret_cast<const char *>(msg + file_offset);
    out->boot_file_length = field_text_length(msg + file_offset, file_size);
  }
  return true;
}

int mask_size(const uint8_t mask[4]) {
  int bits = 0;
  for (int i = 0; i < 32 && (mask[i / 8] & (0x80 >> (i % 8))); i++)
    bits++;
  return bits;
}

void format_uuid(const uint8_t uuid[16], char out[37]) {
  static const char digits[] = "0123456789abcdef";
  size_t at = 0;
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out[at++] = '-';
    out[at++] = digits[uuid[i] >> 4];
    out[at++] = digits[uuid[i] & 15];
  }
  out[at] = 0;
}

bool build_request(uint8_t *out, size_t room, const request_params &params) {
  if (room < request_size)
    return false;
  lumo_memset(out, 0, request_size);
  writer w(out, request_size);
  w.put_u8(op_request);
  w.put_u8(1);
  w.put_u8(6);
  w.put_u8(0);
  w.put_u32be(params.xid);
  w.put_u16be(params.secs);
  w.at(28).bytes(params.chaddr, 6);
  w.at(cookie_offset).bytes(magic, 4);

  static constexpr uint8_t zero[4] = {};
  const bool discover = lumo_memcmp(params.server_id, zero, 4) == 0;
  w.put_u8(opt_message_type);
  w.put_u8(1);
  w.put_u8(discover ? type_discover : type_request);
  if (!discover) {
    w.put_u8(opt_server_id);
    w.put_u8(4);
    w.bytes(params.server_id, 4);
    w.put_u8(opt_requested_ip);
    w.put_u8(4);
    w.bytes(params.offered, 4);
    w.put_u8(opt_request_list);
    w.put_u8(sizeof request_list);
    w.bytes(request_list, sizeof request_list);
  }
  w.put_u8(opt_end);
  return w.ok();
}

} // namespace lumo::dhcp
