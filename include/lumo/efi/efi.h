// The kernel's binding to the firmware.
#ifndef LUMO_EFI_EFI_H
#define LUMO_EFI_EFI_H 1

#include <lumo/charset.h>
#include <lumo/efi/api.h>

/* Declares the C interface through which the kernel reaches UEFI: protocol lookup, variables,
   device paths, page allocation and shutdown. The image handle and system table are shared
   globals, so these calls take no context argument. Leaving the firmware depends on order:
   lumo_efi_finish_boot_services hands back the map with its key, descriptor size and version, and
   lumo_efi_set_virtual_address_map then takes that size and version with a virtual map. */
#define LUMO_LOADER_FLAG_NORETURN 1
/* The two flags are separate bits, so 1 | 4 gives 5 and each can be tested on its own. */
#define LUMO_LOADER_FLAG_KEEP_MEMORY 4

LUMO_BEGIN_DECLS

extern efi_handle_t lumo_efi_image_handle;
extern struct efi_system_table *lumo_efi_system_table;
extern int lumo_efi_is_finished;
typedef void (*lumo_efi_net_config_fn)(efi_handle_t hnd, char **device, char **path);
extern lumo_efi_net_config_fn lumo_efi_net_config;

void *lumo_efi_locate_protocol(efi_guid_t *protocol, void *registration);
efi_handle_t *lumo_efi_locate_handle(uint32_t search_type, efi_guid_t *protocol,
                                     void *search_key, efi_uintn_t *num_handles);
void *lumo_efi_open_protocol(efi_handle_t handle, efi_guid_t *protocol,
                             uint32_t attributes);
struct efi_loaded_image *lumo_efi_get_loaded_image(efi_handle_t image_handle);
efi_device_path_t *lumo_efi_get_device_path(efi_handle_t handle);
int lumo_efi_set_text_mode(int on);
void lumo_efi_stall(efi_uintn_t microseconds);

efi_status_t lumo_efi_get_variable_with_attributes(const char *var,
                                                   const efi_guid_t *guid,
                                                   lumo_size_t *datasize_out,
                                                   void **data_out, uint32_t *attributes);
efi_status_t lumo_efi_get_variable(const char *var, const efi_guid_t *guid,
                                   lumo_size_t *datasize_out, void **data_out);
lumo_err_t lumo_efi_set_variable(const char *var, const efi_guid_t *guid, void *data,
                                 lumo_size_t datasize);

char *lumo_efi_get_filename(efi_device_path_t *dp);
efi_device_path_t *lumo_efi_find_last_device_path(const efi_device_path_t *dp);
efi_device_path_t *lumo_efi_duplicate_device_path(const efi_device_path_t *dp);
int lumo_efi_compare_device_paths(const efi_device_path_t *dp1,
                                  const efi_device_path_t *dp2);
void lumo_efi_print_device_path(efi_device_path_t *dp);

void *lumo_efi_allocate_pages_real(uint64_t address, efi_uintn_t pages,
                                   uint32_t alloctype, uint32_t memtype);
void *lumo_efi_allocate_any_pages(efi_uintn_t pages);
void *lumo_efi_allocate_fixed(uint64_t address, efi_uintn_t pages);
void lumo_efi_free_pages(uint64_t address, efi_uintn_t pages);
// Returns every recorded page range to the firmware.
void lumo_efi_memory_fini(void);
int lumo_efi_get_memory_map(efi_uintn_t *memory_map_size,
                            struct efi_memory_descriptor *memory_map,
                            efi_uintn_t *map_key, efi_uintn_t *descriptor_size,
                            uint32_t *descriptor_version);
lumo_size_t lumo_efi_find_ramlayout_size(void);
lumo_err_t lumo_efi_finish_boot_services(efi_uintn_t *outbuf_size, void *outbuf,
                                         efi_uintn_t *map_key, efi_uintn_t *efi_desc_size,
                                         uint32_t *efi_desc_version);
lumo_err_t lumo_efi_set_virtual_address_map(efi_uintn_t memory_map_size,
                                            efi_uintn_t descriptor_size,
                                            uint32_t descriptor_version,
                                            struct efi_memory_descriptor *virtual_map);

void lumo_machine_init(void);
void lumo_machine_fini(int flags);
void lumo_machine_boot_location(char **device, char **path);
LUMO_NORETURN void lumo_exit(void);
LUMO_NORETURN void lumo_reboot(void);

void *lumo_machine_acpi_get_rsdpv1(void);
void *lumo_machine_acpi_get_rsdpv2(void);
void *lumo_acpi_find_fadt(void);
uint8_t lumo_byte_checksum(const void *base, lumo_size_t size);

// The module-info block found by machine start-up; empty after start-up.
extern struct lumo_module_info_header *lumo_modbase;
// The block in the section "mods" of the loaded image, or none when the
// section is missing or does not hold a whole block.
struct lumo_module_info_header *lumo_efi_find_module_info(void);

LUMO_END_DECLS

#endif
