// The parts of the net plug-in that bring a machine onto the network and
// read its boot files: the DHCP client, the network device and file
// system.  Started and ended with the plug-in.
#ifndef LUMO_NET_NET_BOOT_H
#define LUMO_NET_NET_BOOT_H 1

namespace lumo::net {

void bootp_init();
void bootp_fini();
void netfs_init();
void netfs_fini();

} // namespace lumo::net

#endif
