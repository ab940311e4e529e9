// The standard colours: 16 text colours, then a 6x6x6 colour cube and a
// grey ramp.
#include "pixplane_internal.h"

namespace {

// The index picks one of three runs: 0 to 15 come from the array, 16 to 231 are computed as the
// cube, and 232 to 255 as the ramp. Callers must keep i below 256, or the grey sum no longer fits
// a byte.
constexpr lumo_video_palette_data entry(unsigned int i) {
  constexpr lumo_video_palette_data text[16] = {
      {0x00, 0x00, 0x00, 0xff}, {0x00, 0x00, 0xa8, 0xff}, {0x00, 0xa8, 0x00, 0xff},
      {0x00, 0xa8, 0xa8, 0xff}, {0xa8, 0x00, 0x00, 0xff}, {0xa8, 0x00, 0xa8, 0xff},
      {0xa8, 0x54, 0x00, 0xff}, {0xa8, 0xa8, 0xa8, 0xff}, {0x54, 0x54, 0x54, 0xff},
      {0x54, 0x54, 0xfe, 0xff}, {0x54, 0xfe, 0x54, 0xff}, {0x54, 0xfe, 0xfe, 0xff},
      {0xfe, 0x54, 0x54, 0xff}, {0xfe, 0x54, 0xfe, 0xff}, {0xfe, 0xfe, 0x54, 0xff},
      {0xfe, 0xfe, 0xfe, 0xff},
  };
  if (i < 16)
    return text[i];
  if (i < 16 + 216) {
    // The offset is read as three base-6 digits, the last changing fastest, and each digit times
    // 51 spans 0 to 255. Index 110 gives c = 94, digits 2, 3, 4 and components 102, 153, 204.
    unsigned int c = i - 16;
    return {uint8_t(c / 36 * 51), uint8_t(c / 6 % 6 * 51), uint8_t(c % 6 * 51), 0xff};
  }
  // Runs from 8 at index 232 to 238 at 255.
  uint8_t grey = uint8_t((i - 232) * 10 + 8);
  return {grey, grey, grey, 0xff};
}

} // namespace

// Constant-initialised: plug-ins have no constructors to run.
#define LUMO_STD4(n) entry(n), entry(n + 1), entry(n + 2), entry(n + 3)
#define LUMO_STD16(n) LUMO_STD4(n), LUMO_STD4(n + 4), LUMO_STD4(n + 8), LUMO_STD4(n + 12)
#define LUMO_STD64(n)                                                                    \
  LUMO_STD16(n), LUMO_STD16(n + 16), LUMO_STD16(n + 32), LUMO_STD16(n + 48)

constinit const lumo_video_palette_data lumo_pixplanestd_colors[LUMO_VIDEO_MAX_PALETTE] =
    {LUMO_STD64(0), LUMO_STD64(64), LUMO_STD64(128), LUMO_STD64(192)};
