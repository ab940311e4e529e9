#include "tty.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Holds good settings only while raw_on is set.
termios saved;
volatile sig_atomic_t raw_on = 0;

// The terminal may take a long paint in pieces, so this goes on from where the last write stopped.
// An interrupted write is tried again; any other error drops the rest.
void write_all(const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(1, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    done += size_t(n);
  }
}

// Leaves the alternate screen, shows the cursor, resets colours.
constexpr char leave_screen[] = "\033[0m\033[?25h\033[?1049l";

// Also runs inside a signal handler, so it keeps to tcsetattr and write, which POSIX allows there.
// raw_on is cleared first, so a second call does nothing.
void restore_now() {
  if (!raw_on)
    return;
  raw_on = 0;
  tcsetattr(0, TCSAFLUSH, &saved);
  if (write(1, leave_screen, sizeof leave_screen - 1) < 0)
    return;
}

void on_signal(int sig) {
  restore_now();
  // Raising the signal again with its default action lets the process die of it, as the parent
  // process expects to see.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Firmware colours 0-7 are black, blue, green, cyan, red, magenta, brown,
// light grey; ANSI numbers them black, red, green, yellow, blue, magenta,
// cyan, white.
constexpr int ansi_of_firmware[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string colour_sequence(uint8_t colour) {
  // Bit 3 of the foreground picks the bright colours from 90 up. For 0x1f the foreground is 15 and
  // the background 1, which gives 97 and 44, white on blue.
  const int fg = colour & 0x0f, bg = (colour >> 4) & 0x07;
  return "\033[0;" + std::to_string((fg & 8 ? 90 : 30) + ansi_of_firmware[fg & 7]) + ";" +
         std::to_string(40 + ansi_of_firmware[bg]) + "m";
}

void append_utf8(std::string &out, char32_t c) {
  // The terminal would act on a control character instead of drawing it, and the rest of the row
  // would shift.
  if (c < 0x20)
    c = U' ';
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xc0 | (c >> 6));
    out += char(0x80 | (c & 0x3f));
  } else {
    out += char(0xe0 | ((c >> 12) & 0x0f));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  }
}

constexpr char hide_cursor[] = "\033[?25l";
constexpr size_t hide_cursor_size = sizeof hide_cursor - 1;

bool same_row(const emu_screen &a, const emu_screen &b, unsigned y) {
  const size_t from = size_t(y) * a.columns, to = from + a.columns;
  return std::equal(a.cells.begin() + from, a.cells.begin() + to,
                    b.cells.begin() + from) &&
         std::equal(a.colours.begin() + from, a.colours.begin() + to,
                    b.colours.begin() + from);
}

} // namespace

bool emu_tty_raw(std::string *error) {
  if (!isatty(0) || !isatty(1)) {
    *error = "an interactive run needs a terminal (or give --keys)";
    return false;
  }
  if (tcgetattr(0, &saved) != 0) {
    *error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
    return false;
  }
  termios raw = saved;
  cfmakeraw(&raw);
  // cfmakeraw turns output processing off; with it back on, a newline in a message still returns
  // to the first column.
  raw.c_oflag |= OPOST | ONLCR;
  if (tcsetattr(0, TCSAFLUSH, &raw) != 0) {
    *error = std::string("cannot set the terminal raw: ") + std::strerror(errno);
    return false;
  }
  raw_on = 1;
  std::atexit(restore_now);
  // Crashes are caught as well, so that none of these leaves the user's shell in raw mode.
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE})
    signal(sig, on_signal);
  write_all("\033[?1049h\033[2J");
  return true;
}

void emu_tty_restore() { restore_now(); }

bool emu_tty_read(std::string *bytes, int ms) {
  pollfd p = {0, POLLIN, 0};
  const int ready = poll(&p, 1, ms);
  // A timeout or an interrupting signal is no error: the answer is true with nothing added.
  if (ready <= 0)
    return ready == 0 || errno == EINTR;
  char buf[256];
  const ssize_t n = read(0, buf, sizeof buf);
  if (n <= 0)
    return n < 0 && errno == EINTR;
  bytes->append(buf, size_t(n));
  return true;
}

void emu_tty_painter::paint(const std::vector<emu_screen> &screens) {
  const bool fresh = shown_.size() != screens.size();
  std::string out = hide_cursor;
  unsigned top = 1;
  const emu_screen *cursor_screen = nullptr;
  unsigned cursor_top = 1;
  for (size_t i = 0; i < screens.size(); i++) {
    const emu_screen &s = screens[i];
    const bool whole =
        fresh || shown_[i].columns != s.columns || shown_[i].rows != s.rows;
    if (i > 0) {
      if (whole)
        out += "\033[" + std::to_string(top) + ";1H\033[0m\033[2K-- " + s.name + " " +
               std::to_string(s.columns) + "x" + std::to_string(s.rows) + " --";
      top++;
    }
    for (unsigned y = 0; y < s.rows; y++) {
      if (!whole && same_row(s, shown_[i], y))
        continue;
      out += "\033[" + std::to_string(top + y) + ";1H";
      int colour = -1;
      for (unsigned x = 0; x < s.columns; x++) {
        const size_t at = size_t(y) * s.columns + x;
        if (s.colours[at] != colour) {
          colour = s.colours[at];
          out += colour_sequence(uint8_t(colour));
        }
        append_utf8(out, s.cells[at]);
      }
      out += "\033[0m";
    }
    if (!cursor_screen && s.cursor_visible) {
      cursor_screen = &s;
      cursor_top = top;
    }
    top += s.rows;
  }
  std::string cursor;
  if (cursor_screen)
    cursor = "\033[" + std::to_string(cursor_top + cursor_screen->cursor_row) + ";" +
             std::to_string(cursor_screen->cursor_column + 1) + "H\033[?25h";
  // Nothing to send when no row changed and the cursor stayed.
  if (out.size() == hide_cursor_size && cursor == cursor_)
    return;
  cursor_ = cursor;
  write_all(out + cursor);
  shown_ = screens;
}
