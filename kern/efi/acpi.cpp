// The ACPI root pointers from the firmware's configuration table, and the
// FADT found through the RSDT or XSDT.
#include <lumo/acpi.h>
#include <lumo/efi/efi.h>
#include <lumo/misc.h>
#include <lumo/reader.h>

namespace {

bool same_guid(const efi_guid_t &a, const efi_guid_t &b) {
  return lumo_memcmp(&a, &b, sizeof(a)) == 0;
}

// Returns the firmware's own pointer for the first matching entry, not a copy, or null when the
// GUID is absent.
void *configuration_table(const efi_guid_t &guid) {
  const efi_system_table *st = lumo_efi_system_table;
  for (efi_uintn_t i = 0; i < st->num_table_entries; i++)
    if (same_guid(st->configuration_table[i].vendor_guid, guid))
      return st->configuration_table[i].vendor_table;
  return nullptr;
}

const lumo_acpi_table_header *table_at(uint64_t address) {
  // Where pointers have 32 bits, a table above 4 GiB is refused here instead of having its address
  // cut short by the cast below.
  if (address == 0 || address > UINTPTR_MAX)
    return nullptr;
  return reinterpret_cast<const lumo_acpi_table_header *>(uintptr_t(address));
}

bool has_signature(const lumo_acpi_table_header *table, const char *signature) {
  return lumo_memcmp(table->signature, signature, LUMO_ACPI_SIGNATURE_SIZE) == 0;
}

// Looks for the FADT among the entries of an RSDT (4-byte entries) or an
// XSDT (8-byte entries), reading no further than the table's length.
const lumo_acpi_table_header *find_fadt_in(const lumo_acpi_table_header *sdt,
                                           const char *signature, unsigned entry_size) {
  if (!sdt || !has_signature(sdt, signature) || sdt->length < sizeof(*sdt))
    return nullptr;
  lumo::reader entries(reinterpret_cast<const uint8_t *>(sdt) + sizeof(*sdt),
                       sdt->length - sizeof(*sdt));
  while (entries.remaining() >= entry_size) {
    uint64_t address = entry_size == 4 ? entries.get_u32le() : entries.get_u64le();
    const lumo_acpi_table_header *table = table_at(address);
    if (table && has_signature(table, "FACP"))
      return table;
  }
  return nullptr;
}

} // namespace

void *lumo_machine_acpi_get_rsdpv1(void) {
  static constexpr efi_guid_t guid = EFI_ACPI_TABLE_GUID;
  return configuration_table(guid);
}

void *lumo_machine_acpi_get_rsdpv2(void) {
  static constexpr efi_guid_t guid = EFI_ACPI_20_TABLE_GUID;
  return configuration_table(guid);
}

// Tries the RSDT of the version 1 pointer, then the RSDT and at last the XSDT of the version 2
// pointer. Each step runs only if the ones before it found nothing, and null means that none did.
void *lumo_acpi_find_fadt(void) {
  const lumo_acpi_table_header *fadt = nullptr;
  auto *v1 = static_cast<const lumo_acpi_rsdp_v10 *>(lumo_machine_acpi_get_rsdpv1());
  if (v1)
    fadt = find_fadt_in(table_at(v1->rsdt_addr), "RSDT", 4);
  auto *v2 = static_cast<const lumo_acpi_rsdp_v20 *>(lumo_machine_acpi_get_rsdpv2());
  if (!fadt && v2)
    fadt = find_fadt_in(table_at(v2->rsdpv1.rsdt_addr), "RSDT", 4);
  if (!fadt && v2)
    fadt = find_fadt_in(table_at(v2->xsdt_addr), "XSDT", 8);
  return const_cast<lumo_acpi_table_header *>(fadt);
}

// The sum is kept modulo 256, so 0xF0 and 0x20 give 0x10. An ACPI table with a correct checksum
// byte sums to zero over its whole length.
uint8_t lumo_byte_checksum(const void *base, lumo_size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(base);
  uint8_t sum = 0;
  for (lumo_size_t i = 0; i < size; i++)
    sum = uint8_t(sum + bytes[i]);
  return sum;
}
