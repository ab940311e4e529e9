// ACPI tables for the configuration table: root pointers, RSDT, XSDT and a
// FADT that names the PM timer port.
#include "internal.h"

#include <lumo/acpi.h>

namespace fake {
namespace {

// Builds a small set of ACPI tables in memory and adds their root pointers to the configuration
// table. reset_acpi works from the bottom up, FADT, then RSDT and XSDT, then the root pointers,
// since each level stores the address of the one below. The state owns the bytes, and as the
// tables refer to each other by raw address, the vectors must not be resized while in use.
constexpr uint32_t fadt_length = 116; // the ACPI 1.0 FADT
const efi_guid_t acpi_10_guid = EFI_ACPI_TABLE_GUID;
const efi_guid_t acpi_20_guid = EFI_ACPI_20_TABLE_GUID;

// Returns the byte that brings the sum to zero modulo 256: a sum of 0xf0 gives 0x10. The checksum
// field itself must be zero during the count.
uint8_t checksum_of(const uint8_t *p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; i++)
    sum = uint8_t(sum + p[i]);
  return uint8_t(-sum);
}

// The length covers the header and must be at least its size. The checksum is still missing, so
// seal must follow the last change to the body.
std::vector<uint8_t> &add_table(state &s, const char *signature, uint32_t length) {
  std::vector<uint8_t> &t = s.acpi_tables.emplace_back(length, 0);
  lumo_acpi_table_header h = {};
  std::memcpy(h.signature, signature, LUMO_ACPI_SIGNATURE_SIZE);
  h.length = length;
  h.revision = 1;
  std::memcpy(h.oemid, "LUMOFW", 6);
  std::memcpy(h.oemtable, "HOSTFAKE", 8);
  std::memcpy(t.data(), &h, sizeof(h));
  return t;
}

void seal(std::vector<uint8_t> &t) {
  t[offsetof(lumo_acpi_table_header, checksum)] = 0;
  t[offsetof(lumo_acpi_table_header, checksum)] = checksum_of(t.data(), t.size());
}

void *rsdp(state &s, uint8_t revision, uint32_t rsdt, uint64_t xsdt) {
  std::vector<uint8_t> &t = s.acpi_tables.emplace_back(sizeof(lumo_acpi_rsdp_v20), 0);
  lumo_acpi_rsdp_v20 p = {};
  std::memcpy(p.rsdpv1.signature, LUMO_RSDP_SIGNATURE, LUMO_RSDP_SIGNATURE_SIZE);
  std::memcpy(p.rsdpv1.oemid, "LUMOFW", 6);
  p.rsdpv1.revision = revision;
  p.rsdpv1.rsdt_addr = rsdt;
  p.rsdpv1.checksum =
      checksum_of(reinterpret_cast<uint8_t *>(&p.rsdpv1), sizeof(p.rsdpv1));
  if (revision >= 2) {
    p.length = sizeof(p);
    p.xsdt_addr = xsdt;
    p.checksum = checksum_of(reinterpret_cast<uint8_t *>(&p), sizeof(p));
  }
  std::memcpy(t.data(), &p, sizeof(p));
  return t.data();
}

} // namespace

void reset_acpi(state &s, std::vector<efi_configuration_table> *tables) {
  const lumo_host_firmware_config &c = s.config;
  if (!c.acpi_v1 && !c.acpi_v2)
    return;
  // At most five tables are added below. Room reserved up front keeps the references to earlier
  // tables valid, as growth of the list could move them.
  s.acpi_tables.reserve(6);

  std::vector<uint8_t> &fadt = add_table(s, "FACP", fadt_length);
  const uint32_t port = c.pm_timer_port;
  std::memcpy(&fadt[LUMO_ACPI_FADT_PM_TIMER_OFFSET], &port, sizeof(port));
  seal(fadt);
  const uint32_t fadt_address = uint32_t(uintptr_t(fadt.data()));

  std::vector<uint8_t> &rsdt = add_table(s, "RSDT", sizeof(lumo_acpi_table_header) + 4);
  std::memcpy(&rsdt[sizeof(lumo_acpi_table_header)], &fadt_address, 4);
  seal(rsdt);
  const uint32_t rsdt_address = uint32_t(uintptr_t(rsdt.data()));

  std::vector<uint8_t> &xsdt = add_table(s, "XSDT", sizeof(lumo_acpi_table_header) + 8);
  const uint64_t fadt_address64 = fadt_address;
  std::memcpy(&xsdt[sizeof(lumo_acpi_table_header)], &fadt_address64, 8);
  seal(xsdt);

  if (c.acpi_v1)
    tables->push_back({acpi_10_guid, rsdp(s, 0, rsdt_address, 0)});
  // With the RSDT address left at zero, a reader has only the XSDT to follow.
  if (c.acpi_v2)
    tables->push_back({acpi_20_guid, rsdp(s, 2, c.acpi_v2_without_rsdt ? 0 : rsdt_address,
                                          uintptr_t(xsdt.data()))});
}

} // namespace fake

using namespace fake;

// Compares only the leading signature bytes, which need no terminator, and returns the first match
// or null. The table still belongs to the current state.
const void *lumo_host_acpi_table(const char *signature) {
  for (const std::vector<uint8_t> &t : current().acpi_tables)
    if (t.size() >= LUMO_ACPI_SIGNATURE_SIZE &&
        std::memcmp(t.data(), signature, LUMO_ACPI_SIGNATURE_SIZE) == 0)
      return t.data();
  return nullptr;
}
