// A cursor over one line of a list file: every step checks the end of the
// line, so the parsers never read past it.
#ifndef LUMO_NORMAL_LISTS_LINE_H
#define LUMO_NORMAL_LISTS_LINE_H 1

#include <lumo/misc.h>
#include <lumo/types.h>

namespace lumo::lists {

class line_cursor {
public:
  explicit line_cursor(const char *line) : p_(line), end_(line + lumo_strlen(line)) {}

  bool done() const { return p_ == end_; }
  char peek() const { return done() ? '\0' : *p_; }
  const char *position() const { return p_; }
  void advance() {
    if (!done())
      p_++;
  }
  void skip_space() {
    while (!done() && lumo_isspace(*p_))
      p_++;
  }
  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t')
      p_++;
  }
  // Moves to the next c; false, staying put, when the line has none.
  bool find(char c) {
    for (const char *q = p_; q != end_; q++)
      if (*q == c) {
        p_ = q;
        return true;
      }
    return false;
  }
  // A copy of the rest of the line.
  char *copy_rest() const { return lumo_strndup(p_, lumo_size_t(end_ - p_)); }

private:
  const char *p_;
  const char *end_;
};

inline bool is_printable(char c) { return c >= 0x21 && c <= 0x7e; }

} // namespace lumo::lists

#endif
