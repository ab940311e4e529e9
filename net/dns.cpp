// The DNS resolver of the net plug-in: the server list, lookups that ask
// every server at once over UDP and retransmit with backoff, and the cache
// of answers kept for their time to live.
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/net.h>
#include <lumo/netbuff.h>
#include <lumo/safemath.h>
#include <lumo/time.h>

#include "dns_message.h"
#include "net_stack.h"

namespace dns = lumo::dns;
using address = lumo_net_network_level_address;

namespace {

constexpr uint16_t dns_port = 53;
// Each server is asked again after 1 and 3 s, and the lookup gives up 7 s
// after it began: a forwarding server needs seconds for a name it has not
// cached (RFC 1123 §6.1.3.3).
constexpr int sends = 3;
constexpr unsigned first_wait_ms = 1000;
constexpr lumo_size_t max_servers = 178956970;
constexpr unsigned cache_slots = 1021;
constexpr unsigned type_bit_a = 1;
constexpr unsigned type_bit_aaaa = 2;

struct cache_slot {
  char *name;
  lumo_size_t count;
  address *addresses;
  uint64_t expiry_ms;
};

cache_slot cache[cache_slots];
lumo_net_dns_server *server_list;
lumo_size_t server_count;
lumo_size_t server_capacity;
uint16_t query_id;

struct lookup;

// One server's socket in a lookup, with the query types sent to it and
// those it has answered without an address.
struct asked {
  lookup *owner;
  lumo_net_udp_socket_t sock;
  const lumo_net_dns_server *server;
  unsigned sent;
  unsigned refused;
};

struct lookup {
  dns::name qname;
  const char *cache_key;
  bool use_cache;
  uint16_t id;
  bool no_record;
  int stop;
  asked *servers;
  lumo_size_t server_count;
  lumo_size_t count;
  address *addresses;
};

void slot_clear(cache_slot *s) {
  lumo_free(s->name);
  lumo_free(s->addresses);
  *s = cache_slot{};
}

// Every byte taken as a signed character, weights 423^i mod 1021; the sum
// is brought into 0..1020 whatever the sign of the bytes.  Reduced after
// every 1024 bytes, the sum stays within 1024 * 128 * 1020 of zero.
unsigned cache_index(const char *name) {
  int32_t h = 0;
  int32_t m = 1;
  lumo_size_t i = 0;
  for (const char *p = name; *p; p++) {
    h += int32_t(static_cast<signed char>(*p)) * m;
    m = m * 423 % int32_t(cache_slots);
    if (++i % 1024 == 0)
      h %= int32_t(cache_slots);
  }
  h %= int32_t(cache_slots);
  return unsigned(h < 0 ? h + int32_t(cache_slots) : h);
}

address *copy_addresses(const address *from, lumo_size_t count) {
  auto *to = static_cast<address *>(lumo_malloc(count * sizeof(address)));
  if (to)
    lumo_memmove(to, from, count * sizeof(address));
  return to;
}

void cache_store(const char *name, const address *addresses, lumo_size_t count,
                 uint32_t ttl) {
  cache_slot *s = &cache[cache_index(name)];
  slot_clear(s);
  s->name = lumo_strdup(name);
  s->addresses = copy_addresses(addresses, count);
  if (!s->name || !s->addresses) {
    slot_clear(s);
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  s->count = count;
  s->expiry_ms = lumo_get_time_ms() + uint64_t(ttl) * 1000;
}

bool all_refused(const lookup *l) {
  for (lumo_size_t i = 0; i < l->server_count; i++)
    if (l->servers[i].sock &&
        (l->servers[i].refused & l->servers[i].sent) != l->servers[i].sent)
      return false;
  return true;
}

lumo_err_t on_reply(lumo_net_udp_socket_t, lumo_netbuff *nb, void *data) {
  lumo::netbuff_owner owned(nb);
  auto *a = static_cast<asked *>(data);
  lookup *l = a->owner;
  if (l->count)
    return LUMO_ERR_NONE;
  dns::reply r;
  switch (dns::read_reply(nb->data, lumo_netbuff_len(nb), l->id, l->qname, &r)) {
  case dns::reply_status::ignored:
    return LUMO_ERR_NONE;
  case dns::reply_status::no_memory:
    lumo_errno = LUMO_ERR_NONE;
    return LUMO_ERR_NONE;
  case dns::reply_status::negative:
    l->no_record = true;
    a->refused |= r.qtype == dns::type_a      ? type_bit_a
                  : r.qtype == dns::type_aaaa ? type_bit_aaaa
                                              : type_bit_a | type_bit_aaaa;
    // Nothing more to wait for once every query has been refused.
    if (all_refused(l))
      l->stop = 1;
    return LUMO_ERR_NONE;
  case dns::reply_status::addresses:
    break;
  }
  l->addresses = r.addresses;
  l->count = r.count;
  l->stop = 1;
  if (r.ttl != 0 && l->use_cache) {
    lumo_dprintf("dns", "caching for %d seconds\n", int(r.ttl));
    cache_store(l->cache_key, r.addresses, r.count, r.ttl);
  }
  return LUMO_ERR_NONE;
}

struct query_pair {
  lumo::netbuff_owner a;
  lumo::netbuff_owner aaaa;
};

lumo_netbuff *make_query(const lookup &l, uint16_t type) {
  const lumo_size_t size = dns::query_size(l.qname);
  lumo::netbuff_owner nb(lumo_netbuff_alloc(LUMO_NET_UDP_HEADROOM + size));
  if (!nb || lumo_netbuff_reserve(nb.get(), LUMO_NET_UDP_HEADROOM) != LUMO_ERR_NONE ||
      lumo_netbuff_put(nb.get(), size) != LUMO_ERR_NONE)
    return nullptr;
  dns::write_query(nb->data, l.id, l.qname, type);
  return nb.release();
}

// Sends one query; a failure is remembered in *err and cleared.
void send_query(asked *a, lumo_netbuff *nb, uint16_t type, const char *name,
                lumo_err_t *err) {
  lumo_dprintf("dns", "QTYPE: %u QNAME: %s\n", unsigned(type), name);
  a->sent |= type == dns::type_a ? type_bit_a : type_bit_aaaa;
  lumo_err_t e = lumo_net_send_udp_packet(a->sock, nb);
  if (e != LUMO_ERR_NONE) {
    *err = e;
    lumo_errno = LUMO_ERR_NONE;
  }
}

void send_to(asked *a, query_pair &q, const char *name, lumo_err_t *err) {
  switch (a->server->option) {
  case LUMO_NET_DNS_OPTION_IPV4:
    send_query(a, q.a.get(), dns::type_a, name, err);
    break;
  case LUMO_NET_DNS_OPTION_IPV6:
    send_query(a, q.aaaa.get(), dns::type_aaaa, name, err);
    break;
  case LUMO_NET_DNS_OPTION_PREFER_IPV6:
    send_query(a, q.aaaa.get(), dns::type_aaaa, name, err);
    if (!a->owner->count)
      send_query(a, q.a.get(), dns::type_a, name, err);
    break;
  default:
    send_query(a, q.a.get(), dns::type_a, name, err);
    if (!a->owner->count)
      send_query(a, q.aaaa.get(), dns::type_aaaa, name, err);
    break;
  }
}

void close_all(asked *servers, lumo_size_t count) {
  for (lumo_size_t i = 0; i < count; i++)
    lumo_net_udp_close(servers[i].sock);
}

// Asks every server that can be reached, again after each wait, until an
// answer ends the lookup; the last error of an open or a send, if any.
lumo_err_t ask(lookup *l, asked *asks, const lumo_net_dns_server *servers,
               lumo_size_t count, query_pair &q, const char *name) {
  l->servers = asks;
  l->server_count = count;
  auto closing = lumo::scope_guard([&] { close_all(asks, count); });
  lumo_err_t err = LUMO_ERR_NONE;
  lumo_size_t opened = 0;
  for (lumo_size_t i = 0; i < count; i++) {
    asks[i].owner = l;
    asks[i].server = &servers[i];
    asks[i].sock = lumo_net_udp_open(servers[i].address, dns_port, on_reply, &asks[i]);
    if (!asks[i].sock) {
      // A server that cannot be reached is left out; the others are asked.
      err = lumo_errno;
      lumo_errno = LUMO_ERR_NONE;
      continue;
    }
    opened++;
  }
  unsigned wait_ms = first_wait_ms;
  for (int round = 0; opened && round < sends && !l->stop; round++, wait_ms *= 2) {
    for (lumo_size_t i = 0; i < count && !l->stop; i++)
      if (asks[i].sock)
        send_to(&asks[i], q, name, &err);
    if (!l->stop)
      lumo_net_poll_cards(wait_ms, &l->stop);
  }
  return err;
}

} // namespace

namespace lumo::net {

bool dns_servers_configured(void) { return server_count != 0; }

const lumo_net_dns_server *dns_servers(lumo_size_t *count) {
  *count = server_count;
  return server_list;
}

void dns_fini(void) {
  dns_commands_unregister();
  for (cache_slot &s : cache)
    slot_clear(&s);
  lumo_free(server_list);
  server_list = nullptr;
  server_count = 0;
  server_capacity = 0;
}

} // namespace lumo::net

lumo_err_t lumo_net_dns_lookup(const char *name,
                               const struct lumo_net_dns_server *servers,
                               lumo_size_t count_of_servers, lumo_size_t *count,
                               struct lumo_net_network_level_address **addresses,
                               int use_cache) {
  lookup l{};
  l.id = query_id++;
  if (!servers) {
    servers = server_list;
    count_of_servers = server_count;
  }
  if (!count_of_servers)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "no DNS servers configured");
  *count = 0;
  *addresses = nullptr;
  if (use_cache) {
    cache_slot *s = &cache[cache_index(name)];
    if (s->name && lumo_strcmp(s->name, name) == 0 && s->expiry_ms > lumo_get_time_ms()) {
      lumo_dprintf("dns", "retrieved from cache\n");
      *addresses = copy_addresses(s->addresses, s->count);
      if (!*addresses)
        return lumo_errno;
      *count = s->count;
      return LUMO_ERR_NONE;
    }
  }
  switch (dns::encode_name(name, &l.qname)) {
  case dns::encode_status::ok:
    break;
  case dns::encode_status::label_too_long:
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "domain name component is too long");
  case dns::encode_status::bad_name:
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "invalid domain name `%s'", name);
  }
  l.cache_key = name;
  l.use_cache = use_cache != 0;
  query_pair q{lumo::netbuff_owner(make_query(l, dns::type_a)),
               lumo::netbuff_owner(make_query(l, dns::type_aaaa))};
  if (!q.a || !q.aaaa)
    return lumo_errno;
  lumo::heap_ptr<asked> asks(
      static_cast<asked *>(lumo_zalloc(count_of_servers * sizeof(asked))));
  if (!asks)
    return lumo_errno;
  const lumo_err_t send_error = ask(&l, asks.get(), servers, count_of_servers, q, name);

  if (l.count) {
    *addresses = l.addresses;
    *count = l.count;
    return LUMO_ERR_NONE;
  }
  if (l.no_record)
    return lumo_error(LUMO_ERR_NET_NO_DOMAIN, "no DNS record found");
  if (send_error != LUMO_ERR_NONE)
    return lumo_error(send_error, "could not ask the DNS servers");
  return lumo_error(LUMO_ERR_TIMEOUT, "no DNS reply received");
}

lumo_err_t lumo_net_add_dns_server(const struct lumo_net_dns_server *server) {
  if (server_count == server_capacity) {
    lumo_size_t capacity = server_capacity ? server_capacity * 2 : 8;
    lumo_size_t bytes = 0;
    if (capacity > max_servers ||
        lumo::mul_overflow(capacity, sizeof(lumo_net_dns_server), &bytes))
      return lumo_error(LUMO_ERR_OUT_OF_RANGE, "too many DNS servers");
    auto *grown = static_cast<lumo_net_dns_server *>(lumo_realloc(server_list, bytes));
    if (!grown)
      return lumo_errno;
    server_list = grown;
    server_capacity = capacity;
  }
  server_list[server_count++] = *server;
  return LUMO_ERR_NONE;
}

void lumo_net_remove_dns_server(const struct lumo_net_dns_server *server) {
  for (lumo_size_t i = 0; i < server_count; i++)
    if (lumo_net_addr_cmp(&server_list[i].address, &server->address) == 0) {
      server_list[i] = server_list[--server_count];
      return;
    }
}
