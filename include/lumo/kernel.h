// Start-up, the module-info block and the rescue shell.
#ifndef LUMO_KERNEL_H
#define LUMO_KERNEL_H 1

#include <lumo/types.h>

#define LUMO_MODINFO_MAGIC 0x676d696dU // "mimg" in file order

enum lumo_module_type {
  MODINFO_ELF_MODULE = 0,
  MODINFO_CONFIG = 2,
  MODINFO_PREFIX = 3,
  MODINFO_DISABLE_SHIM_LOCK = 6,
};

LUMO_BEGIN_DECLS

struct lumo_module_info_header {
  uint32_t magic;
  uint32_t offset;
  uint32_t size;
};

struct lumo_module_header {
  uint32_t type;
  uint32_t size; // this 8-byte header included
};

// Walks the entries of the block; stops at an entry too small to hold its
// header or reaching past the block.  Returns the next entry or none.
struct lumo_module_header *lumo_modinfo_next(const struct lumo_module_info_header *block,
                                             struct lumo_module_header *current);

// Sets cmdpath, root and prefix from the firmware device name and image
// directory (either may be missing) and the embedded prefix text.
void lumo_set_boot_variables(const char *fwdevice, const char *fwpath,
                             const char *prefix);

LUMO_NORETURN void lumo_main(void);
void lumo_register_core_commands(void);

LUMO_END_DECLS

#ifdef __cplusplus
// The commands lumo_register_core_commands registers: the ones an early
// script may run without any plug-in in the image.
inline constexpr const char *lumo_core_command_names[] = {"set", "unset", "ls", "insmod"};
#endif

#endif
