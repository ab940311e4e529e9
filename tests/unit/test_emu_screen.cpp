// The emulator's screens: the firmware console as the emulator reads it,
// the second terminal it registers, and the golden-file form of both.
#include <gtest/gtest.h>

#include <lumo/efi/efi.h>
#include <lumo/term.h>

#include "grid_terminal.h"
#include "screen.h"

#include "platform/host/fake_firmware.h"

#include <string>

namespace {

void output(const char16_t *text) {
  // con_out is looked up on each call, so the text goes to the console of the current reset. The
  // cast drops const because the interface takes a plain pointer.
  efi_simple_text_output_interface *out = lumo_efi_system_table->con_out;
  out->output_string(out, reinterpret_cast<efi_char16_t *>(const_cast<char16_t *>(text)));
}

TEST(EmuScreen, ReadsTheConsoleAndTellsOfEveryChange) {
  unsigned changes = 0;
  lumo_host_firmware_config config;
  config.text_modes = {{30, 6}};
  config.console_changed = [&] { changes++; };
  lumo_host_firmware_reset(&config);
  efi_simple_text_output_interface *out = lumo_efi_system_table->con_out;
  output(u"plain \x2500");
  out->set_attribute(out, 0x1e);
  output(u"hi");
  out->set_cursor_position(out, 4, 2);
  out->enable_cursor(out, 0);
  // One change for each of the five calls above, however long the text: two outputs, the
  // attribute, the cursor position and the cursor's visibility.
  EXPECT_EQ(changes, 5u);
  out->clear_screen(out);
  EXPECT_EQ(changes, 6u);
  output(u"x\r\n");
  // Three characters, two of them control characters, still make one change, as they came in one
  // call.
  EXPECT_EQ(changes, 7u);

  // The same five steps on a fresh console, so that the dump below shows nothing of the clear or
  // the x.
  lumo_host_firmware_reset(&config);
  output(u"plain \x2500");
  out->set_attribute(out, 0x1e);
  output(u"hi");
  out->set_cursor_position(out, 4, 2);
  out->enable_cursor(out, 0);
  emu_screen s = emu_console_screen();
  EXPECT_EQ(s.columns, 30u);
  EXPECT_EQ(s.rows, 6u);
  EXPECT_EQ(s.row_text(0), "plain \xe2\x94\x80hi");
  EXPECT_TRUE(s.shows("\xe2\x94\x80hi"));
  EXPECT_FALSE(s.shows("hi there"));
  // The header gives size and cursor, then come six rows without their trailing blanks. "plain "
  // and the line character fill columns 0 to 6, so the text in attribute 0x1e is listed at 7-8.
  EXPECT_EQ(emu_screen_dump(s), "== console 30x6, cursor 4,2 off ==\n"
                                "plain \xe2\x94\x80hi\n\n\n\n\n\n"
                                "colour 0: 7-8 0x1e\n");
}

TEST(EmuScreen, ExitingBootServicesIsReported) {
  bool told = false;
  lumo_host_firmware_config config;
  config.on_exit_boot_services = [&] { told = true; };
  lumo_host_firmware_reset(&config);
  efi_boot_services *bs = lumo_efi_system_table->boot_services;
  const efi_uintn_t key = lumo_host_map_key();
  // A key that does not match the current memory map is refused, and the callback must stay silent
  // until the call that succeeds.
  EXPECT_EQ(bs->exit_boot_services(lumo_efi_image_handle, key + 1),
            EFI_INVALID_PARAMETER);
  EXPECT_FALSE(told);
  EXPECT_EQ(bs->exit_boot_services(lumo_efi_image_handle, key), EFI_SUCCESS);
  EXPECT_TRUE(told);
}

// Replaces the global output lists with a single bare output, so that a grid attached by a test
// can be reached as first.next and its effect on the list can be checked link by link.
class EmuGrid : public ::testing::Test {
protected:
  void SetUp() override {
    saved = lumo_term_outputs;
    saved_disabled = lumo_term_outputs_disabled;
    lumo_term_outputs = nullptr;
    lumo_term_outputs_disabled = nullptr;
    first.name = "first";
    lumo_term_register_output("first", &first);
  }
  void TearDown() override {
    lumo_term_outputs = saved;
    lumo_term_outputs_disabled = saved_disabled;
  }

  // Sends one glyph per byte, which suits ASCII only; \b, \r and \n go the same way and are left
  // to the terminal to act on.
  static void put(lumo_term_output *t, const char *text) {
    for (; *text; text++) {
      lumo_unicode_glyph g = {};
      g.base = uint8_t(*text);
      t->putchar(t, &g);
    }
  }

  lumo_term_output first = {};
  lumo_term_output_t saved = nullptr, saved_disabled = nullptr;
};

TEST_F(EmuGrid, JoinsTheActiveOutputsAtTheEndAndLeavesThem) {
  emu_grid_terminal grid("emu", 20, 4);
  grid.attach();
  ASSERT_EQ(lumo_term_outputs, &first);
  ASSERT_NE(first.next, nullptr);
  EXPECT_STREQ(first.next->name, "emu");
  EXPECT_EQ(first.next->next, nullptr);
  EXPECT_EQ(lumo_term_outputs_disabled, nullptr);
  // Detaching must also clear the link in first, or the list would go on pointing at the grid
  // after its end.
  grid.detach();
  EXPECT_EQ(lumo_term_outputs, &first);
  EXPECT_EQ(first.next, nullptr);
}

TEST_F(EmuGrid, DrawsAsTheFirmwareConsoleDoes) {
  emu_grid_terminal grid("emu", 8, 3);
  grid.attach();
  lumo_term_output *t = first.next;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->getwh(t).x, 8);
  EXPECT_EQ(t->getwh(t).y, 3);
  put(t, "12345678"); // the last column wraps to the next row
  EXPECT_EQ(t->getxy(t).x, 0);
  EXPECT_EQ(t->getxy(t).y, 1);
  t->setcolorstate(t, LUMO_TERM_COLOR_HIGHLIGHT);
  // The backspace steps back onto the b and c replaces it, so the row reads "ac", highlighted in
  // columns 0 and 1.
  put(t, "ab\bc\r\n");
  t->setcolorstate(t, LUMO_TERM_COLOR_STANDARD);
  // "last" stands on row 2, the bottom one, so its line feed drops the row of digits and moves
  // "ac" to row 0 and "last" to row 1.
  put(t, "last\r\n");   // a line feed on the last row scrolls
  t->gotoxy(t, {9, 0}); // off the screen: refused
  EXPECT_EQ(t->getxy(t).y, 2);
  t->gotoxy(t, {2, 0});
  t->setcursor(t, 0);
  const emu_screen &s = grid.screen();
  EXPECT_EQ(emu_screen_dump(s), "== emu 8x3, cursor 2,0 off ==\n"
                                "ac\n"
                                "last\n"
                                "\n"
                                "colour 0: 0-1 0x70\n");
  // Compared as greater, not as one more, so that the test does not fix how many changes a clear
  // counts for.
  const unsigned long before = grid.changes();
  t->cls(t);
  EXPECT_GT(grid.changes(), before);
  // Clearing also homes the cursor and removes the colours, but leaves the cursor switched off.
  EXPECT_EQ(emu_screen_dump(grid.screen()), "== emu 8x3, cursor 0,0 off ==\n"
                                            "\n\n\n");
  grid.detach();
}

} // namespace
