// The rescue shell's line reader: printable ASCII, backspace, Enter.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/parser.h>
#include <lumo/term.h>

namespace {
// Typed keys collect in one static buffer that takes at most 255 characters, leaving the last byte
// as NUL; the caller receives a heap copy.
constexpr unsigned line_size = 256;
constinit char line_buf[line_size];
} // namespace

lumo_err_t lumo_rescue_getline(char **line, int cont, void *) {
  lumo_printf("%s", cont ? "> " : "lumo rescue> ");
  lumo_memset(line_buf, 0, sizeof line_buf);
  unsigned pos = 0;
  for (;;) {
    int key = lumo_getkey();
    if (key == '\n' || key == '\r')
      break;
    if (key >= 32 && key <= 126) {
      if (pos < line_size - 1) {
        char echo[2] = {char(key), 0};
        line_buf[pos++] = char(key);
        lumo_xputs(echo);
      }
    } else if (key == LUMO_TERM_BACKSPACE && pos > 0) {
      // Zeroing the byte keeps the text terminated at pos; the echo steps back, blanks the
      // character and steps back again.
      line_buf[--pos] = 0;
      lumo_xputs("\b \b");
    }
    lumo_refresh();
  }
  lumo_xputs("\n");
  lumo_refresh();
  *line = lumo_strdup(line_buf);
  return LUMO_ERR_NONE;
}
