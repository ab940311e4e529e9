// The network device and file system of the net plug-in, and the search
// for a per-machine configuration file beside the plain one.
#ifndef LUMO_NETFS_H
#define LUMO_NETFS_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

struct lumo_net;

// The file system of every network device, which its fs field names.
extern LUMO_EXPORT struct lumo_fs lumo_netfs;

// Appends a packet buffer to the device's queue for the reader; takes it,
// also on failure.
LUMO_EXPORT lumo_err_t lumo_net_put_packet(struct lumo_net *net, struct lumo_netbuff *nb);

// buffer holds a configuration file's path in size bytes; replaces it by
// the first per-machine name (client UUID, hardware address, IPv4 address
// digit by digit, IPv6 address, per interface) that opens, and leaves the
// path alone when none does or the server stops answering.
LUMO_EXPORT lumo_err_t lumo_net_search_config_file(char *buffer, lumo_size_t size);

LUMO_END_DECLS

#endif
