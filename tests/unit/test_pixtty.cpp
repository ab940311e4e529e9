// The graphical terminal on the fake firmware's Graphics Output screen:
// its layout for fonts and modes from tiny to huge, glyphs and colours in
// the pixels of the screen model, lazy scrolling, wrapping of wide
// glyphs, and its end both through the terminal layer and when the video
// core leaves its mode.
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/font.h>
#include <lumo/pixplane.h>
#include <lumo/pixtty.h>
#include <lumo/term.h>
#include <lumo/video.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/file_scope.h"
#include "support/firmware.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"
#include "support/pf2_builder.h"

LUMO_EXTERN_C void lumo_mod_init_fwpixels(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fwpixels(void);
LUMO_EXTERN_C void lumo_mod_init_font(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_font(void);
LUMO_EXTERN_C void lumo_mod_init_pixtty(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_pixtty(void);

namespace {

constexpr uint32_t wide = 0x4e00, huge = 0x2588;

// Cells of 8 x 16 (or the given size): 'A' lights the whole cell, 'B' its
// top half, a space nothing; one glyph two cells wide and one far wider
// than any row.
std::string block_font(int cw = 8, int ch = 16, int advance = -1) {
  const int ascent = ch * 3 / 4, descent = ch - ascent;
  const int16_t dw = int16_t(advance < 0 ? cw : advance);
  Pf2Builder b("Blocks", 2 * cw, ch, ascent, descent);
  std::vector<uint8_t> top((size_t(cw) * ch + 7) / 8, 0);
  for (int bit = 0; bit < cw * ch / 2; bit++)
    top[bit / 8] |= uint8_t(0x80 >> (bit % 8));
  b.glyph({' ', 0, 0, 0, 0, dw, {}})
      .glyph({'A', uint16_t(cw), uint16_t(ch), 0, int16_t(-descent), dw})
      .glyph({'B', uint16_t(cw), uint16_t(ch), 0, int16_t(-descent), dw, top})
      .glyph({huge, 1, 1, 0, 0, 30000})
      .glyph(
          {wide, uint16_t(2 * cw), uint16_t(ch), 0, int16_t(-descent), int16_t(2 * cw)});
  return b.build();
}

uint32_t rgb_of(unsigned index) {
  const lumo_video_palette_data &c = lumo_pixplanestd_colors[index];
  return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

class Pixtty : public FirmwareTest {
protected:
  void SetUp() override {
    config.video_modes = {{640, 480}, {1024, 768}, {320, 200}};
    config.video_mode = 0;
    saved_outputs = lumo_term_outputs;
    saved_disabled = lumo_term_outputs_disabled;
    lumo_term_outputs = nullptr;
    lumo_term_outputs_disabled = nullptr;
    disks.add("mem0", std::vector<uint8_t>(8 * 512));
    memfs.register_fs();
  }
  void TearDown() override {
    if (started)
      lumo_mod_fini_pixtty();
    lumo_mod_fini_font();
    lumo_mod_fini_fwpixels();
    lumo_term_outputs = saved_outputs;
    lumo_term_outputs_disabled = saved_disabled;
    lumo_errno = LUMO_ERR_NONE;
  }

  // Boots the firmware, loads the font (none for an empty one) and starts
  // the terminal; whether it became an active output.
  bool Start(const std::string &font = block_font()) {
    Boot();
    lumo_mod_init_fwpixels(nullptr);
    lumo_mod_init_font(nullptr);
    if (!font.empty()) {
      memfs.add("/f.pf2", font);
      EXPECT_NE(lumo_font_load("(mem0)/f.pf2"), nullptr) << lumo_errmsg;
    }
    lumo_errno = LUMO_ERR_NONE;
    lumo_mod_init_pixtty(nullptr);
    started = true;
    term = lumo_term_outputs;
    return term != nullptr;
  }

  void put(const std::string &text) {
    for (char c : text) {
      lumo_unicode_glyph g = {};
      g.base = uint8_t(c);
      term->putchar(term, &g);
    }
  }
  void put_code(uint32_t code) {
    lumo_unicode_glyph g = {};
    g.base = code;
    term->putchar(term, &g);
  }

  // A pixel of cell (cx, cy) of an 8 x 16 layout inside the 10-pixel
  // border.
  static uint32_t at(int cx, int cy, int px = 0, int py = 0) {
    return lumo_host_video_pixel(unsigned(10 + cx * 8 + px), unsigned(10 + cy * 16 + py));
  }

  EnvScope env;
  FileScope files;
  MemDiskDriver disks;
  MemFs memfs{"memfs"};
  lumo_term_output_t saved_outputs, saved_disabled, term = nullptr;
  bool started = false;
};

TEST_F(Pixtty, LaysOutTheWindowAndDrawsGlyphsInTheirCellsOnRefresh) {
  lumo_env_set("gfxmode", "640x480");
  ASSERT_TRUE(Start()) << lumo_errmsg;
  EXPECT_STREQ(term->name, "pixtty");
  lumo_video_mode_info info;
  lumo_video_get_info(&info);
  EXPECT_EQ(info.width, 640u);
  EXPECT_EQ(term->getwh(term).x, 77);
  EXPECT_EQ(term->getwh(term).y, 28);

  term->setcursor(term, 0);
  put("AB");
  EXPECT_EQ(at(0, 0), 0u) << "drawn before the refresh";
  term->refresh(term);
  const uint32_t fg = rgb_of(7);
  EXPECT_EQ(at(0, 0), fg);
  EXPECT_EQ(at(0, 0, 7, 15), fg);
  EXPECT_EQ(at(1, 0, 3, 7), fg);
  EXPECT_EQ(at(1, 0, 3, 8), 0u);
  EXPECT_EQ(at(2, 0), 0u);
  EXPECT_EQ(lumo_host_video_pixel(9, 10), 0u) << "the border";
  EXPECT_EQ(term->getxy(term).x, 2);

  // The highlight colours: foreground in the low nibble, background high.
  const uint8_t saved_highlight = lumo_term_highlight_color;
  lumo_term_highlight_color = 0x1e;
  term->setcolorstate(term, LUMO_TERM_COLOR_HIGHLIGHT);
  put("B");
  term->refresh(term);
  EXPECT_EQ(at(2, 0, 0, 0), rgb_of(0xe));
  EXPECT_EQ(at(2, 0, 0, 15), rgb_of(0x1));
  // Drawn again in the normal colours, the cell's background is the
  // screen's again.
  term->setcolorstate(term, LUMO_TERM_COLOR_STANDARD);
  term->gotoxy(term, {2, 0});
  put("B");
  term->refresh(term);
  EXPECT_EQ(at(2, 0, 0, 0), rgb_of(7));
  EXPECT_EQ(at(2, 0, 0, 15), 0u);
  lumo_term_highlight_color = saved_highlight;

  // Bell prints nothing; backspace stops at column 0.
  put("\r\a\b\b");
  EXPECT_EQ(term->getxy(term).x, 0);
}

TEST_F(Pixtty, ALineFeedOnTheLastRowScrollsTheDisplayAtTheNextRefresh) {
  ASSERT_TRUE(Start()) << lumo_errmsg;
  term->setcursor(term, 0);
  put("\nA");
  for (int i = 0; i < 26; i++)
    put("\n");
  put("\rB");
  term->refresh(term);
  EXPECT_EQ(at(0, 1), rgb_of(7));
  EXPECT_EQ(at(0, 27, 0, 8), 0u);
  put("\n");
  EXPECT_EQ(term->getxy(term).y, 27);
  // The cells have moved; the screen waits for the refresh.
  EXPECT_EQ(at(0, 1), rgb_of(7));
  EXPECT_EQ(at(0, 0), 0u);
  put("A");
  term->refresh(term);
  EXPECT_EQ(at(0, 0), rgb_of(7));
  EXPECT_EQ(at(0, 1), 0u);
  EXPECT_EQ(at(0, 26, 0, 0), rgb_of(7));
  EXPECT_EQ(at(0, 26, 0, 8), 0u) << "the B moved up a row";
  EXPECT_EQ(at(1, 27, 0, 15), rgb_of(7));

  // More lines than the screen holds at once, then cls.
  for (int i = 0; i < 40; i++)
    put("\n");
  term->refresh(term);
  for (int y = 0; y < 28; y++)
    EXPECT_EQ(at(0, y, 4, 4), 0u) << y;
  put("A");
  term->cls(term);
  EXPECT_EQ(at(0, 27), 0u);
  EXPECT_EQ(term->getxy(term).y, 0);
}

TEST_F(Pixtty, RowsScrolledOneByOneAreRepaintedInPlaceFromTheTextLayer) {
  ASSERT_TRUE(Start()) << lumo_errmsg;
  term->setcursor(term, 0);
  // 34 lines, each shown as it is written: row y ends with line y + 7.
  for (int i = 0; i < 34; i++) {
    put(i % 3 == 0 ? "A\r\n" : "B\r\n");
    term->refresh(term);
  }
  auto rows_right = [&](const char *when) {
    for (int y = 0; y < 27; y++) {
      const bool a = (y + 7) % 3 == 0;
      ASSERT_EQ(at(0, y, 4, 2), rgb_of(7)) << when << " row " << y;
      ASSERT_EQ(at(0, y, 4, 12), a ? rgb_of(7) : 0u) << when << " row " << y;
    }
  };
  rows_right("scrolled");

  // Spoil the display; a full repaint draws every row from the layer.
  lumo_video_render_target *layer;
  lumo_video_get_active_render_target(&layer);
  lumo_video_set_active_render_target(LUMO_VIDEO_RENDER_TARGET_DISPLAY);
  lumo_video_fill_rect(lumo_video_map_rgb(0xff, 0, 0), 0, 0, 640, 480);
  lumo_video_set_active_render_target(layer);
  lumo_pixtty_schedule_repaint();
  put("A");
  term->refresh(term);
  rows_right("repainted");
  EXPECT_EQ(at(0, 27, 4, 12), rgb_of(7));
  EXPECT_EQ(at(1, 27, 4, 12), 0u);
}

TEST_F(Pixtty, WideGlyphsWrapWholeAndAGlyphWiderThanTheRowTakesTheRow) {
  ASSERT_TRUE(Start()) << lumo_errmsg;
  for (int i = 0; i < 38; i++)
    put_code(wide);
  EXPECT_EQ(term->getxy(term).x, 76);
  put_code(wide);
  EXPECT_EQ(term->getxy(term).x, 2);
  EXPECT_EQ(term->getxy(term).y, 1);
  put_code(huge);
  EXPECT_EQ(term->getxy(term).x, 0);
  EXPECT_EQ(term->getxy(term).y, 3);
  // The cursor passing over the second cell of a wide glyph leaves the
  // glyph whole.
  term->gotoxy(term, {1, 0});
  term->gotoxy(term, {5, 5});
  term->refresh(term);
  EXPECT_EQ(at(1, 0, 2, 0), rgb_of(7));
  EXPECT_EQ(at(1, 0, 7, 15), rgb_of(7));
}

TEST_F(Pixtty, FontsAndModesThatDoNotFitFailTheStartAndLeaveNoMode) {
  const struct {
    const char *what, *gfxmode;
    std::string font;
    const char *message;
  } cases[] = {
      {"16 x 32 cells on 640 x 480", "640x480", block_font(16, 32),
       "font: glyphs too large to fit on screen"},
      {"a 320 x 200 mode", "320x200", block_font(),
       "font: glyphs too large to fit on screen"},
      {"no font at all", "640x480", "", "no font loaded"},
  };
  for (const auto &c : cases) {
    lumo_env_set("gfxmode", c.gfxmode);
    EXPECT_FALSE(Start(c.font)) << c.what;
    EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_FONT) << c.what;
    EXPECT_STREQ(lumo_errmsg, c.message) << c.what;
    EXPECT_EQ(lumo_video_get_driver_id(), 0u) << c.what;
    lumo_mod_fini_pixtty();
    started = false;
    lumo_mod_fini_font();
    lumo_mod_fini_fwpixels();
  }
}

TEST_F(Pixtty, AdvancesOfZeroGiveEightPixelCellsAndATinyWindowIsRefused) {
  ASSERT_TRUE(Start(block_font(8, 16, 0))) << lumo_errmsg;
  EXPECT_EQ(term->getwh(term).x, 77);
  put("AAA");
  EXPECT_EQ(term->getxy(term).x, 3);
  EXPECT_EQ(lumo_pixtty_set_window(LUMO_VIDEO_RENDER_TARGET_DISPLAY, 0, 0, 20, 20, 0,
                                   lumo_font_get(""), 10),
            LUMO_ERR_BAD_FONT);
  put("A");
  term->refresh(term);
}

TEST_F(Pixtty, AWindowTooLargeForMemoryLeavesTheTerminalDrawingNothing) {
  ASSERT_TRUE(Start()) << lumo_errmsg;
  lumo_font_t font = lumo_font_get("");
  // The cells cannot be had; then the cells can but the text layer not.
  for (int height : {60000, 3000}) {
    EXPECT_EQ(lumo_pixtty_set_window(LUMO_VIDEO_RENDER_TARGET_DISPLAY, 0, 0, 60000,
                                     height, 0, font, 10),
              LUMO_ERR_OUT_OF_MEMORY)
        << height;
    put("A");
    term->refresh(term);
    EXPECT_EQ(at(0, 0), 0u);
  }
  ASSERT_EQ(lumo_pixtty_set_window(LUMO_VIDEO_RENDER_TARGET_DISPLAY, 0, 0, 640, 480, 0,
                                   font, 10),
            LUMO_ERR_NONE);
  put("A");
  term->refresh(term);
  EXPECT_EQ(at(0, 0), rgb_of(7));
}

TEST_F(Pixtty, AHugeModeTakesItsCells) {
  config.memory_size = 160U << 20;
  config.video_modes = {{2560, 1600}};
  ASSERT_TRUE(Start()) << lumo_errmsg;
  EXPECT_EQ(term->getwh(term).x, (2560 - 20) / 8);
  EXPECT_EQ(term->getwh(term).y, (1600 - 20) / 16);
  for (int i = 0; i < 200; i++)
    put("A\r\n");
  term->refresh(term);
  const int rows = (1600 - 20) / 16;
  EXPECT_EQ(at(0, rows - 1, 4, 8), 0u);
  EXPECT_EQ(at(0, rows - 2, 4, 8), rgb_of(7));
  EXPECT_EQ(at(0, 0, 4, 8), rgb_of(7));
  EXPECT_EQ(at(1, rows - 2, 4, 8), 0u);
}

TEST_F(Pixtty, MarksAreFreedOnceAndALeftModeIsNotDrawnOn) {
  ASSERT_TRUE(Start()) << lumo_errmsg;
  std::vector<lumo_unicode_combining> marks = {{0x301, 230}, {0x302, 230}};
  lumo_unicode_glyph g = {};
  g.base = 'A';
  g.ncomb = 2;
  g.combining_ptr = marks.data();
  term->putchar(term, &g);
  term->refresh(term);
  marks.clear();

  // Another mode is set under the terminal, as a loader does before a
  // kernel: the terminal stops drawing and does not restore that mode.
  ASSERT_EQ(lumo_video_set_mode("1024x768", 0x40, 0), LUMO_ERR_NONE);
  lumo_video_fill_rect(lumo_video_map_rgb(1, 2, 3), 0, 0, 1024, 768);
  lumo_video_swap_buffers();
  put("AAAA\n");
  term->refresh(term);
  EXPECT_EQ(lumo_host_video_pixel(10, 10), 0x010203u);
  EXPECT_EQ(term->fini(term), LUMO_ERR_NONE);
  EXPECT_EQ(lumo_video_get_driver_id(), unsigned(LUMO_VIDEO_DRIVER_EFI_GOP));
}

} // namespace
