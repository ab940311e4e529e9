// The kernel's video: the mode `gfxpayload' names (else the driver's
// choice), and the framebuffer's description in the parameter block.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/video.h>
#include <lumo/writer.h>

#include "linux_internal.h"

namespace lumo::bzimage {

namespace {

constexpr uint8_t video_type_vesa = 0x23;
constexpr uint8_t video_type_efi = 0x70;
constexpr uint64_t lfb_granule = 0x10000;

// The list gfxpayload names, with the driver's own choice after it.
lumo_err_t request_mode(const char *payload) {
  if (!payload || !*payload)
    return lumo_video_set_mode("auto", LUMO_VIDEO_MODE_TYPE_PURE_TEXT, 0);
  lumo_size_t len = lumo_strlen(payload);
  lumo::heap_ptr<char> modes(static_cast<char *>(lumo_malloc(len + sizeof(";auto"))));
  if (!modes)
    return lumo_errno;
  lumo_memmove(modes.get(), payload, len);
  lumo_memmove(modes.get() + len, ";auto", sizeof(";auto"));
  return lumo_video_set_mode(modes.get(), LUMO_VIDEO_MODE_TYPE_PURE_TEXT, 0);
}

void set_mode(void) {
  if (request_mode(lumo_env_get("gfxpayload")) != LUMO_ERR_NONE) {
    lumo_print_error();
    lumo_printf("Booting in blind mode\n");
    lumo_errno = LUMO_ERR_NONE;
  }
}

// The kernel's fields are 16 and 32 bits wide: a framebuffer they cannot
// describe is not handed on.
bool fits_fields(const lumo_video_mode_info &info, uint64_t size) {
  return info.width <= 0xffff && info.height <= 0xffff && info.pitch <= 0xffff &&
         info.bpp <= 0xffff && size <= 0xffffffffULL;
}

} // namespace

void set_video(uint8_t *params) {
  set_mode();
  set_no_video(params);
  const char *force = lumo_env_get("gfxpayloadforcelfb");
  bool force_efi = force && (force[0] == '1' || force[0] == 'y');
  uint32_t driver = lumo_video_get_driver_id();
  lumo_video_mode_info probe;
  if (driver == LUMO_VIDEO_DRIVER_NONE || lumo_video_get_info(&probe) != LUMO_ERR_NONE) {
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  lumo_video_mode_info info = {};
  void *framebuffer = nullptr;
  if (lumo_video_get_info_and_fini(&info, &framebuffer) != LUMO_ERR_NONE) {
    lumo_print_error();
    lumo_printf("Booting in blind mode\n");
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  uint64_t size =
      (uint64_t(info.pitch) * info.height + lfb_granule - 1) & ~(lfb_granule - 1);
  if (!fits_fields(info, size)) {
    lumo_printf("Booting in blind mode\n");
    return;
  }
  uint8_t type = 0;
  if (force_efi || (driver >= 2 && driver <= 15))
    type = video_type_efi;
  else if (driver == 1)
    type = video_type_vesa;
  if (type == video_type_vesa)
    size /= lfb_granule;

  writer p(params, params_size);
  p.at(LFB_WIDTH).put_u16le(uint16_t(info.width));
  p.at(LFB_HEIGHT).put_u16le(uint16_t(info.height));
  p.at(LFB_DEPTH).put_u16le(uint16_t(info.bpp));
  p.at(LFB_BASE).put_u32le(uint32_t(reinterpret_cast<uintptr_t>(framebuffer)));
  p.at(LFB_SIZE).put_u32le(uint32_t(size));
  p.at(LFB_LINELENGTH).put_u16le(uint16_t(info.pitch));
  p.at(RED_SIZE).put_u8(uint8_t(info.red_mask_size));
  p.at(RED_POS).put_u8(uint8_t(info.red_field_pos));
  p.at(GREEN_SIZE).put_u8(uint8_t(info.green_mask_size));
  p.at(GREEN_POS).put_u8(uint8_t(info.green_field_pos));
  p.at(BLUE_SIZE).put_u8(uint8_t(info.blue_mask_size));
  p.at(BLUE_POS).put_u8(uint8_t(info.blue_field_pos));
  p.at(RSVD_SIZE).put_u8(uint8_t(info.reserved_mask_size));
  p.at(RSVD_POS).put_u8(uint8_t(info.reserved_field_pos));
  p.at(ORIG_VIDEO_IS_VGA).put_u8(type);
}

} // namespace lumo::bzimage
