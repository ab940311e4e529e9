// An output terminal over a grid of cells, for checking what a page looks
// like: '\n' moves down (scrolling at the bottom), '\r' to column 0, '\b'
// one left; every other glyph fills the cell under the cursor with the
// colour of the current state and moves right, wrapping at the last
// column as the firmware console does.  Code type visual glyphs, so box and
// arrow characters arrive as they are.
#ifndef LUMO_TESTS_SUPPORT_SCREEN_TERMINAL_H
#define LUMO_TESTS_SUPPORT_SCREEN_TERMINAL_H 1

#include <lumo/term.h>
#include <lumo/unicode.h>

#include <string>
#include <vector>

class ScreenTerminal {
public:
  ScreenTerminal(unsigned width = 80, unsigned height = 25, const char *name = "screen")
      : width_(width), height_(height), cells_(width * height, ' '),
        colors_(width * height, 0) {
    term_.name = name;
    term_.putchar = putchar;
    term_.getwh = getwh;
    term_.getxy = getxy;
    term_.gotoxy = gotoxy;
    term_.cls = cls;
    term_.setcolorstate = setcolorstate;
    term_.setcursor = setcursor;
    term_.data = this;
    term_.flags = LUMO_TERM_CODE_TYPE_VISUAL_GLYPHS;
  }
  lumo_term_output *term() { return &term_; }

  // Row y as UTF-8 without trailing blanks.
  std::string row(unsigned y) const {
    std::string s;
    for (unsigned x = 0; x < width_; x++) {
      uint8_t buf[4];
      int n = lumo_encode_utf8_character(buf, buf + 4, cells_[y * width_ + x]);
      s.append(reinterpret_cast<char *>(buf), n > 0 ? size_t(n) : 0);
    }
    return s.erase(s.find_last_not_of(' ') + 1);
  }
  std::vector<std::string> rows() const {
    std::vector<std::string> r;
    for (unsigned y = 0; y < height_; y++)
      r.push_back(row(y));
    return r;
  }
  // The whole screen, rows joined by '\n', trailing empty rows dropped.
  std::string screen() const {
    std::string s;
    for (unsigned y = 0; y < height_; y++)
      s += row(y) + "\n";
    return s.erase(s.find_last_not_of('\n') + 1);
  }
  // The colour byte a cell was written with (0 for never written).
  uint8_t color(unsigned x, unsigned y) const { return colors_[y * width_ + x]; }

  unsigned x = 0, y = 0;
  bool cursor_on = true;
  unsigned clears = 0;
  unsigned writes = 0; // glyphs put, newlines included

private:
  static ScreenTerminal *self(lumo_term_output *t) {
    return static_cast<ScreenTerminal *>(t->data);
  }
  void scroll() {
    cells_.erase(cells_.begin(), cells_.begin() + width_);
    cells_.resize(width_ * height_, ' ');
    colors_.erase(colors_.begin(), colors_.begin() + width_);
    colors_.resize(width_ * height_, 0);
  }
  void down() {
    if (y + 1 < height_)
      y++;
    else
      scroll();
  }
  static void putchar(lumo_term_output *t, const lumo_unicode_glyph *g) {
    ScreenTerminal *s = self(t);
    s->writes++;
    if (g->base == '\n') {
      s->down();
      return;
    }
    if (g->base == '\r') {
      s->x = 0;
      return;
    }
    if (g->base == '\b') {
      if (s->x)
        s->x--;
      return;
    }
    if (s->x >= s->width_) {
      s->x = 0;
      s->down();
    }
    s->cells_[s->y * s->width_ + s->x] = g->base;
    s->colors_[s->y * s->width_ + s->x] = s->state_color();
    if (++s->x >= s->width_) {
      s->x = 0;
      s->down();
    }
  }
  uint8_t state_color() const {
    switch (state_) {
    case LUMO_TERM_COLOR_NORMAL:
      return lumo_term_normal_color;
    case LUMO_TERM_COLOR_HIGHLIGHT:
      return lumo_term_highlight_color;
    default:
      return 0x07;
    }
  }
  static lumo_term_coordinate getwh(lumo_term_output *t) {
    return {uint16_t(self(t)->width_), uint16_t(self(t)->height_)};
  }
  static lumo_term_coordinate getxy(lumo_term_output *t) {
    return {uint16_t(self(t)->x), uint16_t(self(t)->y)};
  }
  static void gotoxy(lumo_term_output *t, lumo_term_coordinate p) {
    ScreenTerminal *s = self(t);
    s->x = p.x < s->width_ ? p.x : s->width_ - 1;
    s->y = p.y < s->height_ ? p.y : s->height_ - 1;
  }
  static void cls(lumo_term_output *t) {
    ScreenTerminal *s = self(t);
    s->cells_.assign(s->width_ * s->height_, ' ');
    s->colors_.assign(s->width_ * s->height_, 0);
    s->x = s->y = 0;
    s->clears++;
  }
  static void setcolorstate(lumo_term_output *t, lumo_term_color_state state) {
    self(t)->state_ = state;
  }
  static void setcursor(lumo_term_output *t, int on) { self(t)->cursor_on = on != 0; }

  lumo_term_output term_ = {};
  unsigned width_, height_;
  std::vector<uint32_t> cells_;
  std::vector<uint8_t> colors_;
  lumo_term_color_state state_ = LUMO_TERM_COLOR_STANDARD;
};

#endif
