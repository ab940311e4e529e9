// DNS messages as bytes (RFC 1035 §4): the query and the reply's header,
// question and answer sections.
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/writer.h>

#include "dns_message.h"

namespace lumo::dns {

namespace {

constexpr uint16_t flag_response = 0x8000;
constexpr uint16_t flag_recursion_desired = 0x0100;
constexpr unsigned opcode_shift = 11;
constexpr uint16_t opcode_mask = 0xf;
constexpr uint16_t rcode_mask = 0xf;
constexpr uint8_t pointer_bits = 0xc0;
// The smallest record that gives an address: a root owner name, the ten
// fixed bytes and four bytes of IPv4 address.
constexpr size_t min_address_record = 1 + 10 + 4;

struct record {
  name owner;
  uint16_t type;
  uint16_t klass;
  uint32_t ttl;
  size_t data_at; // offset of the data in the message
  uint16_t data_length;
};

// False when the record cannot be read: the position of the next one is
// then unknown.
bool read_record(const uint8_t *msg, size_t size, reader &r, record *rec) {
  if (!read_name(msg, size, r, &rec->owner))
    return false;
  rec->type = r.get_u16be();
  rec->klass = r.get_u16be();
  rec->ttl = r.get_u32be();
  rec->data_length = r.get_u16be();
  rec->data_at = r.position();
  r.skip(rec->data_length);
  // A time to live with the top bit set counts as 0 (RFC 2181 §8).
  if (rec->ttl & 0x80000000u)
    rec->ttl = 0;
  return r.ok();
}

// The CNAME target in a record's data, which must hold the whole name
// (its pointers may lead elsewhere in the message).
bool read_target(const uint8_t *msg, size_t size, const record &rec, name *out) {
  reader r(msg, size);
  r.skip(rec.data_at);
  return read_name(msg, size, r, out) && r.position() <= rec.data_at + rec.data_length;
}

void add_address(reply *out, size_t capacity, const uint8_t *msg, const record &rec) {
  if (out->count >= capacity)
    return;
  lumo_net_network_level_address &a = out->addresses[out->count++];
  lumo_memset(&a, 0, sizeof a);
  if (rec.type == type_a) {
    a.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV4;
    lumo_memmove(&a.ipv4, msg + rec.data_at, 4);
  } else {
    a.type = LUMO_NET_NETWORK_LEVEL_PROTOCOL_IPV6;
    lumo_memmove(a.ipv6, msg + rec.data_at, 16);
  }
  if (rec.ttl < out->ttl)
    out->ttl = rec.ttl;
}

// One pass over the answers for the name current: its addresses go to
// out, its first CNAME target to *target.
void walk_answers(const uint8_t *msg, size_t size, size_t at, unsigned count,
                  const name &current, reply *out, size_t capacity, bool *has_target,
                  name *target, uint32_t *target_ttl, bool *bad_target) {
  reader r(msg, size);
  r.skip(at);
  for (unsigned i = 0; i < count; i++) {
    record rec;
    if (!read_record(msg, size, r, &rec))
      return;
    if (rec.klass != class_in || !same_name(rec.owner, current))
      continue;
    if (rec.type == type_a && rec.data_length == 4)
      add_address(out, capacity, msg, rec);
    else if (rec.type == type_aaaa && rec.data_length == 16)
      add_address(out, capacity, msg, rec);
    else if (rec.type == type_cname && !*has_target) {
      *has_target = true;
      *target_ttl = rec.ttl;
      *bad_target = !read_target(msg, size, rec, target);
    }
  }
}

} // namespace

encode_status encode_name(const char *text, name *out) {
  size_t n = 0;
  const char *p = text;
  while (*p) {
    const char *end = p;
    while (*end && *end != '.')
      end++;
    const size_t len = size_t(end - p);
    if (len > max_label)
      return encode_status::label_too_long;
    // One trailing dot names the root; any other empty label is an error.
    if (len == 0 || n + 1 + len + 1 > max_name)
      return encode_status::bad_name;
    out->bytes[n++] = uint8_t(len);
    lumo_memmove(out->bytes + n, p, len);
    n += len;
    p = *end ? end + 1 : end;
  }
  if (n == 0)
    return encode_status::bad_name;
  out->bytes[n++] = 0;
  out->size = n;
  return encode_status::ok;
}

void name_text(const name &n, char *buf) {
  size_t o = 0;
  for (size_t i = 0; i < n.size && n.bytes[i];) {
    const size_t len = n.bytes[i++];
    if (o)
      buf[o++] = '.';
    lumo_memmove(buf + o, n.bytes + i, len);
    o += len;
    i += len;
  }
  buf[o] = '\0';
}

bool same_name(const name &a, const name &b) {
  if (a.size != b.size)
    return false;
  // Length bytes are below 'A', so comparing every byte lowered is exact.
  for (size_t i = 0; i < a.size; i++)
    if (ascii_lower(a.bytes[i]) != ascii_lower(b.bytes[i]))
      return false;
  return true;
}

bool read_name(const uint8_t *msg, size_t size, reader &r, name *out) {
  reader at = r;
  bool jumped = false;
  size_t n = 0;
  for (;;) {
    const size_t here = at.position();
    const uint8_t len = at.get_u8();
    if (!at.ok())
      return false;
    if ((len & pointer_bits) == pointer_bits) {
      const size_t target = size_t(len & ~pointer_bits) << 8 | at.get_u8();
      if (!at.ok() || target >= here)
        return false;
      if (!jumped)
        r = at;
      jumped = true;
      at = reader(msg, size);
      at.skip(target);
      continue;
    }
    if (len & pointer_bits)
      return false;
    if (n + 1 + len > max_name)
      return false;
    out->bytes[n++] = len;
    if (len == 0)
      break;
    if (!at.bytes(out->bytes + n, len))
      return false;
    n += len;
  }
  out->size = n;
  if (!jumped)
    r = at;
  return true;
}

void write_query(uint8_t *out, uint16_t id, const name &n, uint16_t type) {
  writer w(out, query_size(n));
  w.put_u16be(id);
  w.put_u16be(flag_recursion_desired);
  w.put_u16be(1);
  w.put_u16be(0);
  w.put_u16be(0);
  w.put_u16be(0);
  w.bytes(n.bytes, n.size);
  w.put_u16be(type);
  w.put_u16be(class_in);
}

reply_status read_reply(const uint8_t *msg, size_t size, uint16_t id, const name &qname,
                        reply *out) {
  out->qtype = 0;
  out->addresses = nullptr;
  out->count = 0;
  out->ttl = UINT32_MAX;
  reader r(msg, size);
  const uint16_t got_id = r.get_u16be();
  const uint16_t flags = r.get_u16be();
  const uint16_t questions = r.get_u16be();
  const uint16_t answers = r.get_u16be();
  r.skip(4);
  if (!r.ok() || got_id != id || !(flags & flag_response) ||
      (flags >> opcode_shift & opcode_mask) != 0)
    return reply_status::ignored;
  // The first question must be ours; every question must lie inside.
  for (unsigned i = 0; i < questions; i++) {
    name q;
    if (!read_name(msg, size, r, &q))
      return reply_status::ignored;
    const uint16_t qtype = r.get_u16be();
    r.skip(2);
    if (!r.ok() || (i == 0 && !same_name(q, qname)))
      return reply_status::ignored;
    if (i == 0)
      out->qtype = qtype;
  }
  if (flags & rcode_mask)
    return reply_status::negative;
  if (questions == 0)
    return reply_status::ignored;

  const size_t answers_at = r.position();
  size_t capacity = r.remaining() / min_address_record;
  if (answers < capacity)
    capacity = answers;
  if (capacity == 0)
    return reply_status::negative;
  out->addresses = static_cast<lumo_net_network_level_address *>(
      lumo_malloc(capacity * sizeof(lumo_net_network_level_address)));
  if (!out->addresses)
    return reply_status::no_memory;

  // A chain longer than the answers repeats a name; the name seen at the
  // 1st, 2nd, 4th, 8th ... step finds such a loop early.
  name current = qname;
  name remembered = qname;
  unsigned steps = 0;
  unsigned next_remember = 1;
  uint32_t chain_ttl = UINT32_MAX;
  for (;;) {
    bool has_target = false;
    bool bad_target = false;
    name target;
    uint32_t target_ttl = 0;
    walk_answers(msg, size, answers_at, answers, current, out, capacity, &has_target,
                 &target, &target_ttl, &bad_target);
    if (out->count)
      break;
    if (!has_target || bad_target || same_name(target, remembered) || ++steps > answers)
      break;
    char text[max_name + 1];
    name_text(target, text);
    lumo_dprintf("dns", "CNAME %s\n", text);
    if (target_ttl < chain_ttl)
      chain_ttl = target_ttl;
    if (steps == next_remember) {
      remembered = target;
      next_remember *= 2;
    }
    current = target;
  }
  if (!out->count) {
    lumo_free(out->addresses);
    out->addresses = nullptr;
    return reply_status::negative;
  }
  if (chain_ttl < out->ttl)
    out->ttl = chain_ttl;
  return reply_status::addresses;
}

} // namespace lumo::dns
