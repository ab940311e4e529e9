// PCI configuration space through ports 0xcf8/0xcfc.
#ifndef LUMO_PCI_H
#define LUMO_PCI_H 1

#include <lumo/types.h>

#define LUMO_PCI_ADDR_REG 0xcf8
#define LUMO_PCI_DATA_REG 0xcfc

LUMO_BEGIN_DECLS

typedef uint32_t lumo_pci_address_t;
typedef uint32_t lumo_pci_id_t;

struct lumo_pci_device {
  int bus;
  int device;
  int function;
};
typedef struct lumo_pci_device lumo_pci_device_t;

typedef int (*lumo_pci_iteratefunc_t)(lumo_pci_device_t dev, lumo_pci_id_t pciid,
                                      void *data);

lumo_pci_address_t lumo_pci_make_address(lumo_pci_device_t dev, int reg);
uint32_t lumo_pci_read(lumo_pci_address_t addr);
uint16_t lumo_pci_read_word(lumo_pci_address_t addr);
uint8_t lumo_pci_read_byte(lumo_pci_address_t addr);
void lumo_pci_write_word(lumo_pci_address_t addr, uint16_t data);
void lumo_pci_iterate(lumo_pci_iteratefunc_t hook, void *data);
uint8_t lumo_pci_find_capability(lumo_pci_device_t dev, uint8_t cap);

LUMO_END_DECLS

#endif
