// The firmware disk driver: disks behind the firmware's Block I/O handles,
// named hd N, fd N and cd N, and the translation between those names and
// firmware handles.
#ifndef LUMO_EFI_DISK_H
#define LUMO_EFI_DISK_H 1

#include <lumo/disk.h>
#include <lumo/efi/api.h>

// The Block I/O protocol, revision 1 members first (IA-32 layout).
struct efi_block_io_media {
  uint32_t media_id;
  efi_boolean_t removable_media;
  efi_boolean_t media_present;
  efi_boolean_t logical_partition;
  efi_boolean_t read_only;
  efi_boolean_t write_caching;
  uint32_t block_size;
  uint32_t io_align;
  efi_uint64_t last_block;
  efi_uint64_t lowest_aligned_lba;
  uint32_t logical_blocks_per_physical_block;
  uint32_t optimal_transfer_length_granularity;
};

struct efi_block_io {
  efi_uint64_t revision;
  struct efi_block_io_media *media;
  efi_status_t(EFIAPI *reset)(struct efi_block_io *self,
                              efi_boolean_t extended_verification);
  efi_status_t(EFIAPI *read_blocks)(struct efi_block_io *self, uint32_t media_id,
                                    efi_uint64_t lba, efi_uintn_t buffer_size,
                                    void *buffer);
  efi_status_t(EFIAPI *write_blocks)(struct efi_block_io *self, uint32_t media_id,
                                     efi_uint64_t lba, efi_uintn_t buffer_size,
                                     void *buffer);
  efi_status_t(EFIAPI *flush_blocks)(struct efi_block_io *self);
};

#define EFI_BLOCK_IO_PROTOCOL_REVISION3 0x0002001fULL

LUMO_BEGIN_DECLS

// Machine start-up and stop.
void lumo_efidisk_init(void);
void lumo_efidisk_fini(void);

// The firmware handle behind an opened disk or partition, or none.
efi_handle_t lumo_efidisk_get_device_handle(lumo_disk_t disk);
// A new device name ("hd0" or "hd0,gpt1", no parentheses) for a firmware
// handle, or none.
char *lumo_efidisk_get_device_name(efi_handle_t handle);

LUMO_END_DECLS

#ifdef __cplusplus
static_assert(__builtin_offsetof(struct efi_block_io_media, block_size) == 12);
static_assert(__builtin_offsetof(struct efi_block_io_media, io_align) == 16);
static_assert(__builtin_offsetof(struct efi_block_io_media, last_block) == 24);
static_assert(sizeof(struct efi_block_io_media) == 48);
static_assert(__builtin_offsetof(struct efi_block_io, media) == 8);
static_assert(__builtin_offsetof(struct efi_block_io, read_blocks) == 16);
static_assert(__builtin_offsetof(struct efi_block_io, write_blocks) == 20);
static_assert(sizeof(struct efi_block_io) == 32);
#endif

#endif
