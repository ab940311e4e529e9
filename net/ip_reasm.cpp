// Reassembly of IPv4 fragments (RFC 791, RFC 815): fragments wait in a
// heap ordered by offset and are joined once the last one has told the
// datagram's length.
#include <lumo/err.h>
#include <lumo/list.h>
#include <lumo/minheap.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/time.h>

#include "net_stack.h"

namespace {

constexpr uint64_t record_lifetime_ms = 90000;
// The largest payload an IPv4 datagram can carry.
constexpr lumo_size_t max_payload = 65535 - LUMO_NET_IPV4_HEADER_SIZE;
// Bounds on what fragments may hold at once, so that a flood of fragments
// cannot take the heap: records, and bytes queued or being assembled.
constexpr int max_records = 16;
constexpr lumo_size_t max_bytes = 512 * 1024;

struct reassembly {
  reassembly *next;
  reassembly **prev;
  uint32_t source;
  uint32_t dest;
  uint16_t id;
  uint8_t proto;
  uint64_t last_time;
  lumo_minheap *queue;
  lumo_netbuff *asm_buffer;
  lumo_size_t total_len;
  lumo_size_t cur_ptr;
  lumo_size_t bytes; // held by queued fragments and the assembly buffer
};

reassembly *records;
int record_count;
lumo_size_t held_bytes;

struct fragment_header {
  lumo_size_t hlen;
  lumo_size_t start; // payload offset in bytes
  bool more;
};

fragment_header fragment_of(const lumo::net::ipv4_header &h) {
  return {h.hlen, (h.frag & 0x1fffu) * 8u, (h.frag & 0x2000) != 0};
}

fragment_header header_of(const lumo_netbuff *nb) {
  return fragment_of(lumo::net::read_ipv4_header(nb->data, lumo_netbuff_len(nb)));
}

// The smallest offset on top.
int by_offset(const void *a, const void *b) {
  lumo_size_t oa = header_of(*static_cast<lumo_netbuff *const *>(a)).start;
  lumo_size_t ob = header_of(*static_cast<lumo_netbuff *const *>(b)).start;
  return oa < ob ? 1 : oa > ob ? -1 : 0;
}

lumo_size_t storage_of(const lumo_netbuff *nb) { return lumo_size_t(nb->end - nb->head); }

void discard(reassembly *rec) {
  while (auto *top = static_cast<lumo_netbuff **>(lumo_minheap_top(rec->queue))) {
    lumo_netbuff_free(*top);
    lumo_minheap_pop(rec->queue);
  }
  lumo_minheap_destroy(rec->queue);
  lumo_netbuff_free(rec->asm_buffer);
  held_bytes -= rec->bytes;
  record_count--;
  lumo_list_remove_item(rec);
  lumo_free(rec);
}

void sweep(uint64_t now) {
  reassembly *next = nullptr;
  for (reassembly *rec = records; rec; rec = next) {
    next = rec->next;
    if (now > record_lifetime_ms && rec->last_time < now - record_lifetime_ms)
      discard(rec);
  }
}

// Makes room by dropping the records that have waited longest.
bool make_room(lumo_size_t bytes, reassembly *keep) {
  while (record_count > 0 && held_bytes + bytes > max_bytes) {
    reassembly *oldest = nullptr;
    for (reassembly *rec = records; rec; rec = rec->next)
      if (rec != keep && (!oldest || rec->last_time < oldest->last_time))
        oldest = rec;
    if (!oldest)
      return false;
    discard(oldest);
  }
  return held_bytes + bytes <= max_bytes;
}

reassembly *find_or_create(uint32_t src, uint32_t dst, uint16_t id, uint8_t proto) {
  for (reassembly *rec = records; rec; rec = rec->next)
    if (rec->source == src && rec->dest == dst && rec->id == id && rec->proto == proto)
      return rec;
  if (record_count >= max_records) {
    reassembly *oldest = records;
    for (reassembly *rec = records; rec; rec = rec->next)
      if (rec->last_time < oldest->last_time)
        oldest = rec;
    discard(oldest);
  }
  auto *rec = static_cast<reassembly *>(lumo_zalloc(sizeof(reassembly)));
  if (!rec)
    return nullptr;
  rec->queue = lumo_minheap_new(sizeof(lumo_netbuff *), by_offset);
  if (!rec->queue) {
    lumo_free(rec);
    return nullptr;
  }
  rec->source = src;
  rec->dest = dst;
  rec->id = id;
  rec->proto = proto;
  lumo_list_push_item(&records, rec);
  record_count++;
  return rec;
}

// Joins the queued fragments that start within what is already joined;
// a fragment beyond a gap stays queued for the one that fills it.
// Returns the complete datagram, or null.
lumo_netbuff *join(reassembly *rec) {
  while (auto *top = static_cast<lumo_netbuff **>(lumo_minheap_top(rec->queue))) {
    lumo_netbuff *frag = *top;
    fragment_header h = header_of(frag);
    if (h.start > rec->cur_ptr)
      return nullptr;
    lumo_minheap_pop(rec->queue);
    lumo_size_t len = lumo_netbuff_len(frag) - h.hlen;
    if (h.start < rec->total_len) {
      lumo_size_t n = rec->total_len - h.start < len ? rec->total_len - h.start : len;
      lumo_memmove(rec->asm_buffer->data + h.start, frag->data + h.hlen, n);
    }
    if (h.start + len > rec->cur_ptr)
      rec->cur_ptr = h.start + len;
    lumo_netbuff_free(frag);
    if (rec->cur_ptr >= rec->total_len) {
      lumo_netbuff *done = rec->asm_buffer;
      rec->asm_buffer = nullptr;
      return done;
    }
  }
  return nullptr;
}

} // namespace

namespace lumo::net {

lumo_err_t reassemble(lumo_netbuff *nb, lumo_net_card *card,
                      const lumo_net_link_level_address *ll_dst,
                      const lumo_net_link_level_address *ll_src, uint16_t tag) {
  netbuff_owner owned(nb);
  const ipv4_header ip = read_ipv4_header(nb->data, lumo_netbuff_len(nb));
  fragment_header h = fragment_of(ip);
  lumo_size_t len = lumo_netbuff_len(nb) - h.hlen;
  // Only datagrams for us; the fragments must fit in a datagram, and all
  // but the last carry a multiple of 8 bytes.
  if (!ipv4_is_ours(card, ip.dst) || h.start + len > max_payload || (h.more && len % 8) ||
      (h.more && len == 0))
    return LUMO_ERR_NONE;
  uint64_t now = lumo_get_time_ms();
  sweep(now);
  reassembly *rec = find_or_create(ip.src, ip.dst, ip.id, ip.proto);
  if (!rec)
    return lumo_errno;
  rec->last_time = now;
  if (!h.more) {
    lumo_size_t total = h.start + len;
    if (rec->asm_buffer || rec->total_len) {
      // A repeated last fragment; one that disagrees spoils the datagram.
      if (total != rec->total_len)
        discard(rec);
      return LUMO_ERR_NONE;
    }
    if (total == 0 || !make_room(storage_of(nb) + total + LUMO_NETBUFF_ALIGN, rec)) {
      discard(rec);
      return LUMO_ERR_NONE;
    }
    rec->asm_buffer = lumo_netbuff_alloc(total);
    if (!rec->asm_buffer) {
      discard(rec);
      return lumo_errno;
    }
    lumo_netbuff_put(rec->asm_buffer, total);
    rec->total_len = total;
    rec->bytes += storage_of(rec->asm_buffer);
    held_bytes += storage_of(rec->asm_buffer);
  } else if (rec->total_len && h.start + len > rec->total_len) {
    discard(rec);
    return LUMO_ERR_NONE;
  }
  if (!make_room(storage_of(nb), rec))
    return LUMO_ERR_NONE;
  lumo_netbuff *frag = owned.get();
  lumo_err_t err = lumo_minheap_push(rec->queue, &frag);
  if (err != LUMO_ERR_NONE)
    return err;
  owned.release();
  rec->bytes += storage_of(nb);
  held_bytes += storage_of(nb);
  if (!rec->asm_buffer)
    return LUMO_ERR_NONE;
  lumo_netbuff *done = join(rec);
  if (!done)
    return LUMO_ERR_NONE;
  discard(rec);
  lumo_net_network_level_address s = ipv4(ip.src);
  lumo_net_network_level_address d = ipv4(ip.dst);
  return dispatch_ip(done, card, ip.proto, &s, &d, ll_dst, ll_src, tag);
}

void reassembly_flush(void) {
  while (records)
    discard(records);
}

} // namespace lumo::net
