// The Graphics Output Protocol over a screen model: the current mode's
// pixels in host memory, in the mode's own pixel format and pitch, which
// tests read back as RGB; and the EDID protocols.
#include "internal.h"

namespace fake {

namespace {

// Keeps one screen as a byte array laid out like the current mode's framebuffer, and serves the
// graphics protocol from it. reset_graphics fills the protocol structures and installs them, with
// the EDID data, on one new handle. enter_mode resizes and clears the pixels and republishes the
// framebuffer address, for the reset as well as for SetMode. Blt and the test accessors reach the
// pixels through read_pixel and write_pixel, which convert between the mode's format and blue,
// green, red; code that draws through the framebuffer address changes the same bytes.
struct screen {
  efi_gop gop;
  efi_gop_mode mode;
  efi_gop_mode_info info;
  efi_edid_protocol edid_active;
  efi_edid_protocol edid_discovered;
  std::vector<lumo_host_video_mode> modes;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> edid_active_bytes;
  std::vector<uint8_t> edid_discovered_bytes;
  unsigned set_mode_calls = 0;
  unsigned blt_rows = 0;
  bool video_to_video_fails = false;
};

// Null until the first reset_graphics, then reused by later resets, so the protocol structures
// keep their addresses. The accessors at the end of the file need that first reset.
screen *the_screen;

// The zero test is needed because __builtin_ctz and __builtin_clz are undefined for 0.
unsigned mask_shift(uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; }
// Distance from the lowest to the highest set bit, so a mask is taken to be contiguous: 0x07e0
// gives 32 - 21 - 5 = 6.
unsigned mask_bits(uint32_t mask) {
  return mask ? 32 - __builtin_clz(mask) - mask_shift(mask) : 0;
}

unsigned bytes_per_pixel(const lumo_host_video_mode &m) {
  if (m.pixel_format != EFI_GOT_BITMASK)
    return 4;
  uint32_t all = m.masks.r | m.masks.g | m.masks.b | m.masks.a;
  // The highest bit used by a mask, the reserved one included, rounded up to whole bytes: 5-6-5
  // masks end at bit 15 and give (16 + 7) / 8 = 2.
  return all ? (32 - __builtin_clz(all) + 7) / 8 : 4;
}

// The pitch in pixels, not bytes; 0 in the configuration means rows without padding.
unsigned scanline(const lumo_host_video_mode &m) {
  return m.pixels_per_scanline ? m.pixels_per_scanline : m.width;
}

// Checks no bounds, so callers must stay on the screen. With a pitch of 832 and 4 bytes per pixel,
// x = 3, y = 2 lies at (2 * 832 + 3) * 4 = 6668.
uint8_t *pixel_at(unsigned x, unsigned y) {
  const lumo_host_video_mode &m = the_screen->modes[the_screen->mode.mode];
  return the_screen->pixels.data() + (size_t(y) * scanline(m) + x) * bytes_per_pixel(m);
}

// Widens a narrow channel to 8 bits by filling the low bits with ones unless the value is 0, so
// black stays 0 and full intensity becomes 255. In 5 bits, 31 gives 248 | 7 = 255 and 25 gives 200
// | 7 = 207.
uint32_t channel_in(uint32_t value, uint32_t mask) {
  unsigned bits = mask_bits(mask);
  uint32_t v = (value & mask) >> mask_shift(mask);
  return bits >= 8 ? v >> (bits - 8)
                   : (v << (8 - bits)) | (v ? (1U << (8 - bits)) - 1 : 0);
}

// Narrow channels keep only the top bits: 200 under the mask 0xf800 becomes 25 << 11 = 0xc800,
// which channel_in reads back as 207. A test comparing colours in such a mode must allow for that
// loss. An empty mask contributes nothing.
uint32_t channel_out(uint8_t value, uint32_t mask) {
  unsigned bits = mask_bits(mask);
  return bits ? ((uint32_t(value) >> (8 - (bits > 8 ? 8 : bits))) << mask_shift(mask)) &
                    mask
              : 0;
}

void write_pixel(unsigned x, unsigned y, const efi_gop_blt_pixel &p) {
  const lumo_host_video_mode &m = the_screen->modes[the_screen->mode.mode];
  uint8_t *d = pixel_at(x, y);
  switch (m.pixel_format) {
  case EFI_GOT_RGBA8:
    d[0] = p.red;
    d[1] = p.green;
    d[2] = p.blue;
    d[3] = 0;
    break;
  case EFI_GOT_BITMASK: {
    uint32_t v = channel_out(p.red, m.masks.r) | channel_out(p.green, m.masks.g) |
                 channel_out(p.blue, m.masks.b);
    std::memcpy(d, &v, bytes_per_pixel(m));
    break;
  }
  // Blt-only modes land here too; their pixels are kept in blue, green, red order though no
  // framebuffer address is published.
  default:
    d[0] = p.blue;
    d[1] = p.green;
    d[2] = p.red;
    d[3] = 0;
    break;
  }
}

efi_gop_blt_pixel read_pixel(unsigned x, unsigned y) {
  const lumo_host_video_mode &m = the_screen->modes[the_screen->mode.mode];
  const uint8_t *d = pixel_at(x, y);
  switch (m.pixel_format) {
  case EFI_GOT_RGBA8:
    return {d[2], d[1], d[0], 0};
  case EFI_GOT_BITMASK: {
    // Starts at zero because modes of 2 or 3 bytes per pixel fill only part of it.
    uint32_t v = 0;
    std::memcpy(&v, d, bytes_per_pixel(m));
    return {uint8_t(channel_in(v, m.masks.b)), uint8_t(channel_in(v, m.masks.g)),
            uint8_t(channel_in(v, m.masks.r)), 0};
  }
  default:
    return {d[0], d[1], d[2], 0};
  }
}

void describe(efi_gop_mode_info *info, const lumo_host_video_mode &m) {
  *info = {};
  info->width = m.width;
  info->height = m.height;
  info->pixel_format = m.pixel_format;
  info->pixel_bitmask = m.masks;
  info->pixels_per_scanline = scanline(m);
}

void enter_mode(uint32_t number) {
  screen &sc = *the_screen;
  const lumo_host_video_mode &m = sc.modes[number];
  sc.mode.mode = number;
  describe(&sc.info, m);
  // Entering a mode blacks the screen, even when it is the current one. The assignment can also
  // move the storage, so the base address is taken afterwards and pointers from before the change
  // must not be used.
  sc.pixels.assign(size_t(scanline(m)) * m.height * bytes_per_pixel(m), 0);
  bool blt_only = m.pixel_format == EFI_GOT_BLT_ONLY;
  sc.mode.fb_base = blt_only ? 0 : uintptr_t(sc.pixels.data());
  sc.mode.fb_size = blt_only ? 0 : efi_uintn_t(sc.pixels.size());
}

efi_status_t EFIAPI query_mode(efi_gop *, uint32_t number, efi_uintn_t *size,
                               efi_gop_mode_info **info) {
  if (boot_services_gone("QueryMode"))
    return EFI_UNSUPPORTED;
  if (number >= the_screen->modes.size() || !size || !info)
    return EFI_INVALID_PARAMETER;
  // The description goes into a pool block that the caller frees, as UEFI specifies for QueryMode.
  // The outputs are written only once the allocation has succeeded.
  void *block;
  efi_status_t status = current_boot_services()->allocate_pool(EFI_BOOT_SERVICES_DATA,
                                                               sizeof(**info), &block);
  if (status != EFI_SUCCESS)
    return status;
  *info = static_cast<efi_gop_mode_info *>(block);
  describe(*info, the_screen->modes[number]);
  *size = sizeof(**info);
  return EFI_SUCCESS;
}

efi_status_t EFIAPI set_mode(efi_gop *, uint32_t number) {
  if (boot_services_gone("SetMode"))
    return EFI_UNSUPPORTED;
  if (number >= the_screen->modes.size())
    return EFI_UNSUPPORTED;
  // Counts accepted requests only; the mode entered by reset_graphics is not included.
  the_screen->set_mode_calls++;
  enter_mode(number);
  return EFI_SUCCESS;
}

efi_status_t EFIAPI blt(efi_gop *, void *buffer, uint32_t operation, efi_uintn_t sx,
                        efi_uintn_t sy, efi_uintn_t dx, efi_uintn_t dy, efi_uintn_t width,
                        efi_uintn_t height, efi_uintn_t delta) {
  if (boot_services_gone("Blt"))
    return EFI_UNSUPPORTED;
  const efi_gop_mode_info &info = the_screen->info;
  // Checks the video side alone; the caller's buffer must be large enough by itself. On a width of
  // 800, x = 700 with width 100 just fits.
  auto fits = [&](uint64_t x, uint64_t y) {
    return x + width <= info.width && y + height <= info.height;
  };
  auto *pixels = static_cast<efi_gop_blt_pixel *>(buffer);
  if (!width || !height || (!pixels && operation != EFI_BLT_VIDEO_TO_VIDEO))
    return EFI_INVALID_PARAMETER;
  // delta is in bytes, while the loops index pixels: 3200 bytes make a stride of 800. Zero means
  // rows packed at the width of the area.
  size_t stride = delta ? delta / sizeof(efi_gop_blt_pixel) : width;
  switch (operation) {
  case EFI_BLT_VIDEO_FILL:
    if (!fits(dx, dy))
      return EFI_INVALID_PARAMETER;
    for (efi_uintn_t j = 0; j < height; j++)
      for (efi_uintn_t i = 0; i < width; i++)
        write_pixel(dx + i, dy + j, pixels[0]);
    return EFI_SUCCESS;
  case EFI_BLT_BUFFER_TO_VIDEO:
    if (!fits(dx, dy))
      return EFI_INVALID_PARAMETER;
    // Only buffer-to-video rows that passed the bounds check are counted, not fills or screen
    // copies.
    the_screen->blt_rows += height;
    for (efi_uintn_t j = 0; j < height; j++)
      for (efi_uintn_t i = 0; i < width; i++)
        write_pixel(dx + i, dy + j, pixels[(sy + j) * stride + sx + i]);
    return EFI_SUCCESS;
  case EFI_BLT_VIDEO_TO_BLT_BUFFER:
    if (!fits(sx, sy))
      return EFI_INVALID_PARAMETER;
    for (efi_uintn_t j = 0; j < height; j++)
      for (efi_uintn_t i = 0; i < width; i++)
        pixels[(dy + j) * stride + dx + i] = read_pixel(sx + i, sy + j);
    return EFI_SUCCESS;
  case EFI_BLT_VIDEO_TO_VIDEO: {
    if (!fits(sx, sy) || !fits(dx, dy))
      return EFI_INVALID_PARAMETER;
    if (the_screen->video_to_video_fails)
      return EFI_DEVICE_ERROR;
    // Read whole before writing: the areas may overlap.
    std::vector<efi_gop_blt_pixel> area(size_t(width) * height);
    for (efi_uintn_t j = 0; j < height; j++)
      for (efi_uintn_t i = 0; i < width; i++)
        area[j * width + i] = read_pixel(sx + i, sy + j);
    for (efi_uintn_t j = 0; j < height; j++)
      for (efi_uintn_t i = 0; i < width; i++)
        write_pixel(dx + i, dy + j, area[j * width + i]);
    return EFI_SUCCESS;
  }
  default:
    return EFI_UNSUPPORTED;
  }
}

} // namespace

void reset_graphics(state &s) {
  if (!the_screen)
    the_screen = new screen;
  screen &sc = *the_screen;
  sc.modes = s.config.video_modes;
  sc.set_mode_calls = 0;
  sc.blt_rows = 0;
  sc.video_to_video_fails = s.config.video_to_video_fails;
  sc.gop.query_mode = query_mode;
  sc.gop.set_mode = set_mode;
  sc.gop.blt = blt;
  sc.gop.mode = &sc.mode;
  sc.mode = {};
  sc.mode.info = &sc.info;
  sc.mode.info_size = sizeof(sc.info);
  sc.pixels.clear();
  // Without modes the firmware has no graphics: neither the output protocol nor EDID is installed,
  // and the framebuffer address stays null.
  if (sc.modes.empty())
    return;
  sc.mode.max_mode = uint32_t(sc.modes.size());
  enter_mode(s.config.video_mode < sc.modes.size() ? s.config.video_mode : 0);
  efi_handle_t handle = new_handle(s);
  install(handle, EFI_GOP_GUID, &sc.gop);
  sc.edid_active_bytes = s.config.edid_active;
  sc.edid_discovered_bytes = s.config.edid_discovered;
  if (!sc.edid_active_bytes.empty()) {
    // The protocol points into the screen's own copy of the bytes, which must not be resized while
    // it is installed.
    sc.edid_active = {uint32_t(sc.edid_active_bytes.size()), sc.edid_active_bytes.data()};
    install(handle, EFI_EDID_ACTIVE_GUID, &sc.edid_active);
  }
  if (!sc.edid_discovered_bytes.empty()) {
    sc.edid_discovered = {uint32_t(sc.edid_discovered_bytes.size()),
                          sc.edid_discovered_bytes.data()};
    install(handle, EFI_EDID_DISCOVERED_GUID, &sc.edid_discovered);
  }
}

} // namespace fake

uint32_t lumo_host_video_mode_number() { return fake::the_screen->mode.mode; }

unsigned lumo_host_video_set_mode_calls() { return fake::the_screen->set_mode_calls; }

unsigned lumo_host_video_blt_rows() { return fake::the_screen->blt_rows; }

// Packs the colour as 0xRRGGBB whatever the mode's format. The coordinates must be on the screen,
// as nothing checks them here.
uint32_t lumo_host_video_pixel(unsigned x, unsigned y) {
  efi_gop_blt_pixel p = fake::read_pixel(x, y);
  return (uint32_t(p.red) << 16) | (p.green << 8) | p.blue;
}

uint8_t *lumo_host_video_framebuffer() {
  return reinterpret_cast<uint8_t *>(uintptr_t(fake::the_screen->mode.fb_base));
}
