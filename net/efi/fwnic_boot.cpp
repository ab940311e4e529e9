// The boot location of a loader that the firmware started from the
// network: the card it came through is configured from the DHCP
// acknowledgement that the firmware's PXE code received.
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/reader.h>

#include "fwnic_card.h"

namespace {

efi_guid_t pxe_guid = EFI_PXE_BASE_CODE_GUID;

constexpr lumo_size_t bootp_fixed = 240;
constexpr lumo_size_t sname_at = 44;
constexpr lumo_size_t sname_len = 64;
constexpr lumo_size_t file_at = 108;
constexpr lumo_size_t file_len = 128;
constexpr lumo_size_t siaddr_at = 20;

// A BOOTREPLY with the DHCP magic cookie.
bool is_bootp_reply(const uint8_t *packet) {
  lumo::reader r(packet, EFI_PXE_BASE_CODE_PACKET_SIZE);
  uint8_t op = r.get_u8();
  r.skip(bootp_fixed - 5);
  return r.ok() && op == 2 && r.get_u32be() == 0x63825363;
}

bool is_zero(const uint8_t *p, lumo_size_t n) {
  for (lumo_size_t i = 0; i < n; i++)
    if (p[i])
      return false;
  return true;
}

bool path_equal(const efi_device_path_t *a, const efi_device_path_t *b) {
  return lumo_efi_compare_device_paths(a, b) == 0;
}

// Whether the boot path is the card's, or the card's with an IPv4 or IPv6
// node after it.
bool is_boot_card(const efi_device_path_t *boot, const efi_device_path_t *card) {
  if (path_equal(boot, card))
    return true;
  efi_device_path_t *last = lumo_efi_find_last_device_path(boot);
  if (!last || EFI_DEVICE_PATH_TYPE(last) != EFI_MESSAGING_DEVICE_PATH_TYPE ||
      (EFI_DEVICE_PATH_SUBTYPE(last) != EFI_MESSAGING_IPV4_SUBTYPE &&
       EFI_DEVICE_PATH_SUBTYPE(last) != EFI_MESSAGING_IPV6_SUBTYPE))
    return false;
  efi_device_path_t *copy = lumo_efi_duplicate_device_path(boot);
  if (!copy) {
    lumo_errno = LUMO_ERR_NONE;
    return false;
  }
  efi_device_path_t *end = reinterpret_cast<efi_device_path_t *>(
      reinterpret_cast<uint8_t *>(copy) + (reinterpret_cast<const uint8_t *>(last) -
                                           reinterpret_cast<const uint8_t *>(boot)));
  end->type = EFI_END_DEVICE_PATH_TYPE;
  end->subtype = EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE;
  end->length[0] = sizeof(efi_device_path_t);
  end->length[1] = 0;
  bool same = path_equal(copy, card);
  lumo_free(copy);
  return same;
}

} // namespace

namespace lumo::fwnic {

void boot_config(efi_handle_t boot_handle, char **device, char **path) {
  efi_device_path_t *boot = lumo_efi_get_device_path(boot_handle);
  if (!boot || !lumo_net_configure_by_dhcp_ack)
    return;
  for (lumo_net_card *card = lumo_net_cards; card; card = card->next) {
    if (card->driver != &driver)
      continue;
    efi_device_path_t *dp = lumo_efi_get_device_path(data_of(card)->handle);
    if (!dp || !is_boot_card(boot, dp))
      continue;
    auto *pxe = static_cast<efi_pxe_base_code *>(
        lumo_efi_open_protocol(boot_handle, &pxe_guid, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
    if (!pxe || !pxe->mode)
      return;
    const efi_pxe_base_code_mode *mode = pxe->mode;
    // Only an IPv4 acknowledgement is a BOOTP message; an IPv6 boot's
    // packet is DHCPv6 and leaves the card unconfigured.
    if (!mode->dhcp_ack_received || mode->using_ipv6 || !is_bootp_reply(mode->dhcp_ack))
      return;
    uint8_t ack[EFI_PXE_BASE_CODE_PACKET_SIZE];
    lumo_memmove(ack, mode->dhcp_ack, sizeof(ack));
    // With proxy DHCP the boot server and file come in the proxy offer.
    if (mode->proxy_offer_received && is_bootp_reply(mode->proxy_offer)) {
      if (is_zero(ack + siaddr_at, 4))
        lumo_memmove(ack + siaddr_at, mode->proxy_offer + siaddr_at, 4);
      if (is_zero(ack + sname_at, sname_len))
        lumo_memmove(ack + sname_at, mode->proxy_offer + sname_at, sname_len);
      if (is_zero(ack + file_at, file_len))
        lumo_memmove(ack + file_at, mode->proxy_offer + file_at, file_len);
    }
    lumo_net_configure_by_dhcp_ack(card->name, card, 0, ack, sizeof(ack), 1, device,
                                   path);
    return;
  }
}

} // namespace lumo::fwnic
