// Shared by the files of the firmware graphics driver.
#ifndef LUMO_FWPIXELS_INTERNAL_H
#define LUMO_FWPIXELS_INTERNAL_H 1

#include <lumo/efi/graphics.h>
#include <lumo/video.h>

namespace lumo::fwpixels {

// Bits per pixel of a firmware mode; 0 when the loader cannot use it.
unsigned int mode_bpp(const efi_gop_mode_info &info);
// The channel layout of a firmware mode as the operating system sees it;
// false for a mode without a usable framebuffer.
bool describe_framebuffer(const efi_gop_mode_info &info, lumo_video_mode_info *out);
lumo_err_t get_edid(lumo_video_edid_info *edid_info);

} // namespace lumo::fwpixels

#endif
