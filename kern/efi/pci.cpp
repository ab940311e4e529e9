// PCI configuration space through the address and data ports.
#include <lumo/cpu/io.h>
#include <lumo/pci.h>

namespace {

// Accesses PCI configuration registers by writing an encoded address to one port and then moving
// the value through another. The address builder packs device and register into the word the
// accessors take, and the bus scan and capability search are built on both. The address port is
// shared state: another access between the two steps would redirect the transfer.
constexpr int id_register = 0x00;
constexpr int header_type_register = 0x0e;
constexpr int capability_pointer_register = 0x34;
constexpr uint8_t multifunction_bit = 0x80;
constexpr uint8_t first_capability = 0x40;
constexpr uint8_t no_capability = 0xff;
// 64-byte header, 4-byte capabilities: at most this many fit.
constexpr int max_capabilities = (256 - 64) / 4;

void select(lumo_pci_address_t addr) { lumo_outl(addr & ~3U, LUMO_PCI_ADDR_REG); }

} // namespace

// Bit 31 enables the configuration cycle. Bus 1, device 2, function 3, register 0x34 gives
// 0x80011334. Fields are not masked, so an oversized one would spill into its neighbour.
lumo_pci_address_t lumo_pci_make_address(lumo_pci_device_t dev, int reg) {
  return 0x80000000U | uint32_t(dev.bus) << 16 | uint32_t(dev.device) << 11 |
         uint32_t(dev.function) << 8 | uint32_t(reg);
}

uint32_t lumo_pci_read(lumo_pci_address_t addr) {
  select(addr);
  return lumo_inl(LUMO_PCI_DATA_REG);
}

uint16_t lumo_pci_read_word(lumo_pci_address_t addr) {
  select(addr);
  return lumo_inw(uint16_t(LUMO_PCI_DATA_REG + (addr & 2)));
}

// The address port selects whole 32-bit registers, so the low two bits pick the byte at the data
// port: register 0x0e selects 0x0c and reads at offset 2.
uint8_t lumo_pci_read_byte(lumo_pci_address_t addr) {
  select(addr);
  return lumo_inb(uint16_t(LUMO_PCI_DATA_REG + (addr & 3)));
}

void lumo_pci_write_word(lumo_pci_address_t addr, uint16_t data) {
  select(addr);
  lumo_outw(data, uint16_t(LUMO_PCI_DATA_REG + (addr & 2)));
}

void lumo_pci_iterate(lumo_pci_iteratefunc_t hook, void *data) {
  lumo_pci_device_t dev;
  for (dev.bus = 0; dev.bus < 256; dev.bus++)
    for (dev.device = 0; dev.device < 32; dev.device++)
      for (dev.function = 0; dev.function < 8; dev.function++) {
        lumo_pci_id_t id = lumo_pci_read(lumo_pci_make_address(dev, id_register));
        if ((id & 0xffff) == 0xffff) {
          // Without function 0 there is nobody to announce the others.
          if (dev.function == 0)
            break;
          continue;
        }
        // A nonzero result from the hook ends the whole scan, not just this device.
        if (hook(dev, id, data))
          return;
        if (dev.function == 0 &&
            !(lumo_pci_read_byte(lumo_pci_make_address(dev, header_type_register)) &
              multifunction_bit))
          break;
      }
}

uint8_t lumo_pci_find_capability(lumo_pci_device_t dev, uint8_t cap) {
  uint8_t pos =
      lumo_pci_read_byte(lumo_pci_make_address(dev, capability_pointer_register));
  // The bound stops a list that points back into itself.
  for (int i = 0; i < max_capabilities && pos >= first_capability && pos != no_capability;
       i++) {
    pos &= uint8_t(~3U);
    if (lumo_pci_read_byte(lumo_pci_make_address(dev, pos)) == cap)
      return pos;
    pos = lumo_pci_read_byte(lumo_pci_make_address(dev, pos + 1));
  }
  return 0;
}
