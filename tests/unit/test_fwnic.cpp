// fwnic against the fake firmware's Simple Network: which handles become
// cards, whole frames out and in, the transmit wait, the exclusive opening
// given back, and the PXE acknowledgement of a network boot.
#include <gtest/gtest.h>

#include <lumo/efi/efi.h>
#include <lumo/efi/net.h>
#include <lumo/err.h>
#include <lumo/fwnic.h>
#include <lumo/loader.h>
#include <lumo/net.h>
#include <lumo/time.h>

#include <cstring>
#include <string>

#include "support/firmware.h"
#include "support/net_stack.h"

// Drives the fwnic card driver against a fake firmware's Simple Network interfaces. A test adjusts
// config.network_cards, then calls start(), which boots the fake and initialises the net module
// before fwnic; the cards then appear in lumo_net_cards. Tests send, receive, open and close
// through those cards and compare the result with what the fake recorded, such as sent frames,
// filters, interface state and reconnects. Time comes from a shared counter that moves on each
// reading, so waits need no real delay. The boot configuration tests replace a global hook to
// catch the packet that would configure the network.
LUMO_EXTERN_C void lumo_mod_init_fwnic(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fwnic(void);

namespace {

using namespace netframe;

// The time the tested code sees, in milliseconds; start() sets it back to zero.
uint64_t clock_ms;
// Each reading moves the time on by one, so a loop that polls the clock reaches its deadline after
// a bounded number of readings: a 4000 ms wait ends after about 4000 calls.
uint64_t tick() { return clock_ms++; }

class Fwnic : public FirmwareTest {
protected:
  void SetUp() override {
    lumo_host_network_card card;
    std::memcpy(card.mac, our_mac, 6);
    card.device_path =
        lumo_host_device_path({lumo_host_pci_root_node(), lumo_host_pci_node(3, 0),
                               lumo_host_mac_node(our_mac)});
    // The default card goes in before the base class SetUp; tests change it in place or add
    // another before they call start().
    config.network_cards = {card};
    FirmwareTest::SetUp();
  }
  // Also runs when a failed ASSERT leaves a test early, so the modules and the fake clock do not
  // stay installed for the next test.
  void TearDown() override { stop(); }

  // The fake clock is installed first, so that the boot and both modules already run on it. stop()
  // takes the modules down in the reverse order.
  void start() {
    clock_ms = 0;
    lumo_install_get_time_ms(tick);
    Boot();
    lumo_mod_init_net(nullptr);
    lumo_mod_init_fwnic(nullptr);
    started_ = true;
  }
  void stop() {
    // Lets stop() be called twice: several tests call it themselves to look at the state
    // afterwards, and TearDown() then calls it again.
    if (!started_)
      return;
    lumo_mod_fini_fwnic();
    lumo_mod_fini_net();
    lumo_install_get_time_ms(nullptr);
    started_ = false;
  }

  static lumo_net_network_level_interface *configure(lumo_net_card *card) {
    lumo_net_network_level_address a{};
    EXPECT_EQ(lumo_net_resolve_address("192.0.2.10", &a), LUMO_ERR_NONE);
    lumo_net_network_level_interface *inf =
        lumo_net_add_addr("a", card, &a, &card->default_address, 0);
    EXPECT_EQ(lumo_net_add_ipv4_local(inf, 24), LUMO_ERR_NONE);
    return inf;
  }

  EnvScope env_;
  bool started_ = false;
};

TEST_F(Fwnic, OneCardPerInterfaceNotPerProtocolChild) {
  config.network_cards[0].protocol_children = true;
  start();
  ASSERT_NE(lumo_net_cards, nullptr);
  // The list must end after one card; a card made for a child handle would show up here.
  EXPECT_EQ(lumo_net_cards->next, nullptr);
  lumo_net_card *card = lumo_net_cards;
  EXPECT_STREQ(card->name, "fwnic0");
  EXPECT_EQ(card->mtu, 1500u);
  EXPECT_EQ(bytes(card->default_address.mac, card->default_address.mac + 6),
            mac(our_mac));
  EXPECT_EQ(lumo_fwnic_get_device_handle(card), lumo_host_network_handle(0));
  // The interface is already initialised once the module is loaded, before any poll has opened the
  // card.
  EXPECT_EQ(lumo_host_network_state(0), uint32_t(EFI_SIMPLE_NETWORK_INITIALIZED));
  stop();
  // The plug-in's end gives the interface back as it was found.
  EXPECT_EQ(lumo_host_network_state(0), uint32_t(EFI_SIMPLE_NETWORK_STOPPED));
}

TEST_F(Fwnic, FullSizeFramesGoOutWhole) {
  start();
  lumo_net_card *card = lumo_net_cards;
  lumo_net_network_level_interface *inf = configure(card);
  lumo_net_network_level_address peer{};
  lumo_net_resolve_address("192.0.2.1", &peer);
  lumo_net_link_level_address ll{};
  std::memcpy(ll.mac, peer_mac, 6);
  // With the peer's hardware address entered by hand no ARP exchange is needed, so the count of
  // sent frames below holds nothing but the UDP traffic.
  lumo_net_link_layer_add_address(card, &peer, &ll, 1);

  // 1472 bytes of UDP payload make a 1514-byte frame, the largest there is.
  lumo_net_udp_socket_t sock = lumo_net_udp_open(peer, 7, nullptr, nullptr);
  ASSERT_NE(sock, nullptr);
  lumo_netbuff *nb = lumo_netbuff_alloc(2048);
  // Leaves space in front of the payload, where the lower layers put their headers.
  lumo_netbuff_reserve(nb, LUMO_NET_UDP_HEADROOM);
  // 1472 bytes of payload, 8 of UDP, 20 of IPv4 and 14 of Ethernet header add up to 1514.
  lumo_netbuff_put(nb, 1472);
  std::memset(nb->data, 0x5a, 1472);
  ASSERT_EQ(lumo_net_send_udp_packet(sock, nb), LUMO_ERR_NONE);
  ASSERT_EQ(lumo_host_network_sent(0).size(), 1u);
  EXPECT_EQ(lumo_host_network_sent(0)[0].size(), 1514u);
  EXPECT_EQ(lumo_host_network_sent(0)[0].back(), 0x5a);
  // One byte more is fragmented by IP; a frame too large for the card is
  // refused by the driver, never cut.
  lumo_netbuff_put(nb, 1);
  ASSERT_EQ(lumo_net_send_udp_packet(sock, nb), LUMO_ERR_NONE);
  // One frame from the first send and two fragments from the second.
  EXPECT_EQ(lumo_host_network_sent(0).size(), 3u);
  lumo_netbuff_clear(nb);
  // The buffer now stands for a raw frame passed straight to the driver, so no IP layer can split
  // it. 1515 is one more than the 1500-byte MTU plus the 14-byte Ethernet header.
  lumo_netbuff_put(nb, 1515);
  EXPECT_EQ(card->driver->send(card, nb), LUMO_ERR_NET_PACKET_TOO_BIG);
  // Clears the error left by the refused send, so that it cannot be taken for the failure of a
  // later call.
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_host_network_sent(0).size(), 3u);
  lumo_netbuff_free(nb);
  lumo_net_udp_close(sock);
  (void)inf;
}

TEST_F(Fwnic, AFrameLargerThanTheBufferArrivesOnTheSecondAttempt) {
  start();
  lumo_net_card *card = lumo_net_cards;
  // 1536 + 256 is 1792, too small for the 4000-byte frame pushed next, so the first attempt has to
  // fail for lack of room.
  ASSERT_EQ(card->rcvbufsize, 1536u + 256u);
  bytes big(4000, 0x11);
  lumo_host_network_push_frame(0, big);
  lumo_host_network_push_frame(0, bytes(60, 0x22));
  lumo_netbuff *nb = card->driver->recv(card);
  ASSERT_NE(nb, nullptr);
  EXPECT_EQ(bytes(nb->data, nb->tail), big);
  // The data starts two bytes past a 4-byte boundary. The 14-byte Ethernet header then ends at 2 +
  // 14 = 16, which puts the IP header on a multiple of four.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(nb->data) % 4, 2u);
  // The size has grown from 1792 to 8064, so another frame of 4000 bytes would fit at once.
  EXPECT_EQ(card->rcvbufsize, 2 * 4032u);
  lumo_netbuff_free(nb);
  // The short frame was queued behind the long one; getting it now shows that the second attempt
  // neither dropped nor skipped a frame.
  nb = card->driver->recv(card);
  ASSERT_NE(nb, nullptr);
  EXPECT_EQ(lumo_netbuff_len(nb), 60u);
  lumo_netbuff_free(nb);
  EXPECT_EQ(card->driver->recv(card), nullptr);
  // A size past any frame is not believed.
  lumo_host_network_push_frame(0, bytes(70000, 0x33));
  EXPECT_EQ(card->driver->recv(card), nullptr);
  // Still 8064: the claimed 70000 bytes did not make the driver enlarge its buffer.
  EXPECT_EQ(card->rcvbufsize, 2 * 4032u);
}

// A buffer handed out again while in flight would make the fake
// firmware refuse the frame.
TEST_F(Fwnic, FramesGoOutWhileEarlierOnesAreInFlight) {
  // Makes buffers come back late, so that several are out at the same time, as the txbusy check at
  // the end confirms.
  config.network_cards[0].recycle_after = 5;
  start();
  lumo_net_card *card = lumo_net_cards;
  lumo_netbuff *nb = lumo_netbuff_alloc(64);
  lumo_netbuff_put(nb, 60);
  for (uint8_t i = 0; i < 40; i++) {
    // Numbers the frame in its first byte, so that a lost, repeated or reordered frame shows up in
    // the comparison after the loop.
    nb->data[0] = i;
    ASSERT_EQ(card->driver->send(card, nb), LUMO_ERR_NONE) << int(i);
  }
  ASSERT_EQ(lumo_host_network_sent(0).size(), 40u);
  for (uint8_t i = 0; i < 40; i++)
    EXPECT_EQ(lumo_host_network_sent(0)[i][0], i);
  EXPECT_GT(card->txbusy, 1);
  lumo_netbuff_free(nb);
}

TEST_F(Fwnic, ASendWaitsForAFreeBufferAndThenGivesUp) {
  // No buffer comes back during this test, so each successful send uses one up for good.
  config.network_cards[0].recycle_after = UINT32_MAX;
  start();
  lumo_net_card *card = lumo_net_cards;
  lumo_netbuff *nb = lumo_netbuff_alloc(64);
  lumo_netbuff_put(nb, 60);
  size_t slots = 0;
  uint64_t before = clock_ms;
  // Runs until the first refusal, which makes slots the number of buffers the driver could fill.
  // The test measures this number and asks only for at least two.
  while (card->driver->send(card, nb) == LUMO_ERR_NONE)
    slots++;
  EXPECT_EQ(lumo_errno, LUMO_ERR_TIMEOUT);
  EXPECT_STREQ(lumo_errmsg, "couldn't send network packet");
  lumo_errno = LUMO_ERR_NONE;
  // The counter moves by one per reading, so this difference means the driver kept watching the
  // clock for four simulated seconds or more.
  EXPECT_GE(clock_ms - before, 4000u);
  EXPECT_GE(slots, 2u);
  // The refused send is not counted as in flight, and the next check shows it did not reach the
  // firmware either.
  EXPECT_EQ(card->txbusy, int(slots));
  EXPECT_EQ(lumo_host_network_sent(0).size(), slots);
  lumo_netbuff_free(nb);
}

TEST_F(Fwnic, ClosingGivesTheInterfaceBackToTheFirmwaresDrivers) {
  start();
  lumo_net_card *card = lumo_net_cards;
  configure(card);
  // Polling is what opens the card, and opening is what takes the interface exclusively and sets
  // its filters.
  lumo_net_poll_cards(5, nullptr);
  EXPECT_EQ(card->opened, 1);
  EXPECT_TRUE(lumo_host_network_exclusive(0));
  EXPECT_EQ(lumo_host_network_filters(0),
            uint32_t(EFI_SIMPLE_NETWORK_RECEIVE_UNICAST |
                     EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST |
                     EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST));
  // Nothing has been reconnected so far, so the one entry found after closing must come from the
  // close.
  EXPECT_TRUE(lumo_host_connects().empty());
  // What the loader does before it starts an image.
  card->driver->close(card);
  // The driver's close was called directly, so the test resets this flag itself; with it at zero
  // the poll below opens the card again.
  card->opened = 0;
  EXPECT_FALSE(lumo_host_network_exclusive(0));
  EXPECT_EQ(lumo_host_network_state(0), uint32_t(EFI_SIMPLE_NETWORK_STOPPED));
  ASSERT_EQ(lumo_host_connects().size(), 1u);
  EXPECT_EQ(lumo_host_connects()[0].first, lumo_host_network_handle(0));
  EXPECT_TRUE(lumo_host_connects()[0].second);
  // And the card opens again for a later use.
  lumo_net_poll_cards(5, nullptr);
  EXPECT_EQ(card->opened, 1);
  EXPECT_EQ(lumo_host_network_state(0), uint32_t(EFI_SIMPLE_NETWORK_INITIALIZED));
}

TEST_F(Fwnic, ReceiveFiltersFollowWhatTheInterfaceOffers) {
  // mask is what the interface offers, set the filters expected to be enabled, and groups the
  // number of multicast addresses expected in its list.
  struct row {
    uint32_t mask;
    uint32_t set;
    size_t groups;
  };
  const uint32_t uni = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST;
  const uint32_t bcast = EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
  // Each row offers less than the one before. 0x1f has every filter, so promiscuous multicast is
  // chosen; 0x0f lacks that bit (0x10), so the groups are listed one by one; 0x0d lacks plain
  // multicast (0x02) too, which leaves full promiscuous mode; 0x05 has only unicast and broadcast.
  for (const row &r :
       {row{0x1f, uni | bcast | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST, 0},
        {0x0f, uni | bcast | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 2},
        {0x0d, uni | bcast | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS, 0},
        {0x05, uni | bcast, 0}}) {
    // The mask must be set before start() boots the fake, so each row has its own start and stop.
    config.network_cards[0].receive_filter_mask = r.mask;
    start();
    configure(lumo_net_cards);
    lumo_net_poll_cards(2, nullptr);
    EXPECT_EQ(lumo_host_network_filters(0), r.set) << r.mask;
    ASSERT_EQ(lumo_host_network_multicast(0).size(), r.groups) << r.mask;
    // All nodes, and the solicited-node group of the addresses made from
    // the card's hardware address.
    if (r.groups) {
      const uint8_t *m = config.network_cards[0].mac;
      // An IPv6 group maps to 33:33 followed by its last four bytes, so ff02::1 gives
      // 33:33:00:00:00:01.
      EXPECT_EQ(lumo_host_network_multicast(0)[0], (bytes{0x33, 0x33, 0, 0, 0, 1}));
      EXPECT_EQ(lumo_host_network_multicast(0)[1],
                (bytes{0x33, 0x33, 0xff, m[3], m[4], m[5]}));
    }
    stop();
  }
}

// Returns at once, so that lumo_loader_boot() comes back and the test can look at what was done
// before the image was entered.
lumo_err_t image_boot() { return LUMO_ERR_NONE; }

TEST_F(Fwnic, BeforeAnImageStartsEveryCardGoesBack) {
  lumo_host_network_card second = config.network_cards[0];
  // Another last byte gives the second card a hardware address of its own, which its device path
  // also carries.
  second.mac[5] = 0x77;
  second.device_path =
      lumo_host_device_path({lumo_host_pci_root_node(), lumo_host_pci_node(4, 0),
                             lumo_host_mac_node(second.mac)});
  config.network_cards.push_back(second);
  start();
  // The newest card is first: fwnic1 is used, fwnic0 only discovered.
  lumo_net_card *used = lumo_net_cards;
  ASSERT_STREQ(used->name, "fwnic1");
  configure(used);
  lumo_net_poll_cards(2, nullptr);
  ASSERT_TRUE(lumo_host_network_exclusive(1));
  lumo_loader_set(image_boot, nullptr, 0);
  ASSERT_EQ(lumo_loader_boot(), LUMO_ERR_NONE);
  lumo_loader_unset();
  // Both interfaces must be stopped, including the one that was initialised at load but not opened
  // by the poll.
  for (size_t i : {0u, 1u})
    EXPECT_EQ(lumo_host_network_state(i), uint32_t(EFI_SIMPLE_NETWORK_STOPPED)) << i;
  EXPECT_FALSE(lumo_host_network_exclusive(1));
  // Only the card that had been opened is reconnected; the other was not taken exclusively, so
  // there is nothing to give back.
  ASSERT_EQ(lumo_host_connects().size(), 1u);
  EXPECT_EQ(lumo_host_connects()[0].first, lumo_host_network_handle(1));
}

// Builds a minimal BOOTP packet. Byte 0 is the operation, 2 for a reply and 1 for a request,
// followed by the Ethernet type and its address length of 6. The client's address lies at 16 and
// its hardware address at 28. At 236 come the four bytes of the DHCP magic cookie, then option 53
// with length 1 and value 5 (an acknowledgement), then the end marker 255.
bytes bootp_reply(uint8_t op = 2) {
  bytes p(EFI_PXE_BASE_CODE_PACKET_SIZE, 0);
  p[0] = op;
  p[1] = 1;
  p[2] = 6;
  const uint8_t yiaddr[] = {192, 0, 2, 10};
  std::memcpy(p.data() + 16, yiaddr, 4);
  std::memcpy(p.data() + 28, our_mac, 6);
  const uint8_t cookie[] = {0x63, 0x82, 0x53, 0x63, 53, 1, 5, 255};
  std::memcpy(p.data() + 236, cookie, sizeof(cookie));
  return p;
}

// Records the latest call of take_ack and how many there were; tests reset it before each use.
struct taken_ack {
  int calls = 0;
  std::string name;
  int is_def = 0;
  bytes packet;
};
taken_ack taken;

// Takes the place of lumo_net_configure_by_dhcp_ack. It copies the packet, so that the test can
// read it after the caller's memory is gone, and returns null because no interface is created.
lumo_net_network_level_interface *take_ack(const char *name, lumo_net_card *, uint32_t,
                                           const void *ack, lumo_size_t size, int is_def,
                                           char **, char **) {
  taken.calls++;
  taken.name = name;
  taken.is_def = is_def;
  taken.packet.assign(static_cast<const uint8_t *>(ack),
                      static_cast<const uint8_t *>(ack) + size);
  return nullptr;
}

TEST_F(Fwnic, ThePxeAcknowledgementIsUsedOnlyWhenItIsAnIpv4Reply) {
  struct row {
    const char *what;
    bool received;
    bool ipv6;
    bytes ack;
    int calls;
  };
  bytes no_cookie = bootp_reply();
  // Spoils the first byte of the cookie and leaves the rest of the packet valid.
  no_cookie[236] = 0;
  // The first row is the accepted one; each later row differs from it in a single condition, so a
  // wrong call points to the check that failed.
  for (const row &r : {row{"an IPv4 acknowledgement", true, false, bootp_reply(), 1},
                       {"none received", false, false, bootp_reply(), 0},
                       {"an IPv6 boot", true, true, bootp_reply(), 0},
                       {"a request", true, false, bootp_reply(1), 0},
                       {"no magic cookie", true, false, no_cookie, 0}}) {
    lumo_host_network_card &c = config.network_cards[0];
    c.pxe = true;
    c.pxe_ack_received = r.received;
    c.pxe_ipv6 = r.ipv6;
    c.dhcp_ack = r.ack;
    config.image_network = 0;
    start();
    auto saved = lumo_net_configure_by_dhcp_ack;
    lumo_net_configure_by_dhcp_ack = take_ack;
    taken = {};
    char *device = nullptr;
    char *path = nullptr;
    ASSERT_NE(lumo_efi_net_config, nullptr);
    lumo_efi_net_config(lumo_host_loaded_image()->device_handle, &device, &path);
    lumo_net_configure_by_dhcp_ack = saved;
    EXPECT_EQ(taken.calls, r.calls) << r.what;
    if (r.calls) {
      EXPECT_EQ(taken.name, "fwnic0");
      EXPECT_EQ(taken.is_def, 1);
      EXPECT_EQ(taken.packet, r.ack);
    }
    stop();
  }
}

TEST_F(Fwnic, AProxyOfferNamesTheBootServerAndFile) {
  lumo_host_network_card &c = config.network_cards[0];
  c.pxe = true;
  c.dhcp_ack = bootp_reply();
  c.proxy_offer = bootp_reply();
  const uint8_t server[] = {192, 0, 2, 1};
  std::memcpy(c.proxy_offer.data() + 20, server, 4);
  // Ten characters and the terminating null.
  std::memcpy(c.proxy_offer.data() + 108, "boot/x.efi", 11);
  config.image_network = 0;
  start();
  auto saved = lumo_net_configure_by_dhcp_ack;
  lumo_net_configure_by_dhcp_ack = take_ack;
  taken = {};
  lumo_efi_net_config(lumo_host_loaded_image()->device_handle, nullptr, nullptr);
  // Put back before the ASSERT below, which could otherwise leave the test with the hook still
  // replaced.
  lumo_net_configure_by_dhcp_ack = saved;
  ASSERT_EQ(taken.calls, 1);
  // The acknowledgement has zeros in this field, so the address can only have come from the proxy
  // offer.
  EXPECT_EQ(bytes(taken.packet.begin() + 20, taken.packet.begin() + 24),
            bytes(server, server + 4));
  EXPECT_STREQ(reinterpret_cast<const char *>(taken.packet.data() + 108), "boot/x.efi");
  EXPECT_EQ(bytes(taken.packet.begin() + 16, taken.packet.begin() + 20),
            ip(192, 0, 2, 10));
}

} // namespace
