// The firmware graphics driver: sets a mode of the Graphics Output
// Protocol, draws through the renderer into a shadow buffer whose changes
// each swap brings to the screen, and describes the framebuffer at boot.
#include <lumo/dl.h>
#include <lumo/efi/efi.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/pixplane.h>

#include "fwpixels_internal.h"

namespace lumo::fwpixels {

// Finds a Graphics Output Protocol instance at module load and registers an adapter for it. setup
// picks a firmware mode, allocates the shadow and hands it to the lumo_pixplane renderer, which
// the adapter's drawing entries call directly. swap_buffers then asks the renderer what has moved
// and what was touched, and repeats that on the screen with block transfers. A mode ends either in
// fini, which restores the firmware's mode, or in get_info_and_fini, which leaves it set. These
// calls share gop, shadow, mode_info and mode_changed.
efi_handle_t gop_handle;

namespace {

efi_gop *gop;
// Layout of what the renderer draws in, not of the hardware framebuffer; get_info hands out this
// one.
lumo_video_mode_info mode_info;
// The renderer draws here; swaps copy it to the screen.  None when it
// draws into the framebuffer itself.
void *shadow;
// Set just before the first set_mode and cleared once the mode is restored or handed on. While it
// is true, original_mode holds the mode to go back to.
bool mode_changed;
uint32_t original_mode;

constexpr uint32_t shadow_type = LUMO_VIDEO_MODE_TYPE_RGB |
                                 LUMO_VIDEO_MODE_TYPE_DOUBLE_BUFFERED |
                                 LUMO_VIDEO_MODE_TYPE_UPDATING_SWAP;

void free_pool(void *p) { lumo_efi_system_table->boot_services->free_pool(p); }
using pool_info = lumo::owner<efi_gop_mode_info, free_pool>;

// The firmware's description of a mode, freed with the guard.
bool query(uint32_t number, pool_info *out) {
  efi_uintn_t size = 0;
  efi_gop_mode_info *info = nullptr;
  if (gop->query_mode(gop, number, &size, &info) != EFI_SUCCESS || !info)
    return false;
  // The guard takes the buffer before the size is judged, so a description that is too short is
  // still freed.
  out->reset(info);
  return size >= sizeof(*info);
}

// What the renderer draws in: 32-bit blue-green-red, one row of width
// pixels per line of the shadow buffer.
void describe_shadow(unsigned int width, unsigned int height, uint32_t number,
                     lumo_video_mode_info *info) {
  *info = {};
  info->width = width;
  info->height = height;
  info->mode_type = shadow_type;
  info->bpp = 32;
  info->bytes_per_pixel = 4;
  info->pitch = width * 4;
  info->number_of_colors = 256;
  info->mode_number = number;
  info->blit_format = LUMO_VIDEO_BLIT_FORMAT_BGRA_8888;
  info->red_mask_size = info->green_mask_size = info->blue_mask_size = 8;
  info->reserved_mask_size = 8;
  // Blue stays at bit 0 from the clearing above. This is also the pixel order that the protocol's
  // block transfers expect, so a swap needs no conversion.
  info->red_field_pos = 16;
  info->green_field_pos = 8;
  info->reserved_field_pos = 24;
}

int iterate(int (*hook)(const lumo_video_mode_info *info, void *hook_arg),
            void *hook_arg) {
  for (uint32_t i = 0; i < gop->mode->max_mode; i++) {
    pool_info info;
    // A mode the firmware won't describe is skipped, so it doesn't hide the ones after it.
    if (!query(i, &info))
      continue;
    lumo_video_mode_info mode;
    describe_shadow(info->width, info->height, i, &mode);
    // A nonzero answer from the hook ends the walk and becomes the result 1; 0 means that no hook
    // call stopped it.
    if (hook(&mode, hook_arg))
      return 1;
  }
  return 0;
}

lumo_err_t init(void) {
  mode_info = {};
  return lumo_pixplane_init();
}

lumo_err_t fini(void) {
  lumo_err_t err = LUMO_ERR_NONE;
  if (mode_changed) {
    // Cleared before the attempt, so a failed restore is reported once and not tried again at
    // module unload.
    mode_changed = false;
    if (gop->set_mode(gop, original_mode) != EFI_SUCCESS)
      err = lumo_error(LUMO_ERR_IO, "cannot restore the firmware's video mode");
  }
  // The renderer was given this memory from outside and doesn't free it, so it is released here.
  lumo_free(shadow);
  shadow = nullptr;
  lumo_pixplane_fini();
  return err;
}

// The framebuffer can stand in for the shadow only where its pixels are
// the renderer's: 8-8-8 blue-green-red with a reserved byte.
bool framebuffer_drawable(const efi_gop_mode_info &info) {
  // The address limit is 4 GiB, and a scanline shorter than the visible width would make rows
  // overlap.
  return info.pixel_format == EFI_GOT_BGRA8 && gop->mode->fb_base &&
         gop->mode->fb_base < (uint64_t(1) << 32) &&
         info.pixels_per_scanline >= info.width;
}

// Keeps the current mode if it fits the request, otherwise takes the largest one that does, then
// builds the shadow and the renderer's display for it. A width and height of 0 accept any size,
// and a depth of 0 accepts any depth.
lumo_err_t setup(unsigned int width, unsigned int height, uint32_t mode_type,
                 uint32_t mode_mask) {
  unsigned int depth =
      (mode_type & LUMO_VIDEO_MODE_TYPE_DEPTH_MASK) >> LUMO_VIDEO_MODE_TYPE_DEPTH_POS;
  bool any_size = width == 0 && height == 0;
  // With an explicit size these stay at the maximum, so the "too large" test below rejects
  // nothing.
  unsigned int bound_w = ~0U, bound_h = ~0U;
  if (any_size) {
    lumo_video_edid_info edid;
    // The display's preferred size caps the search. Without a valid EDID block, or with a side of
    // 4096 or more, the cap is 800x600, and the error is cleared because setup goes on.
    if (get_edid(&edid) != LUMO_ERR_NONE ||
        lumo_video_edid_checksum(&edid) != LUMO_ERR_NONE ||
        lumo_video_edid_preferred_mode(&edid, &bound_w, &bound_h) != LUMO_ERR_NONE ||
        bound_w >= 4096 || bound_h >= 4096) {
      bound_w = 800;
      bound_h = 600;
      lumo_errno = LUMO_ERR_NONE;
    }
  }

  auto fits = [&](const efi_gop_mode_info &info, unsigned int bpp) {
    return (any_size || (info.width == width && info.height == height)) &&
           (depth == 0 || depth == bpp);
  };
  const efi_gop_mode_info *current = gop->mode->info;
  // The current mode isn't held against the EDID bound: with any size allowed, it is kept whenever
  // its format and depth suit.
  bool found = current && mode_bpp(*current) && fits(*current, mode_bpp(*current));
  uint32_t best = gop->mode->mode;
  if (found) {
    lumo_dprintf("video", "GOP: keeping mode %d\n", best);
  } else {
    lumo_dprintf("video", "GOP: %d modes detected\n", gop->mode->max_mode);
    uint64_t best_volume = 0;
    for (uint32_t i = 0; i < gop->mode->max_mode; i++) {
      pool_info info;
      if (!query(i, &info))
        continue;
      lumo_dprintf("video", "GOP: mode %d: %dx%d\n", i, info->width, info->height);
      if (info->width > bound_w || info->height > bound_h) {
        lumo_dprintf("video", "GOP: mode %d: too large\n", i);
        continue;
      }
      unsigned int bpp = mode_bpp(*info);
      if (!bpp) {
        lumo_dprintf("video", "GOP: mode %d: incompatible pixel mode\n", i);
        continue;
      }
      lumo_dprintf("video", "GOP: mode %d: depth %d\n", i, bpp);
      if (!fits(*info, bpp)) {
        lumo_dprintf("video", "GOP: mode %d: rejected\n", i);
        continue;
      }
      uint64_t volume = uint64_t(info->width) * info->height * bpp;
      // The strict comparison keeps the first of equal modes. At 32 bits, 1024x768 (25165824)
      // beats 800x600 (15360000).
      if (!found || volume > best_volume) {
        found = true;
        best = i;
        best_volume = volume;
      }
    }
  }
  if (!found) {
    lumo_dprintf("video", "GOP: no mode found\n");
    return lumo_error(LUMO_ERR_UNKNOWN_DEVICE, "no matching mode found");
  }
  if (best != gop->mode->mode) {
    // Recorded once, so a second setup without a fini between them doesn't replace the firmware's
    // own mode with one set here. Setting the flag before set_mode lets fini restore even after a
    // failed switch.
    if (!mode_changed) {
      mode_changed = true;
      original_mode = gop->mode->mode;
    }
    if (gop->set_mode(gop, best) != EFI_SUCCESS)
      return lumo_error(LUMO_ERR_IO, "cannot set the video mode");
  }

  // Read again after the switch, since it must describe the mode now in force.
  const efi_gop_mode_info &info = *gop->mode->info;
  describe_shadow(info.width, info.height, gop->mode->mode, &mode_info);
  uint64_t bytes = uint64_t(info.width) * info.height * 4;
  lumo_free(shadow);
  // Twice the screen where memory allows: the display slides down it as
  // it scrolls, instead of moving its pixels each time.
  unsigned int room = info.height;
  // At 1024x768 one screen is 3145728 bytes, so this asks for 6291456 and leaves 768 spare rows.
  // If that fails, a single screen is tried with no room to slide.
  shadow =
      2 * bytes < (uint64_t(1) << 32) ? lumo_malloc(lumo_size_t(2 * bytes)) : nullptr;
  if (!shadow) {
    lumo_errno = LUMO_ERR_NONE;
    room = 0;
    shadow = bytes < (uint64_t(1) << 32) ? lumo_malloc(lumo_size_t(bytes)) : nullptr;
  }
  void *draw = shadow;
  if (!shadow) {
    lumo_dprintf("video", "GOP: couldn't allocate shadow\n");
    lumo_errno = LUMO_ERR_NONE;
    if (!framebuffer_drawable(info))
      return lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
    // Framebuffer rows may be padded past the visible width, so the pitch comes from the scanline
    // length and not from the width.
    mode_info.pitch = info.pixels_per_scanline * 4;
    draw = reinterpret_cast<void *>(uintptr_t(gop->mode->fb_base));
  }
  lumo_dprintf("video", "GOP: initialising FB @ %p %dx%dx%d\n", draw, mode_info.width,
               mode_info.height, mode_info.bpp);
  // Single buffering in the renderer: the shadow is already the back
  // buffer, and swap_buffers copies it.
  lumo_err_t err = lumo_pixplane_setup(0, LUMO_VIDEO_MODE_TYPE_DOUBLE_BUFFERED,
                                       &mode_info, draw, nullptr, nullptr);
  if (err != LUMO_ERR_NONE) {
    lumo_dprintf("video", "GOP: Couldn't create FB target\n");
    return err;
  }
  // Must follow lumo_pixplane_setup, which resets the room to 0. Drawing straight into the
  // framebuffer keeps it at 0, so the display never slides there.
  if (shadow)
    lumo_pixplane_set_scroll_room(room);
  lumo_video_palette_data colours[16];
  lumo_memmove(colours, lumo_pixplanestd_colors, sizeof(colours));
  // Also has to come after the renderer's setup, which empties the palette.
  err = lumo_pixplane_set_palette(0, 16, colours);
  if (err != LUMO_ERR_NONE) {
    lumo_dprintf("video", "GOP: Couldn't set palette\n");
    return err;
  }
  lumo_dprintf("video", "GOP: Success\n");
  return LUMO_ERR_NONE;
}

lumo_err_t get_info(lumo_video_mode_info *info) {
  *info = mode_info;
  return LUMO_ERR_NONE;
}

// Rows scrolled since the last swap are moved on the screen itself; then
// only the rows drawn since go to the screen.
lumo_err_t swap_buffers(void) {
  // The renderer draws straight into the framebuffer in this case, so there is nothing to copy.
  if (!shadow)
    return LUMO_ERR_NONE;
  unsigned int x, y, width, height, first = 0, count = 0;
  int dy;
  bool any = false;
  // The move must be taken before the touched rows, because lumo_pixplane_take_touched_rows turns
  // a pending move into rows to copy.
  if (lumo_pixplane_take_move(&x, &y, &width, &height, &dy)) {
    // A negative dy moves the picture up. With y 0, height 768 and dy -16, rows 16 to 767 go to
    // row 0 onwards, which is 752 rows.
    const unsigned int by = unsigned(dy < 0 ? -dy : dy);
    if (gop->blt(gop, nullptr, EFI_BLT_VIDEO_TO_VIDEO, x, dy < 0 ? y + by : y, x,
                 dy < 0 ? y : y + by, width, height - by, 0) != EFI_SUCCESS) {
      // The moved rows are copied instead.
      first = y;
      count = height;
      any = true;
    }
  }
  unsigned int tfirst, tcount;
  if (lumo_pixplane_take_touched_rows(&tfirst, &tcount)) {
    // Joins the rows of a failed move with the touched ones into one span: 10 to 19 and 40 to 44
    // become 10 to 44.
    const unsigned int last =
        any && first + count > tfirst + tcount ? first + count : tfirst + tcount;
    first = any && first < tfirst ? first : tfirst;
    count = last - first;
    any = true;
  }
  // The source is the display's present start, not shadow, because scrolling slides the display
  // down the buffer. The last argument is the length of a shadow row in bytes.
  if (any &&
      gop->blt(gop, lumo_pixplane_display_pixels(), EFI_BLT_BUFFER_TO_VIDEO, 0, first, 0,
               first, mode_info.width, count, mode_info.width * 4) != EFI_SUCCESS)
    return lumo_error(LUMO_ERR_IO, "cannot copy to the screen");
  return LUMO_ERR_NONE;
}

// The operating system gets the real framebuffer, in its own layout and
// pitch; a mode without one (block transfers only) or above 4 GiB is not
// handed on.
lumo_err_t get_info_and_fini(lumo_video_mode_info *info, void **framebuffer) {
  // Checked before anything is released, so after a refusal the driver still has its shadow and
  // its renderer state.
  if (!describe_framebuffer(*gop->mode->info, info) ||
      gop->mode->fb_base + uint64_t(info->pitch) * info->height > (uint64_t(1) << 32)) {
    lumo_dprintf("video", "GOP: couldn't fill mode info\n");
    return lumo_error(LUMO_ERR_IO, "unsupported video mode");
  }
  info->mode_number = gop->mode->mode;
  *framebuffer = reinterpret_cast<void *>(uintptr_t(gop->mode->fb_base));
  lumo_pixplane_fini();
  lumo_free(shadow);
  shadow = nullptr;
  // The mode stays for the operating system.
  mode_changed = false;
  return LUMO_ERR_NONE;
}

lumo_err_t get_edid_op(lumo_video_edid_info *edid_info) { return get_edid(edid_info); }

// Entries that involve the firmware's mode or the shadow are functions of this driver; the others
// go straight to the renderer and work on its active target.
lumo_video_adapter adapter = {
    .name = "EFI GOP driver",
    .id = LUMO_VIDEO_DRIVER_EFI_GOP,
    .prio = 80,
    .init = init,
    .fini = fini,
    .setup = setup,
    .get_info = get_info,
    .get_info_and_fini = get_info_and_fini,
    .set_palette = lumo_pixplane_set_palette,
    .get_palette = lumo_pixplane_get_palette,
    .set_viewport = lumo_pixplane_set_viewport,
    .get_viewport = lumo_pixplane_get_viewport,
    .set_region = lumo_pixplane_set_region,
    .get_region = lumo_pixplane_get_region,
    .set_area_status = lumo_pixplane_set_area_status,
    .get_area_status = lumo_pixplane_get_area_status,
    .map_color = lumo_pixplane_map_color,
    .map_rgb = lumo_pixplane_map_rgb,
    .map_rgba = lumo_pixplane_map_rgba,
    .unmap_color = lumo_pixplane_unmap_color,
    .fill_rect = lumo_pixplane_fill_rect,
    .blit_bitmap = lumo_pixplane_blit_bitmap,
    .blit_render_target = lumo_pixplane_blit_render_target,
    .scroll = lumo_pixplane_scroll,
    .swap_buffers = swap_buffers,
    .create_render_target = lumo_pixplane_create_render_target,
    .delete_render_target = lumo_pixplane_delete_render_target,
    .set_active_render_target = lumo_pixplane_set_active_render_target,
    .get_active_render_target = lumo_pixplane_get_active_render_target,
    .iterate = iterate,
    .get_edid = get_edid_op,
    .print_adapter_specific_info = nullptr,
};

// Stops iterate at the first mode it can describe, which turns the walk into a test for whether
// there is one.
int any_mode(const lumo_video_mode_info *, void *) { return 1; }

bool registered;

} // namespace

} // namespace lumo::fwpixels

using namespace lumo::fwpixels;

LUMO_MOD_INIT(fwpixels) {
  efi_guid_t guid = EFI_GOP_GUID;
  efi_uintn_t count = 0;
  lumo::heap_ptr<efi_handle_t> handles(
      lumo_efi_locate_handle(EFI_BY_PROTOCOL, &guid, nullptr, &count));
  if (!handles || count == 0) {
    lumo_dprintf("video", "GOP: no handles\n");
    // A machine without this protocol is no failure of the module, so no error is left behind.
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  for (efi_uintn_t i = 0; i < count; i++) {
    // iterate works on the global gop, so each candidate is stored there before it is probed.
    gop = static_cast<efi_gop *>(
        lumo_efi_open_protocol(handles[i], &guid, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
    if (gop && gop->mode && iterate(any_mode, nullptr)) {
      lumo_dprintf("video", "GOP: found usable mode\n");
      // get_edid opens its protocols on this handle, so it is set before the adapter is
      // registered.
      gop_handle = handles[i];
      lumo_video_register(&adapter);
      registered = true;
      return;
    }
  }
  gop = nullptr;
  lumo_dprintf("video", "GOP: no usable mode\n");
}

LUMO_MOD_FINI(fwpixels) {
  if (!registered)
    return;
  // Leaves the mode through the core when it is the active driver.
  lumo_video_unregister(&adapter);
  // fini clears the flag when it runs, so this acts only if the mode is still changed after
  // unregistering.
  if (mode_changed) {
    gop->set_mode(gop, original_mode);
    mode_changed = false;
  }
  registered = false;
  gop = nullptr;
}
