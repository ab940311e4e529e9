// The firmware's network protocols (UEFI 2.x): Simple Network, and the
// mode record of PXE Base Code that holds the DHCP packets of the boot.
#ifndef LUMO_EFI_NET_H
#define LUMO_EFI_NET_H 1

#include <lumo/efi/api.h>

#include <stddef.h>

#define EFI_SIMPLE_NETWORK_GUID                                                          \
  {                                                                                      \
    0xa19832b9, 0xac25, 0x11d3, { 0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d }       \
  }
#define EFI_PXE_BASE_CODE_GUID                                                           \
  {                                                                                      \
    0x03c4e603, 0xac28, 0x11d3, { 0x9a, 0x2d, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d }       \
  }

enum {
  EFI_SIMPLE_NETWORK_STOPPED = 0,
  EFI_SIMPLE_NETWORK_STARTED = 1,
  EFI_SIMPLE_NETWORK_INITIALIZED = 2,
};

#define EFI_SIMPLE_NETWORK_RECEIVE_UNICAST 0x01
#define EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST 0x02
#define EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST 0x04
#define EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS 0x08
#define EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST 0x10

#define EFI_SIMPLE_NETWORK_MAX_MCAST_FILTER_CNT 16

struct efi_mac_address {
  uint8_t addr[32];
};

union efi_ip_address {
  uint32_t addr[4];
  uint8_t v4[4];
  uint8_t v6[16];
};

struct efi_simple_network_mode {
  uint32_t state;
  uint32_t hw_address_size;
  uint32_t media_header_size;
  uint32_t max_packet_size; // without the media header
  uint32_t nvram_size;
  uint32_t nvram_access_size;
  uint32_t receive_filter_mask;
  uint32_t receive_filter_setting;
  uint32_t max_mcast_filter_count;
  uint32_t mcast_filter_count;
  struct efi_mac_address mcast_filter[EFI_SIMPLE_NETWORK_MAX_MCAST_FILTER_CNT];
  struct efi_mac_address current_address;
  struct efi_mac_address broadcast_address;
  struct efi_mac_address permanent_address;
  uint8_t if_type;
  efi_boolean_t mac_address_changeable;
  efi_boolean_t multiple_tx_supported;
  efi_boolean_t media_present_supported;
  efi_boolean_t media_present;
};

struct efi_simple_network {
  efi_uint64_t revision;
  efi_status_t(EFIAPI *start)(struct efi_simple_network *self);
  efi_status_t(EFIAPI *stop)(struct efi_simple_network *self);
  efi_status_t(EFIAPI *initialize)(struct efi_simple_network *self, efi_uintn_t extra_rx,
                                   efi_uintn_t extra_tx);
  efi_status_t(EFIAPI *reset)(struct efi_simple_network *self, efi_boolean_t extended);
  efi_status_t(EFIAPI *shutdown)(struct efi_simple_network *self);
  efi_status_t(EFIAPI *receive_filters)(struct efi_simple_network *self, uint32_t enable,
                                        uint32_t disable, efi_boolean_t reset_mcast,
                                        efi_uintn_t mcast_count,
                                        struct efi_mac_address *mcast_filter);
  void *station_address;
  void *statistics;
  void *mcast_ip_to_mac;
  void *nvdata;
  efi_status_t(EFIAPI *get_status)(struct efi_simple_network *self, uint32_t *int_status,
                                   void **txbuf);
  efi_status_t(EFIAPI *transmit)(struct efi_simple_network *self, efi_uintn_t header_size,
                                 efi_uintn_t buffer_size, void *buffer,
                                 struct efi_mac_address *src,
                                 struct efi_mac_address *dest, uint16_t *protocol);
  efi_status_t(EFIAPI *receive)(struct efi_simple_network *self, efi_uintn_t *header_size,
                                efi_uintn_t *buffer_size, void *buffer,
                                struct efi_mac_address *src, struct efi_mac_address *dest,
                                uint16_t *protocol);
  efi_event_t wait_for_packet;
  struct efi_simple_network_mode *mode;
};

#define EFI_PXE_BASE_CODE_PACKET_SIZE 1472

// The mode record up to the packets the loader reads.
struct efi_pxe_base_code_mode {
  efi_boolean_t started;
  efi_boolean_t ipv6_available;
  efi_boolean_t ipv6_supported;
  efi_boolean_t using_ipv6;
  efi_boolean_t bis_supported;
  efi_boolean_t bis_detected;
  efi_boolean_t auto_arp;
  efi_boolean_t send_guid;
  efi_boolean_t dhcp_discover_valid;
  efi_boolean_t dhcp_ack_received;
  efi_boolean_t proxy_offer_received;
  efi_boolean_t pxe_discover_valid;
  efi_boolean_t pxe_reply_received;
  efi_boolean_t pxe_bis_reply_received;
  efi_boolean_t icmp_error_received;
  efi_boolean_t tftp_error_received;
  efi_boolean_t make_callbacks;
  uint8_t ttl;
  uint8_t tos;
  union efi_ip_address station_ip;
  union efi_ip_address subnet_mask;
  uint8_t dhcp_discover[EFI_PXE_BASE_CODE_PACKET_SIZE];
  uint8_t dhcp_ack[EFI_PXE_BASE_CODE_PACKET_SIZE];
  uint8_t proxy_offer[EFI_PXE_BASE_CODE_PACKET_SIZE];
  uint8_t pxe_discover[EFI_PXE_BASE_CODE_PACKET_SIZE];
  uint8_t pxe_reply[EFI_PXE_BASE_CODE_PACKET_SIZE];
};

struct efi_pxe_base_code {
  efi_uint64_t revision;
  void *functions[12];
  struct efi_pxe_base_code_mode *mode;
};

#ifdef __cplusplus
static_assert(sizeof(struct efi_simple_network_mode) == 656);
static_assert(offsetof(struct efi_simple_network, mode) == 64);
static_assert(offsetof(struct efi_pxe_base_code_mode, station_ip) == 20);
static_assert(offsetof(struct efi_pxe_base_code_mode, dhcp_ack) == 52 + 1472);
static_assert(offsetof(struct efi_pxe_base_code, mode) == 56);
#endif

#endif
