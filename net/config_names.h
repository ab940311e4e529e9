// The per-machine configuration names tried before the plain one: the
// client UUID, the hardware address, the IPv4 address in hexadecimal
// shortened digit by digit, the IPv6 address.
#ifndef LUMO_NET_CONFIG_NAMES_H
#define LUMO_NET_CONFIG_NAMES_H 1

#include <stddef.h>
#include <stdint.h>

namespace lumo::net {

struct machine_identity {
  const char *uuid;      // the client UUID text, or none
  const uint8_t *mac;    // 6 bytes
  const uint8_t *ipv4;   // 4 bytes, or none
  const char *ipv6_text; // eight groups joined by ':', or none
};

enum class probe { found, missing, stop };

// Puts each name into buffer (size bytes, holding the path, which ends
// at path_length) and asks check about it, in order, until it answers
// found or stop, which is returned (missing when every name was missing).
// Names that do not fit are skipped.  The buffer is left holding the
// found name, else the path alone.
probe try_config_names(char *buffer, size_t size, size_t path_length,
                       const machine_identity &id, probe (*check)(const char *, void *),
                       void *data);

} // namespace lumo::net

#endif
