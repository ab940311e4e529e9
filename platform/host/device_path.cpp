// Device paths made for tests and configurations.
#include "internal.h"

#include <algorithm>

// Builds UEFI device paths as plain byte vectors. Each node is a four-byte header (type, subtype,
// 16-bit little-endian length) followed by its body. The typed builders fill a body with put_le
// and pass it to lumo_host_node_of, which adds the header but no end node. lumo_host_device_path
// joins nodes and closes the path, while lumo_host_path_nodes reopens one so that more can be
// appended. The file-path builder writes its own headers and end node.
std::vector<uint8_t> lumo_host_file_path(std::initializer_list<std::string_view> nodes) {
  std::vector<uint8_t> path;
  for (std::string_view text : nodes) {
    std::u16string name = fake::utf8_to_utf16(text);
    // Counts the header and the UTF-16 terminator: a two-character name gives 4 + 2 * 3 = 10, an
    // empty one 6.
    const size_t length = 4 + 2 * (name.size() + 1);
    path.push_back(EFI_MEDIA_DEVICE_PATH_TYPE);
    path.push_back(EFI_MEDIA_FILE_PATH_SUBTYPE);
    path.push_back(uint8_t(length));
    path.push_back(uint8_t(length >> 8));
    for (char16_t c : name) {
      path.push_back(uint8_t(c));
      path.push_back(uint8_t(c >> 8));
    }
    path.push_back(0);
    path.push_back(0);
  }
  path.insert(path.end(),
              {EFI_END_DEVICE_PATH_TYPE, EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}

namespace {

// Appends the low bytes of value, lowest first, whatever the host's byte order: 0x0a0341d0 in 4
// bytes becomes d0 41 03 0a. Higher bytes are dropped, and bytes must not exceed 8, the width of
// value.
void put_le(lumo_host_node &out, uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; i++)
    out.push_back(uint8_t(value >> (8 * i)));
}

// PNP0A03, a PCI root bridge, in compressed EISA form.
constexpr uint32_t pci_root_hid = 0x0a0341d0;
constexpr uint16_t no_port_multiplier = 0xffff;

} // namespace

lumo_host_node lumo_host_node_of(uint8_t type, uint8_t subtype,
                                 const std::vector<uint8_t> &body) {
  lumo_host_node node = {type, subtype};
  // The length includes the header, so an empty body still gives 4.
  put_le(node, 4 + body.size(), 2);
  node.insert(node.end(), body.begin(), body.end());
  return node;
}

std::vector<uint8_t> lumo_host_device_path(std::initializer_list<lumo_host_node> nodes) {
  std::vector<uint8_t> path;
  for (const lumo_host_node &node : nodes)
    path.insert(path.end(), node.begin(), node.end());
  path.insert(path.end(),
              {EFI_END_DEVICE_PATH_TYPE, EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}

lumo_host_node lumo_host_path_nodes(const std::vector<uint8_t> &path) {
  size_t at = 0;
  // The mask ignores the type's top bit, so 0xff also counts as an end type. An end node of
  // another subtype is stepped over like any other node.
  while (at + 4 <= path.size() && !((path[at] & 0x7f) == EFI_END_DEVICE_PATH_TYPE &&
                                    path[at + 1] == EFI_END_ENTIRE_DEVICE_PATH_SUBTYPE)) {
    const size_t length = path[at + 2] | path[at + 3] << 8;
    // A length shorter than the header, zero above all, could keep the walk from advancing past
    // this node.
    if (length < 4)
      break;
    at += length;
  }
  // The last node's length may reach past the buffer, so the copy is clamped to the bytes there
  // are.
  return lumo_host_node(path.begin(), path.begin() + std::min(at, path.size()));
}

lumo_host_node lumo_host_acpi_node(uint32_t hid, uint32_t uid) {
  lumo_host_node body;
  put_le(body, hid, 4);
  put_le(body, uid, 4);
  return lumo_host_node_of(EFI_ACPI_DEVICE_PATH_TYPE, EFI_ACPI_SUBTYPE, body);
}

lumo_host_node lumo_host_pci_root_node() { return lumo_host_acpi_node(pci_root_hid, 0); }

lumo_host_node lumo_host_pci_node(uint8_t device, uint8_t function) {
  // The function byte comes before the device byte, the reverse of the parameters.
  return lumo_host_node_of(EFI_HARDWARE_DEVICE_PATH_TYPE, EFI_HARDWARE_PCI_SUBTYPE,
                           {function, device});
}

lumo_host_node lumo_host_sata_node(uint16_t port) {
  lumo_host_node body;
  put_le(body, port, 2);
  put_le(body, no_port_multiplier, 2);
  put_le(body, 0, 2);
  return lumo_host_node_of(EFI_MESSAGING_DEVICE_PATH_TYPE, EFI_MESSAGING_SATA_SUBTYPE,
                           body);
}

lumo_host_node lumo_host_hard_drive_node(uint32_t number, uint64_t start, uint64_t size,
                                         const uint8_t (&signature)[16], uint8_t map_type,
                                         uint8_t signature_type) {
  lumo_host_node body;
  put_le(body, number, 4);
  put_le(body, start, 8);
  put_le(body, size, 8);
  // All 16 bytes are copied whatever signature_type says, so a shorter signature must arrive
  // already padded.
  body.insert(body.end(), std::begin(signature), std::end(signature));
  body.push_back(map_type);
  body.push_back(signature_type);
  return lumo_host_node_of(EFI_MEDIA_DEVICE_PATH_TYPE, EFI_MEDIA_HARD_DRIVE_SUBTYPE,
                           body);
}

lumo_host_node lumo_host_cdrom_node(uint32_t boot_entry, uint64_t start, uint64_t size) {
  lumo_host_node body;
  put_le(body, boot_entry, 4);
  put_le(body, start, 8);
  put_le(body, size, 8);
  return lumo_host_node_of(EFI_MEDIA_DEVICE_PATH_TYPE, EFI_MEDIA_CDROM_SUBTYPE, body);
}

lumo_host_node lumo_host_vendor_media_node(const efi_guid_t &guid,
                                           const std::vector<uint8_t> &data) {
  lumo_host_node body(sizeof(guid));
  std::memcpy(body.data(), &guid, sizeof(guid));
  body.insert(body.end(), data.begin(), data.end());
  return lumo_host_node_of(EFI_MEDIA_DEVICE_PATH_TYPE, EFI_MEDIA_VENDOR_SUBTYPE, body);
}

lumo_host_node lumo_host_mac_node(const uint8_t (&mac)[6]) {
  // 32 address bytes, zero after the six used, then the interface type at index 32.
  std::vector<uint8_t> body(33, 0);
  std::memcpy(body.data(), mac, 6);
  body[32] = 1; // Ethernet
  return lumo_host_node_of(EFI_MESSAGING_DEVICE_PATH_TYPE,
                           EFI_MESSAGING_MAC_ADDRESS_SUBTYPE, body);
}
