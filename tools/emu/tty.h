// The user's terminal in interactive runs: raw input and the emulated
// screens drawn with ANSI sequences, the console at the top and a second
// terminal, when there is one, below it.
#ifndef LUMO_EMU_TTY_H
#define LUMO_EMU_TTY_H

#include "screen.h"

#include <string>
#include <vector>

// Puts the terminal on file descriptor 0 in raw mode (no echo, no line
// editing, no signals from keys) and its screen in the alternate buffer.
// The old state comes back on restore(), at exit and on the signals that
// end the process, whichever comes first.
bool emu_tty_raw(std::string *error);
void emu_tty_restore();

// Waits up to `ms' for bytes from the terminal and appends what came.
// False when the input is gone.
bool emu_tty_read(std::string *bytes, int ms);

// Draws the screens, sending only rows that differ from the last drawing.
class emu_tty_painter {
public:
  void paint(const std::vector<emu_screen> &screens);

private:
  std::vector<emu_screen> shown_;
  std::string cursor_; // the sequence that placed the cursor last
};

#endif
