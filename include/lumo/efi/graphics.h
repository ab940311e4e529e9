// The Graphics Output and EDID protocols, as the UEFI standard publishes
// them, for IA-32.
#ifndef LUMO_EFI_GRAPHICS_H
#define LUMO_EFI_GRAPHICS_H 1

#include <lumo/efi/api.h>

#define EFI_GOP_GUID                                                                     \
  {                                                                                      \
    0x9042a9de, 0x23dc, 0x4a38, { 0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a }       \
  }
#define EFI_EDID_ACTIVE_GUID                                                             \
  {                                                                                      \
    0xbd8c1056, 0x9f36, 0x44ec, { 0x92, 0xa8, 0xa6, 0x33, 0x7f, 0x81, 0x79, 0x86 }       \
  }
#define EFI_EDID_DISCOVERED_GUID                                                         \
  {                                                                                      \
    0x1c0c34f6, 0xd380, 0x41fa, { 0xa0, 0x49, 0x8a, 0xd0, 0x6c, 0x1a, 0x66, 0xaa }       \
  }

LUMO_BEGIN_DECLS

enum efi_gop_pixel_format {
  EFI_GOT_RGBA8,
  EFI_GOT_BGRA8,
  EFI_GOT_BITMASK,
  EFI_GOT_BLT_ONLY,
};

enum efi_gop_blt_operation {
  EFI_BLT_VIDEO_FILL,
  EFI_BLT_VIDEO_TO_BLT_BUFFER,
  EFI_BLT_BUFFER_TO_VIDEO,
  EFI_BLT_VIDEO_TO_VIDEO,
};

struct efi_gop_pixel_bitmask {
  uint32_t r;
  uint32_t g;
  uint32_t b;
  uint32_t a;
};

struct efi_gop_mode_info {
  uint32_t version;
  uint32_t width;
  uint32_t height;
  uint32_t pixel_format;
  struct efi_gop_pixel_bitmask pixel_bitmask;
  uint32_t pixels_per_scanline;
};

struct efi_gop_mode {
  uint32_t max_mode;
  uint32_t mode;
  struct efi_gop_mode_info *info;
  efi_uintn_t info_size;
  efi_physical_address_t fb_base;
  efi_uintn_t fb_size;
};

// One pixel of a block transfer: blue, green, red, reserved.
struct efi_gop_blt_pixel {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved;
};

struct efi_gop {
  efi_status_t(EFIAPI *query_mode)(struct efi_gop *self, uint32_t mode_number,
                                   efi_uintn_t *size_of_info,
                                   struct efi_gop_mode_info **info);
  efi_status_t(EFIAPI *set_mode)(struct efi_gop *self, uint32_t mode_number);
  efi_status_t(EFIAPI *blt)(struct efi_gop *self, void *buffer, uint32_t operation,
                            efi_uintn_t sx, efi_uintn_t sy, efi_uintn_t dx,
                            efi_uintn_t dy, efi_uintn_t width, efi_uintn_t height,
                            efi_uintn_t delta);
  struct efi_gop_mode *mode;
};

struct efi_edid_protocol {
  uint32_t size_of_edid;
  uint8_t *edid;
};

LUMO_END_DECLS

#ifdef __cplusplus
static_assert(__builtin_offsetof(struct efi_gop_mode, fb_base) == 16);
static_assert(sizeof(struct efi_gop_mode_info) == 36);
#endif

#endif
