// The ACPI root pointers and FADT lookup, and PCI configuration space.
#include "support/firmware.h"

#include <lumo/acpi.h>
#include <lumo/pci.h>

#include <cstring>
#include <tuple>

namespace {

class EfiAcpi : public FirmwareTest {};

TEST_F(EfiAcpi, FadtIsFoundThroughEitherRootPointer) {
  const struct {
    bool v1, v2, v2_without_rsdt;
  } cases[] = {{true, false, false},
               {false, true, false},
               {false, true, true},
               {true, true, false}};
  for (const auto &c : cases) {
    config.acpi_v1 = c.v1;
    config.acpi_v2 = c.v2;
    config.acpi_v2_without_rsdt = c.v2_without_rsdt;
    Boot();
    EXPECT_EQ(lumo_machine_acpi_get_rsdpv1() != nullptr, c.v1);
    EXPECT_EQ(lumo_machine_acpi_get_rsdpv2() != nullptr, c.v2);
    ASSERT_NE(lumo_host_acpi_table("FACP"), nullptr);
    EXPECT_EQ(lumo_acpi_find_fadt(), lumo_host_acpi_table("FACP"));
  }
}

TEST_F(EfiAcpi, NoTablesNoFadt) {
  EXPECT_EQ(lumo_machine_acpi_get_rsdpv1(), nullptr);
  EXPECT_EQ(lumo_machine_acpi_get_rsdpv2(), nullptr);
  EXPECT_EQ(lumo_acpi_find_fadt(), nullptr);
}

TEST_F(EfiAcpi, ChecksumOfASealedTableIsZero) {
  config.acpi_v2 = true;
  Boot();
  auto *rsdt = static_cast<const lumo_acpi_table_header *>(lumo_host_acpi_table("RSDT"));
  EXPECT_EQ(lumo_byte_checksum(rsdt, rsdt->length), 0);
  EXPECT_EQ(lumo_byte_checksum(lumo_machine_acpi_get_rsdpv2(), 36), 0);
  const uint8_t bytes[] = {0x80, 0x90, 0x01};
  EXPECT_EQ(lumo_byte_checksum(bytes, 3), 0x11);
}

lumo_host_pci_function make_function(uint8_t bus, uint8_t device, uint8_t function,
                                     uint16_t vendor, bool multifunction = false) {
  lumo_host_pci_function f = {bus, device, function, {}};
  std::memcpy(f.config, &vendor, 2);
  f.config[2] = function;
  f.config[0x0e] = multifunction ? 0x80 : 0;
  return f;
}

using Place = std::tuple<int, int, int>;

int collect(lumo_pci_device_t dev, lumo_pci_id_t id, void *data) {
  static_cast<std::vector<Place> *>(data)->emplace_back(dev.bus, dev.device,
                                                        dev.function);
  return (id & 0xffff) == 0x1af4;
}

class EfiPci : public FirmwareTest {};

TEST_F(EfiPci, WalkVisitsFunctionsThatFunctionZeroAnnounces) {
  config.pci = {
      make_function(0, 0, 0, 0x8086),
      make_function(0, 3, 0, 0x8086, true),
      make_function(0, 3, 2, 0x8086),
      make_function(0, 4, 1, 0x8086), // no function 0
      make_function(0, 5, 0, 0x8086),
      make_function(0, 5, 1, 0x8086), // function 0 is single-function
      make_function(7, 31, 0, 0x8086),
  };
  Boot();
  std::vector<Place> seen;
  lumo_pci_iterate(collect, &seen);
  EXPECT_EQ(seen,
            (std::vector<Place>{{0, 0, 0}, {0, 3, 0}, {0, 3, 2}, {0, 5, 0}, {7, 31, 0}}));

  config.pci.push_back(make_function(0, 2, 0, 0x1af4));
  Boot();
  seen.clear();
  lumo_pci_iterate(collect, &seen);
  EXPECT_EQ(seen, (std::vector<Place>{{0, 0, 0}, {0, 2, 0}}));
}

TEST_F(EfiPci, CapabilityListIsFollowed) {
  lumo_host_pci_function f = make_function(0, 1, 0, 0x14e4);
  f.config[0x34] = 0x43; // low bits are not part of the pointer
  f.config[0x40] = 0x05;
  f.config[0x41] = 0x50;
  f.config[0x50] = 0x01;
  f.config[0x51] = 0x60;
  f.config[0x60] = 0x10;
  f.config[0x61] = 0x00;
  lumo_host_pci_function looped = make_function(0, 2, 0, 0x14e4);
  looped.config[0x34] = 0x40;
  looped.config[0x40] = 0x05;
  looped.config[0x41] = 0x40;
  config.pci = {f, looped};
  Boot();
  const lumo_pci_device_t dev = {0, 1, 0};
  EXPECT_EQ(lumo_pci_find_capability(dev, 0x05), 0x40);
  EXPECT_EQ(lumo_pci_find_capability(dev, 0x10), 0x60);
  EXPECT_EQ(lumo_pci_find_capability(dev, 0x07), 0);
  EXPECT_EQ(lumo_pci_find_capability({0, 2, 0}, 0x01), 0);
  EXPECT_EQ(lumo_pci_find_capability({0, 9, 0}, 0x01), 0);
}

TEST(PciAddress, PacksBusDeviceFunctionAndRegister) {
  EXPECT_EQ(lumo_pci_make_address({0x12, 0x1f, 7}, 0x4c), 0x8012ff4cU);
  EXPECT_EQ(lumo_pci_make_address({0, 0, 0}, 0), 0x80000000U);
}

} // namespace
