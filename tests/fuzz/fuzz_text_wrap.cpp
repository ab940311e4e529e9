// Arbitrary UTF-8 text printed through the text output layer to terminals
// of every code type, with random sizes and margins down to one column.
#include <lumo/mm.h>
#include <lumo/normal_term.h>

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace {

// The state of the fake terminal, shared by the callbacks below: its size, its cursor, and the bit
// mask that decides which glyphs take two columns.
struct Fuzzed {
  uint16_t width, height, x, y;
  uint8_t wide;
};

Fuzzed screen;

// Only moves the cursor. Nothing wraps at the right edge here, so x can run past the width; a
// newline keeps the column, and only a carriage return resets it.
void put(lumo_term_output *, const lumo_unicode_glyph *g) {
  if (g->base == '\n')
    screen.y++;
  else if (g->base == '\r')
    screen.x = 0;
  else
    screen.x += g->estimated_width > 0 ? g->estimated_width : 0;
}
// A glyph is two columns wide when its code has every bit of the mask set: with mask 1, all odd
// codes are wide. Mask 0 makes every glyph one column.
lumo_size_t charwidth(lumo_term_output *, const lumo_unicode_glyph *g) {
  return (g->base & screen.wide) == screen.wide && screen.wide ? 2 : 1;
}
lumo_term_coordinate getwh(lumo_term_output *) { return {screen.width, screen.height}; }
lumo_term_coordinate getxy(lumo_term_output *) { return {screen.x, screen.y}; }
void gotoxy(lumo_term_output *, lumo_term_coordinate p) {
  screen.x = p.x;
  screen.y = p.y;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6)
    return 0;
  static const unsigned types[] = {LUMO_TERM_CODE_TYPE_ASCII, LUMO_TERM_CODE_TYPE_CP437,
                                   LUMO_TERM_CODE_TYPE_UTF8_LOGICAL,
                                   LUMO_TERM_CODE_TYPE_UTF8_VISUAL,
                                   LUMO_TERM_CODE_TYPE_VISUAL_GLYPHS};
  lumo_term_output term = {};
  term.name = "fuzz";
  term.putchar = put;
  term.getcharwidth = charwidth;
  term.getwh = getwh;
  term.getxy = getxy;
  term.gotoxy = gotoxy;
  term.flags = types[data[0] % 5];
  screen = {uint16_t(1 + data[1] % 40), 25, 0, 0, uint8_t(data[5] & 0x0f)};
  // Each margin is 0 to 23 whatever the width, so together they can exceed the screen: 23 and 23
  // on a terminal one column wide.
  int margin_left = data[2] % 24, margin_right = data[3] % 24;
  uint32_t contchar = data[4] & 1 ? '\\' : 0;
  unsigned skip = data[4] >> 1 & 3;
  data += 6;
  size -= 6;

  // The extra slot keeps the buffer non-empty when the input is just its six header bytes.
  std::vector<uint32_t> text(size + 1);
  lumo_size_t n = lumo_utf8_to_ucs4(text.data(), size, data, size, nullptr);
  std::vector<lumo_term_pos> pos(n + 1);
  lumo_ucs4_count_lines(text.data(), text.data() + n, margin_left, margin_right, &term);
  lumo_print_ucs4_menu(text.data(), text.data() + n, margin_left, margin_right, &term,
                       skip, size % 4 ? int(size % 4) : -1, contchar, pos.data());
  lumo_print_ucs4(text.data(), text.data() + n, margin_left, margin_right, &term);
  char *back = lumo_ucs4_to_utf8_alloc(text.data(), n);
  lumo_free(back);
  return 0;
}
