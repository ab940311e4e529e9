// What a terminal shows: a grid of cells with firmware colour bytes
// (foreground in the low nibble, background in bits 4-6) and a cursor.
#ifndef LUMO_EMU_SCREEN_H
#define LUMO_EMU_SCREEN_H

#include <cstdint>
#include <string>
#include <vector>

struct emu_screen {
  std::string name;
  unsigned columns = 0;
  unsigned rows = 0;
  std::vector<char32_t> cells;  // row by row
  std::vector<uint8_t> colours; // one per cell
  unsigned cursor_column = 0;
  unsigned cursor_row = 0;
  bool cursor_visible = true;

  // Row y as UTF-8 without trailing blanks.
  std::string row_text(unsigned y) const;
  bool shows(const std::string &utf8) const;
};

// UTF-8 text as code points (the firmware's rows hold one per cell).
std::u32string emu_decode_utf8(const std::string &s);

// The fake firmware's console as it is now.
emu_screen emu_console_screen();

// The screen as text, for golden files: a header line with the name, size
// and cursor, the rows without trailing blanks, then for each row the runs
// of cells drawn in a colour other than the plain ones (0x07, and 0x00 of
// cleared cells) as "colour ROW: FIRST-LAST 0xNN".
std::string emu_screen_dump(const emu_screen &screen);

#endif
