// The ACPI tables the loader reads: the root pointers, the table header
// and the place of the power-management timer in the FADT.  Layouts are
// the ACPI standard's; all fields little-endian and byte-packed.
#ifndef LUMO_ACPI_H
#define LUMO_ACPI_H 1

#include <lumo/types.h>

#define LUMO_RSDP_SIGNATURE "RSD PTR "
#define LUMO_RSDP_SIGNATURE_SIZE 8
#define LUMO_ACPI_SIGNATURE_SIZE 4

// Offset of the 32-bit PM_TMR_BLK field in the FADT.
#define LUMO_ACPI_FADT_PM_TIMER_OFFSET 0x4c

struct lumo_acpi_rsdp_v10 {
  uint8_t signature[LUMO_RSDP_SIGNATURE_SIZE];
  uint8_t checksum;
  uint8_t oemid[6];
  uint8_t revision;
  uint32_t rsdt_addr;
} LUMO_PACKED;

struct lumo_acpi_rsdp_v20 {
  struct lumo_acpi_rsdp_v10 rsdpv1;
  uint32_t length;
  uint64_t xsdt_addr;
  uint8_t checksum;
  uint8_t reserved[3];
} LUMO_PACKED;

struct lumo_acpi_table_header {
  uint8_t signature[LUMO_ACPI_SIGNATURE_SIZE];
  uint32_t length;
  uint8_t revision;
  uint8_t checksum;
  uint8_t oemid[6];
  uint8_t oemtable[8];
  uint32_t oemrev;
  uint8_t creator_id[4];
  uint32_t creator_rev;
} LUMO_PACKED;

#ifdef __cplusplus
static_assert(sizeof(struct lumo_acpi_rsdp_v10) == 20);
static_assert(sizeof(struct lumo_acpi_rsdp_v20) == 36);
static_assert(sizeof(struct lumo_acpi_table_header) == 36);
#endif

#endif
