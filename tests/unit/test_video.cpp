// The video core's mode strings against a scripted driver, and the
// firmware graphics driver on the fake firmware's screen model: mode
// choice, drawing that reaches the screen, EDID, restoring and the
// framebuffer handed to Linux.
#include <gtest/gtest.h>

#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/video.h>

#include <string>
#include <vector>

#include "loader/i386/linux_internal.h"
#include "support/env_scope.h"
#include "support/firmware.h"

// The tests call the module's entry and exit points directly, so loading and unloading the
// firmware driver can happen in the middle of a test.
LUMO_EXTERN_C void lumo_mod_init_fwpixels(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fwpixels(void);

namespace {

// A driver that offers the sizes of `modes' at the depths of `depths' and
// records what it was asked.
struct script {
  // Order matters: a request for any size gets the first entry, so with the fixture's list that is
  // 640x480.
  std::vector<std::pair<unsigned, unsigned>> modes;
  std::vector<unsigned> depths = {32};
  std::vector<std::string> calls;
  lumo_video_mode_info current = {};
  bool fini_fails = false;
} drv;

lumo_err_t s_init() {
  drv.calls.push_back("init");
  return LUMO_ERR_NONE;
}
// The call is recorded before the failure is reported, so a test can see that the driver was asked
// to end even when it answers with an error.
lumo_err_t s_fini() {
  drv.calls.push_back("fini");
  return drv.fini_fails ? lumo_error(LUMO_ERR_IO, "cannot restore") : LUMO_ERR_NONE;
}
// The depth wanted sits in bits 8 to 15 of value and counts only when mask covers those bits:
// value 0x2000 under mask 0xff00 asks for 32. A result of 0 means any depth will do, and a width
// and height both 0 mean any size.
lumo_err_t s_setup(unsigned w, unsigned h, uint32_t value, uint32_t mask) {
  drv.calls.push_back("setup " + std::to_string(w) + "x" + std::to_string(h) + " " +
                      std::to_string((value >> 8) & 0xff));
  unsigned want = (mask & 0xff00) ? (value >> 8) & 0xff : 0;
  // Sizes are the outer loop, so the first size that fits wins with its first fitting depth. A
  // failed search leaves drv.current as it was.
  for (auto [mw, mh] : drv.modes)
    for (unsigned d : drv.depths)
      if ((w == 0 && h == 0) || (mw == w && mh == h))
        if (!want || want == d) {
          drv.current = {};
          drv.current.width = mw;
          drv.current.height = mh;
          drv.current.bpp = d;
          drv.current.mode_type = LUMO_VIDEO_MODE_TYPE_RGB;
          return LUMO_ERR_NONE;
        }
  return lumo_error(LUMO_ERR_UNKNOWN_DEVICE, "no matching mode found");
}
lumo_err_t s_get_info(lumo_video_mode_info *info) {
  *info = drv.current;
  return LUMO_ERR_NONE;
}

// The tests tell drivers apart by id and order them by prio. Callbacks not named here are null.
lumo_video_adapter scripted = {
    .name = "scripted",
    .id = 7,
    .prio = 10,
    .init = s_init,
    .fini = s_fini,
    .setup = s_setup,
    .get_info = s_get_info,
};

// user has to stay the first member: on_leaving gets a pointer to it and casts that back to the
// whole watcher.
struct watcher {
  lumo_video_display_user user;
  int told = 0;
  bool active_when_told = false;
};

// Notes whether an adapter was still active at the moment of the call. A user that must still draw
// or clean up through the driver depends on that order, which could not be seen afterwards.
void on_leaving(lumo_video_display_user *u) {
  auto *w = reinterpret_cast<watcher *>(u);
  w->told++;
  w->active_when_told = lumo_video_adapter_active != nullptr;
}

// Registers the scripted driver with a fresh script, and a watcher that counts how often the
// display is left. Both are undone after each test because the core keeps them in global lists.
class VideoCore : public ::testing::Test {
protected:
  void SetUp() override {
    lumo_errno = LUMO_ERR_NONE;
    drv = script{};
    drv.modes = {{640, 480}, {1024, 768}};
    lumo_video_register(&scripted);
    watch.user.leaving = on_leaving;
    lumo_video_display_user_add(&watch.user);
  }
  // The core holds a pointer into this fixture, so the watcher has to leave the list before the
  // fixture is destroyed.
  void TearDown() override {
    lumo_video_display_user_remove(&watch.user);
    lumo_video_unregister(&scripted);
    lumo_errno = LUMO_ERR_NONE;
  }
  watcher watch;
};

TEST_F(VideoCore, ModeStrings) {
  // No entry matches 1280x1024, so the list moves on to auto, which takes the first size offered.
  EXPECT_EQ(lumo_video_set_mode("1280x1024;auto", 0x40, 0), LUMO_ERR_NONE);
  EXPECT_EQ(drv.current.width, 640U);
  EXPECT_EQ(lumo_video_get_driver_id(), 7U);
  // keep with a graphics mode set touches nothing.
  drv.calls.clear();
  EXPECT_EQ(lumo_video_set_mode("keep", 0x40, 0), LUMO_ERR_NONE);
  EXPECT_TRUE(drv.calls.empty());
  // "text" is skipped when text is not acceptable.
  EXPECT_EQ(lumo_video_set_mode("text;1024x768", 0x40, 0), LUMO_ERR_NONE);
  EXPECT_EQ(drv.current.width, 1024U);
  // With both arguments 0, unlike the calls above, text is acceptable. It ends the graphics
  // driver, which is why keep on the next call has nothing to keep and fails.
  EXPECT_EQ(lumo_video_set_mode("text", 0, 0), LUMO_ERR_NONE);
  EXPECT_EQ(lumo_video_get_driver_id(), 0U);
  EXPECT_EQ(lumo_video_set_mode("keep", 0x40, 0), LUMO_ERR_BAD_ARGUMENT);
  // The driver's own "no matching mode" error does not come through: once the last item has
  // failed, the caller gets a bad argument error.
  EXPECT_EQ(lumo_video_set_mode("800x600", 0x40, 0), LUMO_ERR_BAD_ARGUMENT);
}

TEST_F(VideoCore, DriversAreTriedByPriorityNewcomersFirstOnTies) {
  // The copies share the callbacks and the global script, so only the id shows which driver was
  // chosen.
  lumo_video_adapter same = scripted, higher = scripted;
  same.id = 8;
  higher.id = 9;
  higher.prio = 11;
  lumo_video_register(&same);
  lumo_video_register(&higher);
  // The list runs 9, 8, 7: priority 11 first, then the two with priority 10, the later registered
  // one ahead.
  EXPECT_EQ(lumo_video_adapter_list, &higher);
  EXPECT_EQ(lumo_video_adapter_list->next, &same);
  EXPECT_EQ(lumo_video_adapter_list->next->next, &scripted);
  ASSERT_EQ(lumo_video_set_mode("auto", 0x40, 0), LUMO_ERR_NONE);
  EXPECT_EQ(lumo_video_get_driver_id(), 9U);
  // Unregistering the active driver also ends it, so the id drops to 0 and no pointer to it stays
  // active.
  lumo_video_unregister(&higher);
  EXPECT_EQ(lumo_video_get_driver_id(), 0U);
  // Both copies live on this function's stack and are linked into the global list, so they have to
  // be taken out before the test returns.
  lumo_video_unregister(&same);
  EXPECT_EQ(lumo_video_adapter_list, &scripted);
}

TEST_F(VideoCore, BadItemsFailNamingTheItem) {
  // These cover a missing width, height or separator, trailing parts, and depths out of range. 300
  // does not fit the eight bits that carry the depth; cut to them it would turn into 44.
  for (const char *bad : {"foo", "1024", "1024x", "x768", "1024x768x0", "1024x768x300",
                          "1024x768x16x2", "1024y768"}) {
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(lumo_video_set_mode(bad, 0x40, 0), LUMO_ERR_BAD_ARGUMENT) << bad;
    EXPECT_EQ(std::string(lumo_errmsg),
              std::string("invalid video mode specification `") + bad + "'");
  }
  // The item is named alone, without the rest of the list.
  EXPECT_EQ(lumo_video_set_mode("auto;foo ;640x480", 0x40, 0), LUMO_ERR_NONE);
  // A size nobody offers only moves on to the next item, but a malformed item ends the whole list,
  // even though 640x480 after it could be set. In the call above auto succeeds first, so foo does
  // no harm.
  EXPECT_EQ(lumo_video_set_mode("1600x1200;foo ;640x480", 0x40, 0),
            LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "invalid video mode specification `foo'");
  // Numbers take base prefixes: 0x400x0x300 is 1024x768.
  EXPECT_EQ(lumo_video_set_mode("0x400x0x300", 0x40, 0), LUMO_ERR_NONE);
  EXPECT_EQ(drv.current.width, 1024U);
}

TEST_F(VideoCore, EachItemStartsFromTheCallersSelector) {
  drv.depths = {32};
  EXPECT_EQ(lumo_video_set_mode("800x600x16;1024x768x32", 0x40, 0), LUMO_ERR_NONE);
  EXPECT_EQ(drv.current.width, 1024U);
  // The 16 of the failed first item must not stick. If it did, auto would ask for 16 bits too and
  // find nothing among depths of 32.
  EXPECT_EQ(lumo_video_set_mode("640x480x16;auto", 0x40, 0), LUMO_ERR_NONE);
  EXPECT_EQ(drv.current.bpp, 32U);
  // A depth asked for is matched: 16 bpp is not offered.
  EXPECT_EQ(lumo_video_set_mode("640x480x16", 0x40, 0), LUMO_ERR_BAD_ARGUMENT);
}

TEST_F(VideoCore, LeavingAModeTellsUsersWhileTheDriverIsActive) {
  ASSERT_EQ(lumo_video_set_mode("auto", 0x40, 0), LUMO_ERR_NONE);
  // The first mode set has no earlier mode to leave, so nobody is told. The second one replaces a
  // mode and tells the watcher once.
  EXPECT_EQ(watch.told, 0);
  ASSERT_EQ(lumo_video_set_mode("1024x768", 0x40, 0), LUMO_ERR_NONE);
  EXPECT_EQ(watch.told, 1);
  EXPECT_TRUE(watch.active_when_told);
  // A fini that fails still ends the driver: nothing draws through it.
  drv.fini_fails = true;
  EXPECT_EQ(lumo_video_restore(), LUMO_ERR_IO);
  EXPECT_EQ(watch.told, 2);
  EXPECT_EQ(lumo_video_get_driver_id(), 0U);
  EXPECT_EQ(lumo_video_fill_rect(0, 0, 0, 1, 1), LUMO_ERR_BAD_DEVICE);
  // The pointer starts with a junk value so that the check below can see the failing call
  // overwrite it with the display target.
  lumo_video_render_target *t = reinterpret_cast<lumo_video_render_target *>(1);
  EXPECT_EQ(lumo_video_create_render_target(&t, 4, 4, 0), LUMO_ERR_BAD_DEVICE);
  EXPECT_EQ(t, LUMO_VIDEO_RENDER_TARGET_DISPLAY);
}

TEST(VideoEdid, ChecksumAndPreferredMode) {
  lumo_video_edid_info edid = {};
  edid.version = 1;
  edid.feature_support = LUMO_VIDEO_EDID_PREFERRED_TIMING_MODE;
  uint8_t *t = edid.detailed_timings[0];
  // The first bytes of a detailed timing hold the pixel clock. It has to be nonzero, because a
  // zero there marks a descriptor that is no timing.
  t[0] = 0x01;
  // The low eight bits of the width are in byte 2 and the upper four in the high half of byte 4:
  // 0x500 is 1280. The height is split the same way over bytes 5 and 7: 0x320 is 800.
  t[2] = 0x00, t[4] = 0x50; // 1280
  t[5] = 0x20, t[7] = 0x30; // 800
  auto *bytes = reinterpret_cast<uint8_t *>(&edid);
  unsigned sum = 0;
  for (int i = 0; i < 127; i++)
    sum += bytes[i];
  // The last byte makes all 128 bytes add up to 0 modulo 256. The cast turns 0x100 into 0 when the
  // other bytes already do.
  edid.checksum = uint8_t(0x100 - sum % 256);
  EXPECT_EQ(lumo_video_edid_checksum(&edid), LUMO_ERR_NONE);
  unsigned w = 0, h = 0;
  EXPECT_EQ(lumo_video_edid_preferred_mode(&edid, &w, &h), LUMO_ERR_NONE);
  EXPECT_EQ(w, 1280U);
  EXPECT_EQ(h, 800U);
  edid.checksum++;
  EXPECT_EQ(lumo_video_edid_checksum(&edid), LUMO_ERR_BAD_DEVICE);
  // Without the preferred timing flag the first detailed timing is not taken as the preferred
  // mode, though its bytes are still there.
  edid.feature_support = 0;
  EXPECT_EQ(lumo_video_edid_preferred_mode(&edid, &w, &h), LUMO_ERR_BAD_DEVICE);
  lumo_errno = LUMO_ERR_NONE;
}

// Builds the same kind of block as raw bytes, as the firmware would hand it over. Bytes up to 127
// are written whatever size says, so size must be at least 128; a shorter EDID is made by cutting
// the result.
std::vector<uint8_t> edid_block(unsigned width, unsigned height, size_t size = 128) {
  std::vector<uint8_t> e(size, 0);
  e[18] = 1;
  e[24] = 2;
  e[54] = 1;
  // For a width of 1024, 0x400, byte 56 gets 0x00 and byte 58 gets 0x40, the upper bits moved to
  // the high half.
  e[56] = width & 0xff, e[58] = (width >> 4) & 0xf0;
  e[59] = height & 0xff, e[61] = (height >> 4) & 0xf0;
  unsigned sum = 0;
  for (int i = 0; i < 127; i++)
    sum += e[i];
  e[127] = uint8_t(0x100 - sum % 256);
  return e;
}

// SetUp only fills in the configuration. A test changes it first and then calls Start, which boots
// the fake firmware with it and loads the driver. Mode numbers in the tests are indices into
// config.video_modes, and the firmware starts in number 1, 800x600.
class Gop : public FirmwareTest {
protected:
  void SetUp() override {
    lumo_errno = LUMO_ERR_NONE;
    config.video_modes = {{640, 480}, {800, 600}, {1024, 768}, {1280, 800}};
    config.video_mode = 1;
  }
  void Start() {
    Boot();
    lumo_mod_init_fwpixels(nullptr);
  }
  void TearDown() override {
    lumo_mod_fini_fwpixels();
    lumo_errno = LUMO_ERR_NONE;
  }
  EnvScope env;
};

TEST_F(Gop, AutoKeepsAUsableCurrentModeAndDrawsToTheScreenOnSwap) {
  Start();
  ASSERT_EQ(lumo_video_set_mode("auto", 0x40, 0), LUMO_ERR_NONE);
  // 800x600 is already current and usable, so auto takes it over without asking the firmware for a
  // mode change.
  EXPECT_EQ(lumo_host_video_set_mode_calls(), 0U);
  lumo_video_mode_info info;
  lumo_video_get_info(&info);
  EXPECT_EQ(info.width, 800U);
  EXPECT_EQ(lumo_video_get_driver_id(), unsigned(LUMO_VIDEO_DRIVER_EFI_GOP));
  // The rectangle reaches 10 pixels past the right and lower edges. The part inside is still
  // drawn, up to the last pixel at 799, 599.
  lumo_video_fill_rect(lumo_video_map_rgb(0x12, 0x34, 0x56), 790, 590, 20, 20);
  // Drawing goes to a shadow buffer in memory, and the screen stays black until the buffers are
  // swapped.
  EXPECT_EQ(lumo_host_video_pixel(799, 599), 0U);
  lumo_video_swap_buffers();
  EXPECT_EQ(lumo_host_video_pixel(799, 599), 0x123456U);
  EXPECT_EQ(lumo_host_video_pixel(789, 599), 0U);
  // The first swap shows the whole screen, later ones the rows drawn.
  EXPECT_EQ(lumo_host_video_blt_rows(), 600U);
  lumo_video_fill_rect(lumo_video_map_rgb(0xff, 0, 0), 10, 20, 5, 3);
  lumo_video_swap_buffers();
  EXPECT_EQ(lumo_host_video_blt_rows(), 603U);
  EXPECT_EQ(lumo_host_video_pixel(12, 22), 0xff0000U);
  // Nothing was drawn since the last swap, so the count of copied rows stays at 603.
  lumo_video_swap_buffers();
  EXPECT_EQ(lumo_host_video_blt_rows(), 603U);
}

TEST_F(Gop, ScrollsAreMovedOnTheScreenAndOnlyRowsDrawnSinceAreCopied) {
  Start();
  ASSERT_EQ(lumo_video_set_mode("640x480", 0x40, 0), LUMO_ERR_NONE);
  // Gives each row a colour of its own, so a row that ends up in the wrong place shows. Row 300 is
  // 0x12c and becomes 0x402c01.
  auto row_colour = [](unsigned y) { return 0x400000U | (y & 0xff) << 8 | y >> 8; };
  for (unsigned y = 0; y < 480; y++) {
    uint32_t c = row_colour(y);
    lumo_video_fill_rect(
        lumo_video_map_rgb(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)), 0, int(y), 640,
        1);
  }
  lumo_video_swap_buffers();
  const unsigned before = lumo_host_video_blt_rows();

  // Two scrolls of a viewport inside the screen, a dot drawn between them.
  const unsigned vx = 8, vy = 10, vw = 620, vh = 460, bg = 0x102030;
  lumo_video_set_viewport(vx, vy, vw, vh);
  const lumo_video_color_t fill = lumo_video_map_rgb(0x10, 0x20, 0x30);
  lumo_video_scroll(fill, 0, -16);
  // Viewport row 430 is screen row 440. Only the second scroll moves the dot, so it ends 16 rows
  // higher while the older rows move by 32.
  lumo_video_fill_rect(lumo_video_map_rgb(0xff, 0xff, 0xff), 92, 430, 1, 1);
  lumo_video_scroll(fill, 0, -16);
  // The copied rows run from 424, the dot, to 469, the viewport's last: 46 rows. The rows between
  // the dot and the uncovered part are copied along with them; the rest of the viewport is only
  // moved on the screen.
  lumo_video_swap_buffers();
  // The dot ends on row 10 + 430 - 16; the uncovered rows are 438-469.
  EXPECT_EQ(lumo_host_video_blt_rows() - before, 470U - 424U);
  for (unsigned y = 0; y < 480; y += 1) {
    const bool inside = y >= vy && y < vy + vh;
    // A row shows what was 32 rows below it, as long as that was inside the viewport: row 437
    // shows the old row 469, and row 438 is the first in the fill colour.
    const uint32_t moved = y + 32 < vy + vh ? row_colour(y + 32) : bg;
    // The columns lie on both sides of each viewport edge. The dot's column, 100, is left out here
    // and checked on its own below.
    for (unsigned x : {0U, vx - 1, vx, 300U, vx + vw - 1, vx + vw, 639U}) {
      const bool in_cols = x >= vx && x < vx + vw;
      const uint32_t want = inside && in_cols ? moved : row_colour(y);
      ASSERT_EQ(lumo_host_video_pixel(x, y), want) << x << "," << y;
    }
  }
  EXPECT_EQ(lumo_host_video_pixel(vx + 92, vy + 430 - 16), 0xffffffU);

  // A sideways scroll is copied whole.
  lumo_video_scroll(fill, 4, 0);
  lumo_video_swap_buffers();
  EXPECT_EQ(lumo_host_video_blt_rows() - before, 46U + vh);
  EXPECT_EQ(lumo_host_video_pixel(vx + 4 + 92, vy + 430 - 16), 0xffffffU);
  // The move by 4 uncovers columns 8 to 11, and column 11 is the last of them.
  EXPECT_EQ(lumo_host_video_pixel(vx + 3, 100), bg);

  // Many more rows scrolled than the screen has, in bands of their own
  // colour, shown now and then; the pixels outside the viewport stay.
  auto band = [](unsigned k) { return 0x800000U | k << 8 | k; };
  // 70 scrolls of 16 rows make 1120 rows, so the pending movement has to be carried correctly
  // across swaps: up to nine scrolls, 144 rows, come between two of them.
  for (unsigned k = 0; k < 70; k++) {
    lumo_video_scroll(fill, 0, -16);
    lumo_video_fill_rect(lumo_video_map_rgb(0x80, uint8_t(k), uint8_t(k)), 0,
                         int(vh) - 16, vw, 16);
    if (k % 9 == 0)
      lumo_video_swap_buffers();
  }
  lumo_video_swap_buffers();
  // 460 rows hold 28 whole bands, and the cut one at the top is not checked. Counting from the
  // bottom, j = 0 is row 469 with band 69 and j = 27 is row 37 with band 42.
  for (unsigned j = 0; j < vh / 16; j++)
    for (unsigned x : {vx, 300U, vx + vw - 1})
      ASSERT_EQ(lumo_host_video_pixel(x, vy + vh - 16 * j - 1), band(69 - j)) << j;
  for (unsigned y = 0; y < 480; y += 7) {
    ASSERT_EQ(lumo_host_video_pixel(vx - 1, y), row_colour(y)) << y;
    ASSERT_EQ(lumo_host_video_pixel(vx + vw, y), row_colour(y)) << y;
  }
  for (unsigned y : {0U, vy - 1, vy + vh, 479U})
    ASSERT_EQ(lumo_host_video_pixel(300, y), row_colour(y)) << y;
}

TEST_F(Gop, AScrollTheFirmwareCannotMoveIsCopiedWhole) {
  config.video_to_video_fails = true;
  Start();
  ASSERT_EQ(lumo_video_set_mode("640x480", 0x40, 0), LUMO_ERR_NONE);
  lumo_video_fill_rect(lumo_video_map_rgb(0, 0, 0xff), 0, 100, 640, 1);
  lumo_video_swap_buffers();
  const unsigned before = lumo_host_video_blt_rows();
  lumo_video_set_viewport(0, 50, 640, 100);
  lumo_video_scroll(lumo_video_map_rgb(0, 0xff, 0), 0, -20);
  lumo_video_fill_rect(lumo_video_map_rgb(0xff, 0, 0), 0, 99, 640, 1);
  // The failed move within the screen is not reported to the caller. The whole viewport, 100 rows,
  // is copied from the shadow buffer instead of just the 20 uncovered ones.
  EXPECT_EQ(lumo_video_swap_buffers(), LUMO_ERR_NONE);
  EXPECT_EQ(lumo_host_video_blt_rows() - before, 100U);
  // The viewport covers rows 50 to 149. The blue line moves from 100 to 80, rows 130 to 149 get
  // the green fill, and the red line is drawn over the last of them.
  EXPECT_EQ(lumo_host_video_pixel(5, 80), 0x0000ffU);
  EXPECT_EQ(lumo_host_video_pixel(5, 100), 0U);
  EXPECT_EQ(lumo_host_video_pixel(5, 140), 0x00ff00U);
  EXPECT_EQ(lumo_host_video_pixel(5, 149), 0xff0000U);
}

TEST_F(Gop, AnExplicitModeIsSetAndUnloadingRestoresTheFirmwaresMode) {
  Start();
  ASSERT_EQ(lumo_video_set_mode("640x480", 0x40, 0), LUMO_ERR_NONE);
  EXPECT_EQ(lumo_host_video_mode_number(), 0U);
  // A mode that does not exist falls back to the next item.
  ASSERT_EQ(lumo_video_set_mode("1600x1200;auto", 0x40, 0), LUMO_ERR_NONE);
  lumo_video_mode_info info;
  lumo_video_get_info(&info);
  EXPECT_EQ(info.width, 800U);
  lumo_video_set_mode("1280x800", 0x40, 0);
  EXPECT_EQ(lumo_host_video_mode_number(), 3U);
  lumo_mod_fini_fwpixels();
  // The mode restored is the one the firmware had before the driver changed anything, not the one
  // set just before 1280x800.
  EXPECT_EQ(lumo_host_video_mode_number(), 1U);
  EXPECT_EQ(lumo_video_get_driver_id(), 0U);
  // TearDown unloads the driver once more, so it is loaded again to keep the calls paired.
  lumo_mod_init_fwpixels(nullptr);
}

TEST_F(Gop, AutoIsBoundedByThePreferredModeOf128ByteEdid) {
  // The current mode is made unusable so that auto cannot just keep it and has to choose among the
  // other three.
  config.video_mode = 0;
  config.video_modes[0].pixel_format = EFI_GOT_BITMASK;
  config.video_modes[0].masks = {0xff00, 0xff0, 0xff, 0}; // overlapping: unusable
  config.edid_active = edid_block(1024, 768);
  Start();
  ASSERT_EQ(lumo_video_set_mode("auto", 0x40, 0), LUMO_ERR_NONE);
  // 1024x768 equals the preferred size and is taken; 1280x800 would go beyond it.
  EXPECT_EQ(lumo_host_video_mode_number(), 2U);
  lumo_mod_fini_fwpixels();
  // A preferred width of 4096, or an EDID shorter than a block, bounds it
  // at 800x600.
  std::vector<uint8_t> short_edid = edid_block(1280, 800);
  // The timing bytes at 54 to 61 survive the cut, so it has to be the length that rules this EDID
  // out.
  short_edid.resize(64);
  for (const auto &edid : {edid_block(4096, 768), short_edid}) {
    config.edid_active = edid;
    Start();
    ASSERT_EQ(lumo_video_set_mode("auto", 0x40, 0), LUMO_ERR_NONE);
    EXPECT_EQ(lumo_host_video_mode_number(), 1U);
    lumo_mod_fini_fwpixels();
  }
  lumo_mod_init_fwpixels(nullptr);
}

TEST_F(Gop, WithoutRoomForAShadowOnlyABlueGreenRedFramebufferIsDrawnInto) {
  // 4096x4100x4 bytes is more than the test heap: no shadow buffer.  The
  // framebuffer's lines are longer than the width.
  config.video_modes = {{4096, 4100, EFI_GOT_BGRA8, {}, 4104}};
  config.video_mode = 0;
  Start();
  // No mode is set yet, so keep fails and the list moves on to auto.
  ASSERT_EQ(lumo_video_set_mode("keep;auto", 0x40, 0), LUMO_ERR_NONE);
  lumo_video_fill_rect(lumo_video_map_rgb(0x11, 0x22, 0x33), 1, 1, 1, 1);
  EXPECT_EQ(lumo_host_video_pixel(1, 1), 0x112233U);
  EXPECT_EQ(lumo_host_video_pixel(5, 0), 0U);
  lumo_mod_fini_fwpixels();
  // Red-first pixels would come out with red and blue swapped: refused.
  config.video_modes[0].pixel_format = EFI_GOT_RGBA8;
  Start();
  EXPECT_EQ(lumo_video_set_mode("auto", 0x40, 0), LUMO_ERR_BAD_ARGUMENT);
  lumo_errno = LUMO_ERR_NONE;
}

// Compares the firmware's pool blocks before and after several mode searches, one of them with a
// size that no mode has. The count is taken after Start, so what loading allocates does not
// matter.
TEST_F(Gop, ModeDescriptionsFromTheFirmwareAreFreed) {
  Start();
  size_t before = lumo_host_pool_blocks();
  for (const char *mode : {"640x480", "1280x800", "auto", "1600x1200;1024x768"})
    ASSERT_EQ(lumo_video_set_mode(mode, 0x40, 0), LUMO_ERR_NONE) << mode;
  lumo_video_restore();
  EXPECT_EQ(lumo_host_pool_blocks(), before);
}

std::vector<uint8_t> linux_video(const char *gfxpayload) {
  if (gfxpayload)
    lumo_env_set("gfxpayload", gfxpayload);
  // The 0xAA filling makes a field that was not written differ from one set to 0, which the tests
  // without a framebuffer rely on.
  std::vector<uint8_t> params(lumo::bzimage::params_size, 0xAA);
  lumo::bzimage::set_video(params.data());
  return params;
}

unsigned u16(const std::vector<uint8_t> &p, size_t o) { return p[o] | p[o + 1] << 8; }
// The halves come back unsigned, so moving the upper one up by 16 cannot overflow a signed int.
uint32_t u32(const std::vector<uint8_t> &p, size_t o) {
  return u16(p, o) | u16(p, o + 2) << 16;
}

TEST_F(Gop, LinuxGetsTheRealFramebufferWithItsPitchAndLayout) {
  config.video_modes[0].pixel_format = EFI_GOT_RGBA8;
  config.video_modes[0].pixels_per_scanline = 656;
  Start();
  // A different mode is set first, so that the 640x480 asked for the kernel is a real mode change.
  ASSERT_EQ(lumo_video_set_mode("800x600", 0x40, 0), LUMO_ERR_NONE);
  // Whatever draws on the display is told before the mode changes for the
  // kernel, and again before the display is handed over.
  watcher watch;
  watch.user.leaving = on_leaving;
  lumo_video_display_user_add(&watch.user);
  auto p = linux_video("640x480");
  lumo_video_display_user_remove(&watch.user);
  EXPECT_EQ(watch.told, 2);
  EXPECT_TRUE(watch.active_when_told);
  EXPECT_EQ(p[0x0F], 0x70);
  EXPECT_EQ(u16(p, 0x12), 640U);
  EXPECT_EQ(u16(p, 0x14), 480U);
  EXPECT_EQ(u16(p, 0x16), 32U);
  EXPECT_EQ(u32(p, 0x18), uint32_t(uintptr_t(lumo_host_video_framebuffer())));
  // The line length comes from the 656 pixels per line, not the width: 2624 bytes instead of 2560.
  EXPECT_EQ(u16(p, 0x24), 656U * 4);
  // 2624 x 480 is 1259520 bytes, rounded up to the next multiple of 64 KiB, 1310720.
  EXPECT_EQ(u32(p, 0x1C), (656U * 4 * 480 + 0xffff) & ~0xffffU);
  EXPECT_EQ(p[0x26], 8); // red 8 at 0: the firmware's red-first order
  EXPECT_EQ(p[0x27], 0);
  EXPECT_EQ(p[0x2B], 16);
  EXPECT_EQ(lumo_video_get_driver_id(), 0U);
}

TEST_F(Gop, LinuxBootsBlindWithoutAFramebuffer) {
  // In this mode only firmware calls can draw, so there is no framebuffer address that a kernel
  // could use.
  config.video_modes = {{800, 600, EFI_GOT_BLT_ONLY}};
  config.video_mode = 0;
  Start();
  auto p = linux_video("keep");
  EXPECT_EQ(p[0x0F], 0);
  EXPECT_EQ(p[0x06], 0);
  // Having nothing to hand over is not an error: the error state stays clear, so it cannot stop
  // the boot.
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  lumo_mod_fini_fwpixels();
  config.video_modes.clear();
  Start();
  p = linux_video(nullptr);
  EXPECT_EQ(p[0x0F], 0);
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
}

TEST_F(Gop, BitMaskModesDescribeTheirFieldsOrAreRefused) {
  // Red has 5 bits from bit 11, green 6 from bit 5 and blue 5 from bit 0. Together that is 16 bits
  // a pixel, so a line of 640 takes 1280 bytes.
  config.video_modes = {{640, 480, EFI_GOT_BITMASK, {0xf800, 0x07e0, 0x001f, 0}}};
  config.video_mode = 0;
  Start();
  auto p = linux_video("keep");
  EXPECT_EQ(p[0x0F], 0x70);
  EXPECT_EQ(u16(p, 0x16), 16U);
  EXPECT_EQ(u16(p, 0x24), 1280U);
  EXPECT_EQ(p[0x26], 5);
  EXPECT_EQ(p[0x27], 11);
  lumo_mod_fini_fwpixels();
  // A mask whose bits are not one run makes the mode unusable.
  config.video_modes = {{640, 480, EFI_GOT_BITMASK, {0x0f0f, 0x00f0, 0xf000, 0}}};
  Start();
  // The three masks do not overlap, so it is the red one, split into two runs of four bits, that
  // gets the mode refused.
  EXPECT_EQ(lumo_video_set_mode("auto", 0x40, 0), LUMO_ERR_BAD_ARGUMENT);
  lumo_errno = LUMO_ERR_NONE;
}

} // namespace
