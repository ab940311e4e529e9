// Pixel formats of firmware modes: which ones the loader can use and how
// their framebuffers are laid out.
#include "fwpixels_internal.h"

namespace lumo::fwpixels {

namespace {

// A mask's field: lowest bit and width; false when its bits are not one
// run.
bool mask_field(uint32_t mask, uint32_t *pos, uint32_t *size) {
  if (!mask) {
    *pos = *size = 0;
    return true;
  }
  unsigned int low = __builtin_ctz(mask);
  uint32_t run = mask >> low;
  if (run & (run + 1))
    return false;
  *pos = low;
  *size = 32 - __builtin_clz(run);
  return true;
}

} // namespace

unsigned int mode_bpp(const efi_gop_mode_info &info) {
  switch (info.pixel_format) {
  case EFI_GOT_RGBA8:
  case EFI_GOT_BGRA8:
  case EFI_GOT_BLT_ONLY:
    return 32;
  case EFI_GOT_BITMASK: {
    const efi_gop_pixel_bitmask &m = info.pixel_bitmask;
    if ((m.r & m.g) || (m.r & m.b) || (m.r & m.a) || (m.g & m.b) || (m.g & m.a) ||
        (m.b & m.a))
      return 0;
    // Colour channels must exist and each be one run of bits.
    uint32_t pos, size;
    if (!m.r || !m.g || !m.b)
      return 0;
    const uint32_t masks[] = {m.r, m.g, m.b, m.a};
    for (uint32_t mask : masks)
      if (!mask_field(mask, &pos, &size))
        return 0;
    return 32 - __builtin_clz(m.r | m.g | m.b | m.a);
  }
  default:
    return 0;
  }
}

bool describe_framebuffer(const efi_gop_mode_info &info, lumo_video_mode_info *out) {
  unsigned int bpp = mode_bpp(info);
  // A block-transfer-only mode has no framebuffer to hand on.
  if (!bpp || info.pixel_format == EFI_GOT_BLT_ONLY)
    return false;
  *out = {};
  out->width = info.width;
  out->height = info.height;
  out->mode_type = LUMO_VIDEO_MODE_TYPE_RGB;
  out->number_of_colors = 256;
  out->bpp = bpp;
  out->bytes_per_pixel = (bpp + 7) / 8;
  out->pitch = out->bytes_per_pixel * info.pixels_per_scanline;
  switch (info.pixel_format) {
  case EFI_GOT_RGBA8:
    out->red_field_pos = 0;
    out->blue_field_pos = 16;
    break;
  case EFI_GOT_BGRA8:
    out->red_field_pos = 16;
    out->blue_field_pos = 0;
    break;
  default: {
    const efi_gop_pixel_bitmask &m = info.pixel_bitmask;
    mask_field(m.r, &out->red_field_pos, &out->red_mask_size);
    mask_field(m.g, &out->green_field_pos, &out->green_mask_size);
    mask_field(m.b, &out->blue_field_pos, &out->blue_mask_size);
    mask_field(m.a, &out->reserved_field_pos, &out->reserved_mask_size);
    out->blit_format = lumo_video_get_blit_format(out);
    return true;
  }
  }
  out->red_mask_size = out->green_mask_size = out->blue_mask_size = 8;
  out->reserved_mask_size = 8;
  out->green_field_pos = 8;
  out->reserved_field_pos = 24;
  out->blit_format = lumo_video_get_blit_format(out);
  return true;
}

} // namespace lumo::fwpixels
