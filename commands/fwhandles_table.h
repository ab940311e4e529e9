// The protocols the handle listing shows by name, in lookup order.
#ifndef LUMO_COMMANDS_FWHANDLES_TABLE_H
#define LUMO_COMMANDS_FWHANDLES_TABLE_H 1

#include <lumo/efi/api.h>

#define FWHANDLES_PROTOCOL_COUNT 40

struct fwhandles_protocol {
  efi_guid_t guid;
  const char *name;
};

extern const fwhandles_protocol fwhandles_protocols[FWHANDLES_PROTOCOL_COUNT];

#endif
