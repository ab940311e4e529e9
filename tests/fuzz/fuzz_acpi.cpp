// ACPI tables from arbitrary bytes, laid out as firmware would lay them
// out: the input is a list of tables (signature, length, contents), each in
// an allocation of exactly its length, so that reading past a table's own
// length is a finding.  The entries of every RSDT and XSDT, and the root
// pointers' table addresses, are taken as indices into that list (or left
// empty, or, for an XSDT, moved above 4 GiB).  The FADT found must be one of
// the tables, signed "FACP", and reachable from a root pointer.
#include <lumo/acpi.h>
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/misc.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "platform/host/fake_firmware.h"
#include "support/fuzz_heap.h"

namespace {

constexpr size_t max_tables = 8;
constexpr size_t header_size = sizeof(lumo_acpi_table_header);

struct input {
  const uint8_t *p;
  size_t left;
  uint8_t byte() {
    if (!left)
      return 0;
    left--;
    return *p++;
  }
};

// A table address from an index byte: none, one of the tables, or (when
// allowed) the same above 4 GiB.
uint64_t address_for(uint8_t index, const std::vector<uint8_t *> &tables, bool wide) {
  if (index == 0xff || tables.empty())
    return 0;
  uint64_t address = uintptr_t(tables[index % tables.size()]);
  if (wide && (index & 0x80))
    address |= 1ULL << 32;
  return address;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool done;
  if (!done) {
    done = true;
    lumo_fuzz_heap_init();
    lumo_host_firmware_config config;
    config.memory_size = 1U << 20;
    lumo_host_firmware_reset(&config);
  }
  input in = {data, size};
  const uint8_t v1_index = in.byte(), v2_rsdt_index = in.byte(),
                v2_xsdt_index = in.byte();
  const uint8_t roots = in.byte();

  std::vector<uint8_t *> tables;
  std::vector<uint32_t> lengths;
  while (in.left >= 6 && tables.size() < max_tables) {
    uint8_t head[6];
    for (uint8_t &b : head)
      b = in.byte();
    // At least the signature and length fields exist; the rest of a short
    // table does not.
    uint32_t length = head[4] | uint32_t(head[5]) << 8;
    size_t room = length < 8 ? 8 : length;
    auto *t = static_cast<uint8_t *>(malloc(room));
    memset(t, 0, room);
    memcpy(t, head, 4);
    memcpy(t + 4, &length, 4);
    for (size_t i = 8; i < room && in.left; i++)
      t[i] = in.byte();
    tables.push_back(t);
    lengths.push_back(length);
  }
  // Entries name tables of the list.
  for (size_t k = 0; k < tables.size(); k++) {
    uint8_t *t = tables[k];
    bool xsdt = memcmp(t, "XSDT", 4) == 0;
    if ((!xsdt && memcmp(t, "RSDT", 4) != 0) || lengths[k] < header_size)
      continue;
    size_t entry = xsdt ? 8 : 4;
    for (size_t at = header_size; at + entry <= lengths[k]; at += entry) {
      uint64_t address = address_for(t[at], tables, xsdt);
      memcpy(t + at, &address, entry);
    }
  }

  lumo_acpi_rsdp_v20 rsdp = {};
  memcpy(rsdp.rsdpv1.signature, LUMO_RSDP_SIGNATURE, LUMO_RSDP_SIGNATURE_SIZE);
  rsdp.rsdpv1.revision = 2;
  rsdp.rsdpv1.rsdt_addr = uint32_t(address_for(v2_rsdt_index, tables, false));
  rsdp.length = sizeof rsdp;
  rsdp.xsdt_addr = address_for(v2_xsdt_index, tables, true);
  auto *rsdp_v1 = static_cast<lumo_acpi_rsdp_v10 *>(malloc(sizeof(lumo_acpi_rsdp_v10)));
  *rsdp_v1 = rsdp.rsdpv1;
  rsdp_v1->revision = 0;
  rsdp_v1->rsdt_addr = uint32_t(address_for(v1_index, tables, false));
  auto *rsdp_v2 = static_cast<lumo_acpi_rsdp_v20 *>(malloc(sizeof rsdp));
  *rsdp_v2 = rsdp;

  efi_configuration_table config_tables[2] = {
      {EFI_ACPI_TABLE_GUID, rsdp_v1},
      {EFI_ACPI_20_TABLE_GUID, rsdp_v2},
  };
  efi_system_table *st = lumo_efi_system_table;
  const efi_uintn_t saved_count = st->num_table_entries;
  efi_configuration_table *const saved_tables = st->configuration_table;
  // Bit 0: the ACPI 1.0 pointer is there; bit 1: the 2.0 one.
  st->configuration_table = roots & 1 ? config_tables : config_tables + 1;
  st->num_table_entries = (roots & 1 ? 1 : 0) + (roots & 2 ? 1 : 0);

  auto *fadt = static_cast<uint8_t *>(lumo_acpi_find_fadt());
  if (fadt) {
    bool listed = false;
    for (uint8_t *t : tables)
      listed |= t == fadt;
    if (!listed || memcmp(fadt, "FACP", 4) != 0)
      abort();
  }
  for (size_t k = 0; k < tables.size(); k++)
    lumo_byte_checksum(tables[k], lengths[k] < 8 ? 8 : lengths[k]);

  st->configuration_table = saved_tables;
  st->num_table_entries = saved_count;
  lumo_errno = LUMO_ERR_NONE;
  for (uint8_t *t : tables)
    free(t);
  free(rsdp_v1);
  free(rsdp_v2);
  return 0;
}
