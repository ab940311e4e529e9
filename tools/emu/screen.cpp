#include "screen.h"

#include "platform/host/fake_firmware.h"

#include <lumo/utf8.h>

#include <cstdio>

namespace {

bool plain_colour(uint8_t colour) { return colour == 0x07 || colour == 0x00; }

} // namespace

// Continuation bytes are not checked; a byte that starts nothing is taken
// as a lead, of two bytes below C0 and of four from F8 up.
std::u32string emu_decode_utf8(const std::string &s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n = lumo::utf8::lead_length(b);
    if (n == 0)
      n = b < 0xc0 ? 2 : 4;
    char32_t c = lumo::utf8::lead_bits(b, unsigned(n));
    for (size_t k = 1; k < n && i + k < s.size(); k++)
      c = lumo::utf8::add_continuation(c, static_cast<unsigned char>(s[i + k]));
    out += c;
    i += n;
  }
  return out;
}

std::string emu_screen::row_text(unsigned y) const {
  std::string out;
  for (unsigned x = 0; x < columns; x++) {
    char bytes[4];
    out.append(bytes, lumo::utf8::put(bytes, cells[size_t(y) * columns + x]) - bytes);
  }
  return out.erase(out.find_last_not_of(' ') + 1);
}

// Looks at one row at a time, so a text that wraps onto the next row is not found, nor one that
// ends in blanks the row has lost.
bool emu_screen::shows(const std::string &utf8) const {
  for (unsigned y = 0; y < rows; y++)
    if (row_text(y).find(utf8) != std::string::npos)
      return true;
  return false;
}

emu_screen emu_console_screen() {
  emu_screen s;
  s.name = "console";
  const lumo_host_text_mode size = lumo_host_screen_size();
  s.columns = size.columns;
  s.rows = size.rows;
  // Starts out blank because the firmware may give fewer or shorter lines than the screen has room
  // for; the loops below also cut off anything beyond its size.
  s.cells.assign(size_t(s.columns) * s.rows, U' ');
  s.colours.assign(s.cells.size(), 0);
  const std::vector<std::string> lines = lumo_host_screen_lines();
  for (unsigned y = 0; y < s.rows && y < lines.size(); y++) {
    const std::u32string text = emu_decode_utf8(lines[y]);
    for (unsigned x = 0; x < s.columns && x < text.size(); x++)
      s.cells[size_t(y) * s.columns + x] = text[x];
  }
  for (unsigned y = 0; y < s.rows; y++)
    for (unsigned x = 0; x < s.columns; x++)
      s.colours[size_t(y) * s.columns + x] = lumo_host_screen_attribute(x, y);
  const lumo_host_cursor cursor = lumo_host_screen_cursor();
  s.cursor_column = cursor.column;
  s.cursor_row = cursor.row;
  s.cursor_visible = cursor.visible;
  return s;
}

std::string emu_screen_dump(const emu_screen &screen) {
  char line[96];
  std::snprintf(line, sizeof line, "== %s %ux%u, cursor %u,%u %s ==\n",
                screen.name.c_str(), screen.columns, screen.rows, screen.cursor_column,
                screen.cursor_row, screen.cursor_visible ? "on" : "off");
  std::string out = line;
  for (unsigned y = 0; y < screen.rows; y++)
    out += screen.row_text(y) + "\n";
  for (unsigned y = 0; y < screen.rows; y++) {
    const uint8_t *row = &screen.colours[size_t(y) * screen.columns];
    for (unsigned x = 0; x < screen.columns;) {
      if (plain_colour(row[x])) {
        x++;
        continue;
      }
      unsigned last = x;
      while (last + 1 < screen.columns && row[last + 1] == row[x])
        last++;
      std::snprintf(line, sizeof line, "colour %u: %u-%u 0x%02x\n", y, x, last, row[x]);
      out += line;
      x = last + 1;
    }
  }
  return out;
}
