// Simple Network interfaces over a tap device or over frame queues, the
// firmware's protocol children of each, and PXE Base Code on the IPv4
// child as a network boot leaves it.
#include "internal.h"

#include <lumo/efi/net.h>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

const efi_guid_t snp_guid = EFI_SIMPLE_NETWORK_GUID;
const efi_guid_t pxe_guid = EFI_PXE_BASE_CODE_GUID;
const efi_guid_t device_path_guid = EFI_DEVICE_PATH_GUID;

// An Ethernet header: two 6-byte addresses and a 2-byte type. It comes on top of max_packet_size,
// so a limit of 1500 allows frames of 1514 bytes.
constexpr uint32_t media_header = 14;

// One Simple Network interface; the protocol is the first member, so that
// the `self' pointer leads here.
struct nic {
  efi_simple_network snp;
  efi_simple_network_mode mode;
  size_t index;
  efi_handle_t handle;
  std::vector<uint8_t> device_path;
  // The tap device, owned by this object; -1 means the card works on the queues alone.
  int fd = -1;
  std::deque<std::vector<uint8_t>> incoming;
  std::vector<std::vector<uint8_t>> sent;
  std::deque<std::pair<void *, uint32_t>> in_flight; // buffer, GetStatus calls left
  // The count each transmitted buffer starts with in in_flight; UINT32_MAX means it is never given
  // back.
  uint32_t recycle_after = 0;
  int exclusive_opens = 0;
  // Closing the descriptor here is what lets clearing the deque detach the taps. A copy of a nic
  // would close the same descriptor twice, so elements are built in place.
  ~nic() {
    if (fd >= 0)
      close(fd);
  }
};

// Storage behind one IP child. It is also used for children without PXE, which need just the
// device path.
struct pxe_child {
  efi_pxe_base_code pxe;
  efi_pxe_base_code_mode mode;
  std::vector<uint8_t> device_path;
};

// Deques, because adding an element leaves the others where they are, and the installed interfaces
// and paths point into them. All three pointers are null until reset_network runs, so the
// accessors below need it first.
std::deque<nic> *nics;
std::deque<pxe_child> *pxe_children;
std::vector<std::pair<efi_handle_t, bool>> *connects;
// The firmware's own services, saved by install_network_services so that the wrappers below can
// forward to them.
decltype(efi_boot_services::open_protocol) firmware_open_protocol;
decltype(efi_boot_services::close_protocol) firmware_close_protocol;

nic *nic_of(efi_simple_network *self) { return reinterpret_cast<nic *>(self); }

// Attaches to a tap, entering the named network namespace just for that. Any failure to enter or
// attach ends the process, so the result is a valid descriptor that the caller must close.
int open_tap(const std::string &name, const std::string &netns) {
  int home = -1;
  if (!netns.empty()) {
    // The current namespace is opened before leaving it, since this descriptor is the way back.
    home = open("/proc/self/ns/net", O_RDONLY);
    int ns = open(("/var/run/netns/" + netns).c_str(), O_RDONLY);
    if (home < 0 || ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
      std::fprintf(stderr, "fake firmware: cannot enter network namespace %s\n",
                   netns.c_str());
      std::abort();
    }
    close(ns);
  }
  // Non-blocking, so that peek returns at once when no frame is waiting.
  int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK);
  ifreq req = {};
  // IFF_TAP gives whole Ethernet frames and IFF_NO_PI drops the 4-byte prefix, so reads and writes
  // carry the bare frame.
  req.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::snprintf(req.ifr_name, sizeof(req.ifr_name), "%s", name.c_str());
  if (fd < 0 || ioctl(fd, TUNSETIFF, &req) != 0) {
    std::fprintf(stderr, "fake firmware: cannot attach to tap %s\n", name.c_str());
    std::abort();
  }
  if (home >= 0) {
    // The tap stays attached through fd after the thread returns to its first namespace.
    setns(home, CLONE_NEWNET);
    close(home);
  }
  return fd;
}

// A frame from the tap device or the queue, without taking it.
const std::vector<uint8_t> *peek(nic &n) {
  // The device is read only when the queue is empty, so pushed frames are delivered first and at
  // most one device frame is held.
  if (n.incoming.empty() && n.fd >= 0) {
    std::vector<uint8_t> frame(65536);
    ssize_t got = read(n.fd, frame.data(), frame.size());
    // No frame waiting and a read error both count as nothing received.
    if (got > 0) {
      frame.resize(size_t(got));
      n.incoming.push_back(std::move(frame));
    }
  }
  return n.incoming.empty() ? nullptr : &n.incoming.front();
}

// The state moves from stopped to started here and to initialized in snp_initialize. Filters,
// status, transmit and receive all require the initialized state.
efi_status_t EFIAPI snp_start(efi_simple_network *self) {
  efi_simple_network_mode *m = self->mode;
  if (m->state != EFI_SIMPLE_NETWORK_STOPPED)
    return EFI_ALREADY_STARTED;
  m->state = EFI_SIMPLE_NETWORK_STARTED;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI snp_stop(efi_simple_network *self) {
  efi_simple_network_mode *m = self->mode;
  if (m->state == EFI_SIMPLE_NETWORK_STOPPED)
    return EFI_NOT_STARTED;
  m->state = EFI_SIMPLE_NETWORK_STOPPED;
  return EFI_SUCCESS;
}

// The buffer sizes are ignored, and a card that is already initialized succeeds again.
efi_status_t EFIAPI snp_initialize(efi_simple_network *self, efi_uintn_t, efi_uintn_t) {
  efi_simple_network_mode *m = self->mode;
  if (m->state == EFI_SIMPLE_NETWORK_STOPPED)
    return EFI_NOT_STARTED;
  m->state = EFI_SIMPLE_NETWORK_INITIALIZED;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI snp_shutdown(efi_simple_network *self) {
  efi_simple_network_mode *m = self->mode;
  // A stopped card gives EFI_NOT_STARTED, while one that is started but not initialized gives
  // EFI_DEVICE_ERROR.
  if (m->state != EFI_SIMPLE_NETWORK_INITIALIZED)
    return m->state == EFI_SIMPLE_NETWORK_STOPPED ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  m->state = EFI_SIMPLE_NETWORK_STARTED;
  m->receive_filter_setting = 0;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI snp_receive_filters(efi_simple_network *self, uint32_t enable,
                                        uint32_t disable, efi_boolean_t reset_mcast,
                                        efi_uintn_t mcast_count, efi_mac_address *mcast) {
  efi_simple_network_mode *m = self->mode;
  if (m->state != EFI_SIMPLE_NETWORK_INITIALIZED)
    return EFI_NOT_STARTED;
  // All checks come before the first change, so a refused call leaves the filters and the
  // multicast list as they were.
  if ((enable | disable) & ~m->receive_filter_mask)
    return EFI_INVALID_PARAMETER;
  if (mcast_count > m->max_mcast_filter_count || (mcast_count && !mcast))
    return EFI_INVALID_PARAMETER;
  if (reset_mcast)
    m->mcast_filter_count = 0;
  // A new list replaces the old one. With no addresses and no reset, the old list stays.
  if (mcast_count) {
    m->mcast_filter_count = uint32_t(mcast_count);
    std::memcpy(m->mcast_filter, mcast, mcast_count * sizeof(efi_mac_address));
  }
  // Disable wins over enable: setting 1 with enable 6 and disable 2 gives 7 & ~2 = 5.
  m->receive_filter_setting = (m->receive_filter_setting | enable) & ~disable;
  return EFI_SUCCESS;
}

efi_status_t EFIAPI snp_get_status(efi_simple_network *self, uint32_t *int_status,
                                   void **txbuf) {
  nic &n = *nic_of(self);
  if (self->mode->state != EFI_SIMPLE_NETWORK_INITIALIZED)
    return EFI_NOT_STARTED;
  if (int_status)
    *int_status = 0;
  // The countdown moves only when the caller asks for a buffer; a call with a null txbuf leaves it
  // alone.
  if (txbuf) {
    *txbuf = nullptr;
    // Only the oldest buffer is looked at, so buffers come back in the order they were sent. With
    // a count of 2, two calls give null and the third returns the buffer. A count of UINT32_MAX
    // stays put and holds back those behind it.
    if (!n.in_flight.empty()) {
      auto &front = n.in_flight.front();
      if (front.second == 0) {
        *txbuf = front.first;
        n.in_flight.pop_front();
      } else if (front.second != UINT32_MAX) {
        front.second--;
      }
    }
  }
  return EFI_SUCCESS;
}

efi_status_t EFIAPI snp_transmit(efi_simple_network *self, efi_uintn_t header_size,
                                 efi_uintn_t buffer_size, void *buffer, efi_mac_address *,
                                 efi_mac_address *, uint16_t *) {
  nic &n = *nic_of(self);
  if (self->mode->state != EFI_SIMPLE_NETWORK_INITIALIZED)
    return EFI_NOT_STARTED;
  // The caller must have built the media header in the buffer already; filling it in from the
  // address arguments is not supported.
  if (header_size != 0)
    return EFI_UNSUPPORTED;
  if (buffer_size < media_header ||
      buffer_size > self->mode->max_packet_size + media_header)
    return EFI_BUFFER_TOO_SMALL;
  // A buffer belongs to the card until snp_get_status gives it back, so sending it again before
  // then is refused.
  for (const auto &flying : n.in_flight)
    if (flying.first == buffer)
      return EFI_INVALID_PARAMETER;
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  // The copy keeps the recorded frame intact when the caller later reuses its buffer.
  std::vector<uint8_t> frame(bytes, bytes + buffer_size);
  if (n.fd >= 0) {
    // A failed or short write returns before the buffer is put in flight, so the caller still owns
    // it.
    if (write(n.fd, frame.data(), frame.size()) != ssize_t(frame.size()))
      return EFI_DEVICE_ERROR;
  } else {
    n.sent.push_back(std::move(frame));
  }
  n.in_flight.emplace_back(buffer, n.recycle_after);
  return EFI_SUCCESS;
}

efi_status_t EFIAPI snp_receive(efi_simple_network *self, efi_uintn_t *header_size,
                                efi_uintn_t *buffer_size, void *buffer, efi_mac_address *,
                                efi_mac_address *, uint16_t *) {
  nic &n = *nic_of(self);
  if (self->mode->state != EFI_SIMPLE_NETWORK_INITIALIZED)
    return EFI_NOT_STARTED;
  const std::vector<uint8_t> *frame = peek(n);
  if (!frame)
    return EFI_NOT_READY;
  // The frame stays queued, so the caller can try again with a buffer of the reported size.
  if (*buffer_size < frame->size()) {
    *buffer_size = frame->size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, frame->data(), frame->size());
  *buffer_size = frame->size();
  if (header_size)
    *header_size = media_header;
  // The frame is removed last because the pointer from peek refers to the front of the queue.
  n.incoming.pop_front();
  return EFI_SUCCESS;
}

// Matches the card's own handle, not those of its children, so openings through a child are not
// counted.
nic *nic_on(efi_handle_t handle) {
  for (nic &n : *nics)
    if (n.handle == handle)
      return &n;
  return nullptr;
}

efi_status_t EFIAPI open_protocol(efi_handle_t handle, efi_guid_t *protocol,
                                  void **interface, efi_handle_t agent,
                                  efi_handle_t controller, uint32_t attributes) {
  efi_status_t st =
      firmware_open_protocol(handle, protocol, interface, agent, controller, attributes);
  // Counted only after the firmware has accepted the opening, so a refused one leaves no trace.
  if (st == EFI_SUCCESS && protocol && fake::same_guid(*protocol, snp_guid) &&
      (attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE))
    if (nic *n = nic_on(handle))
      n->exclusive_opens++;
  return st;
}

// An agent's openings of a protocol all end with one close.
efi_status_t EFIAPI close_protocol(efi_handle_t handle, efi_guid_t *protocol,
                                   efi_handle_t agent, efi_handle_t controller) {
  efi_status_t st = firmware_close_protocol(handle, protocol, agent, controller);
  if (st == EFI_SUCCESS && protocol && fake::same_guid(*protocol, snp_guid))
    if (nic *n = nic_on(handle))
      n->exclusive_opens = 0;
  return st;
}

efi_status_t EFIAPI connect_controller(efi_handle_t handle, efi_handle_t *,
                                       efi_device_path_t *, efi_boolean_t recursive) {
  if (fake::boot_services_gone("ConnectController"))
    return EFI_UNSUPPORTED;
  // The request is recorded and nothing is connected: reset_network has already created the
  // children.
  connects->emplace_back(handle, recursive != 0);
  return EFI_SUCCESS;
}

// Sets up a card in its final place, because snp.mode is pointed at the mode beside it. Services
// not assigned here stay null.
void fill(nic &n, const lumo_host_network_card &c) {
  n.snp = {};
  n.mode = {};
  n.snp.revision = 0x00010000;
  n.snp.start = snp_start;
  n.snp.stop = snp_stop;
  n.snp.initialize = snp_initialize;
  n.snp.shutdown = snp_shutdown;
  n.snp.receive_filters = snp_receive_filters;
  n.snp.get_status = snp_get_status;
  n.snp.transmit = snp_transmit;
  n.snp.receive = snp_receive;
  n.snp.mode = &n.mode;
  // The state comes from the configuration, so a card can begin already started or initialized.
  n.mode.state = c.state;
  n.mode.hw_address_size = 6;
  n.mode.media_header_size = media_header;
  n.mode.max_packet_size = c.max_packet_size;
  n.mode.receive_filter_mask = c.receive_filter_mask;
  n.mode.max_mcast_filter_count = EFI_SIMPLE_NETWORK_MAX_MCAST_FILTER_CNT;
  std::memcpy(n.mode.current_address.addr, c.mac, 6);
  std::memcpy(n.mode.permanent_address.addr, c.mac, 6);
  std::memset(n.mode.broadcast_address.addr, 0xff, 6);
  n.mode.if_type = 1;
  n.mode.media_present_supported = 1;
  n.mode.media_present = 1;
  n.recycle_after = c.recycle_after;
}

// The path of a child: the card's path (which ends in its MAC node) and
// an IP node.
std::vector<uint8_t> child_path(const lumo_host_network_card &c, bool ipv6) {
  // Just the part of the node after its common header, left all zero.
  std::vector<uint8_t> ip(ipv6 ? sizeof(efi_ipv6_device_path) - sizeof(efi_device_path_t)
                               : sizeof(efi_ipv4_device_path) - sizeof(efi_device_path_t),
                          0);
  std::vector<uint8_t> path = lumo_host_path_nodes(c.device_path);
  lumo_host_node i = lumo_host_node_of(
      EFI_MESSAGING_DEVICE_PATH_TYPE,
      ipv6 ? EFI_MESSAGING_IPV6_SUBTYPE : EFI_MESSAGING_IPV4_SUBTYPE, ip);
  path.insert(path.end(), i.begin(), i.end());
  std::vector<uint8_t> end = lumo_host_device_path({});
  path.insert(path.end(), end.begin(), end.end());
  return path;
}

// A longer packet is cut to the size of the field. A shorter one leaves the rest alone, which is
// zero because the mode was cleared before.
void copy_packet(uint8_t *to, const std::vector<uint8_t> &from) {
  if (!from.empty())
    std::memcpy(to, from.data(),
                std::min(from.size(), size_t(EFI_PXE_BASE_CODE_PACKET_SIZE)));
}

} // namespace

namespace fake {

void reset_network(state &s) {
  if (!nics) {
    nics = new std::deque<nic>;
    pxe_children = new std::deque<pxe_child>;
    connects = new std::vector<std::pair<efi_handle_t, bool>>;
  }
  // Old cards go before new ones are opened: their destructors close the taps, which could
  // otherwise still be busy when the same name is attached again.
  nics->clear();
  pxe_children->clear();
  connects->clear();
  for (size_t i = 0; i < s.config.network_cards.size(); i++) {
    const lumo_host_network_card &c = s.config.network_cards[i];
    nic &n = nics->emplace_back();
    fill(n, c);
    n.index = i;
    n.device_path = c.device_path;
    n.handle = new_handle(s);
    install(n.handle, device_path_guid, n.device_path.data());
    install(n.handle, snp_guid, &n.snp);
    if (!c.tap.empty())
      n.fd = open_tap(c.tap, c.netns);
    for (bool ipv6 : {false, true}) {
      // With protocol_children both children are made; with pxe alone, just the IPv4 one.
      if (!c.protocol_children && !(c.pxe && !ipv6))
        continue;
      pxe_child &p = pxe_children->emplace_back();
      p.pxe = {};
      p.mode = {};
      p.device_path = child_path(c, ipv6);
      efi_handle_t child = new_handle(s);
      install(child, device_path_guid, p.device_path.data());
      // The child carries the card's own interface, so calls through either handle share one state
      // and one set of queues.
      if (c.protocol_children)
        install(child, snp_guid, &n.snp);
      if (c.pxe && !ipv6) {
        p.pxe.mode = &p.mode;
        p.mode.started = 1;
        p.mode.using_ipv6 = c.pxe_ipv6;
        // This flag is configured apart from the packet bytes, whereas the proxy flag below
        // follows from whether there are any.
        p.mode.dhcp_ack_received = c.pxe_ack_received;
        copy_packet(p.mode.dhcp_ack, c.dhcp_ack);
        p.mode.proxy_offer_received = !c.proxy_offer.empty();
        copy_packet(p.mode.proxy_offer, c.proxy_offer);
        install(child, pxe_guid, &p.pxe);
        // Makes the image appear to have been loaded from this child. Only a card with pxe set
        // gets here.
        if (s.config.image_network == int(i))
          lumo_host_loaded_image()->device_handle = child;
      }
    }
  }
}

// Must run after the table has its own open and close services, and once per table: a second run
// would save the wrappers as the firmware's services, and they would call themselves without end.
void install_network_services(efi_boot_services *bs) {
  firmware_open_protocol = bs->open_protocol;
  firmware_close_protocol = bs->close_protocol;
  bs->open_protocol = open_protocol;
  bs->close_protocol = close_protocol;
  bs->connect_controller = connect_controller;
}

} // namespace fake

efi_handle_t lumo_host_network_handle(size_t card) { return nics->at(card).handle; }

// On a tap card, a pushed frame is received before the next one from the device. An index out of
// range throws, as in the other accessors.
void lumo_host_network_push_frame(size_t card, const std::vector<uint8_t> &frame) {
  nics->at(card).incoming.push_back(frame);
}

// Filled for queue cards; what a tap card sends goes to the device and is not kept here.
const std::vector<std::vector<uint8_t>> &lumo_host_network_sent(size_t card) {
  return nics->at(card).sent;
}

uint32_t lumo_host_network_state(size_t card) { return nics->at(card).mode.state; }

uint32_t lumo_host_network_filters(size_t card) {
  return nics->at(card).mode.receive_filter_setting;
}

std::vector<std::vector<uint8_t>> lumo_host_network_multicast(size_t card) {
  const efi_simple_network_mode &m = nics->at(card).mode;
  std::vector<std::vector<uint8_t>> list;
  for (uint32_t i = 0; i < m.mcast_filter_count; i++)
    list.emplace_back(m.mcast_filter[i].addr, m.mcast_filter[i].addr + 6);
  return list;
}

bool lumo_host_network_exclusive(size_t card) {
  return nics->at(card).exclusive_opens > 0;
}

const std::vector<std::pair<efi_handle_t, bool>> &lumo_host_connects() {
  return *connects;
}
