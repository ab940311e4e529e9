// An output terminal that records every glyph it is given and keeps a
// cursor: '\n' moves down, '\r' to column 0, every other glyph right by its
// width.  The code type and size are chosen per test; wide() makes the
// given code points two columns wide.
#ifndef LUMO_TESTS_SUPPORT_RECORD_TERMINAL_H
#define LUMO_TESTS_SUPPORT_RECORD_TERMINAL_H 1

#include <lumo/term.h>

#include <set>
#include <string>
#include <vector>

class RecordTerminal {
public:
  RecordTerminal(unsigned code_type, unsigned width = 80, unsigned height = 25)
      : width_(width), height_(height) {
    term_.name = "record";
    term_.putchar = putchar;
    term_.getcharwidth = getcharwidth;
    term_.getwh = getwh;
    term_.getxy = getxy;
    term_.gotoxy = gotoxy;
    term_.data = this;
    term_.flags = code_type;
  }
  lumo_term_output *term() { return &term_; }

  // The recorded text: glyph bases as bytes (bases above 0xff as '#'),
  // without the '\r' that follows each '\n'.
  std::string text() const {
    std::string s;
    for (const lumo_unicode_glyph &g : glyphs)
      if (g.base != '\r')
        s += g.base < 0x100 ? char(g.base) : '#';
    return s;
  }
  std::vector<uint32_t> bases() const {
    std::vector<uint32_t> b;
    for (const lumo_unicode_glyph &g : glyphs)
      b.push_back(g.base);
    return b;
  }
  void wide(uint32_t code) { wide_.insert(code); }

  std::vector<lumo_unicode_glyph> glyphs;
  unsigned x = 0, y = 0;

private:
  static RecordTerminal *self(lumo_term_output *t) {
    return static_cast<RecordTerminal *>(t->data);
  }
  static void putchar(lumo_term_output *t, const lumo_unicode_glyph *g) {
    RecordTerminal *r = self(t);
    lumo_unicode_glyph copy = *g;
    copy.ncomb = 0;
    r->glyphs.push_back(copy);
    if (g->base == '\n')
      r->y++;
    else if (g->base == '\r')
      r->x = 0;
    else
      r->x += g->estimated_width < 0 ? 0 : g->estimated_width;
  }
  static lumo_size_t getcharwidth(lumo_term_output *t, const lumo_unicode_glyph *g) {
    return self(t)->wide_.count(g->base) ? 2 : 1;
  }
  static lumo_term_coordinate getwh(lumo_term_output *t) {
    return {uint16_t(self(t)->width_), uint16_t(self(t)->height_)};
  }
  static lumo_term_coordinate getxy(lumo_term_output *t) {
    return {uint16_t(self(t)->x), uint16_t(self(t)->y)};
  }
  static void gotoxy(lumo_term_output *t, lumo_term_coordinate p) {
    self(t)->x = p.x;
    self(t)->y = p.y;
  }

  lumo_term_output term_ = {};
  unsigned width_, height_;
  std::set<uint32_t> wide_;
};

#endif
