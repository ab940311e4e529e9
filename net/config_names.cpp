// Names of per-machine configuration files.
#include <lumo/misc.h>

#include "config_names.h"

namespace lumo::net {

namespace {

struct trial {
  char *buffer;
  size_t size;
  size_t path_length;
  probe (*check)(const char *, void *);
  void *data;
};

// The path, '-' and suffix; missing when it does not fit.
probe attempt(const trial &t, const char *suffix, size_t suffix_length) {
  if (t.path_length + 1 + suffix_length + 1 > t.size)
    return probe::missing;
  t.buffer[t.path_length] = '-';
  lumo_memmove(t.buffer + t.path_length + 1, suffix, suffix_length);
  t.buffer[t.path_length + 1 + suffix_length] = 0;
  lumo_dprintf("net", "attempt to fetch config %s\n", t.buffer);
  return t.check(t.buffer, t.data);
}

} // namespace

probe try_config_names(char *buffer, size_t size, size_t path_length,
                       const machine_identity &id, probe (*check)(const char *, void *),
                       void *data) {
  const trial t = {buffer, size, path_length, check, data};
  char text[48];
  probe p = probe::missing;
  // The found name stays; anything else puts the path back.
  auto done = [&](probe result) {
    if (result != probe::found)
      buffer[path_length] = 0;
    return result;
  };

  if (id.uuid && *id.uuid &&
      (p = attempt(t, id.uuid, lumo_strlen(id.uuid))) != probe::missing)
    return done(p);

  lumo_snprintf(text, sizeof text, "01-%02x-%02x-%02x-%02x-%02x-%02x", id.mac[0],
                id.mac[1], id.mac[2], id.mac[3], id.mac[4], id.mac[5]);
  if ((p = attempt(t, text, lumo_strlen(text))) != probe::missing)
    return done(p);

  if (id.ipv4) {
    lumo_snprintf(text, sizeof text, "%02X%02X%02X%02X", id.ipv4[0], id.ipv4[1],
                  id.ipv4[2], id.ipv4[3]);
    for (size_t digits = 8; digits > 0; digits--)
      if ((p = attempt(t, text, digits)) != probe::missing)
        return done(p);
  }

  if (id.ipv6_text) {
    size_t n = 0;
    for (; id.ipv6_text[n] && n < sizeof text - 1; n++)
      text[n] = id.ipv6_text[n] == ':' ? '-' : id.ipv6_text[n];
    if ((p = attempt(t, text, n)) != probe::missing)
      return done(p);
  }
  return done(probe::missing);
}

} // namespace lumo::net
