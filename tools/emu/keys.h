// Firmware keys: by name, for key scripts, and from the bytes a terminal
// sends, for interactive runs.
#ifndef LUMO_EMU_KEYS_H
#define LUMO_EMU_KEYS_H

#include "platform/host/fake_firmware.h"

#include <string>
#include <vector>

// "a", "Enter", "Escape", "Tab", "Backspace", "Space", "Up", "Down",
// "Left", "Right", "Home", "End", "PageUp", "PageDown", "Insert", "Delete",
// "F1".."F12", with prefixes "Ctrl-", "Alt-", "Shift-" ("Ctrl-x").  Names
// and prefixes are taken in any case ("enter", "CTRL-X"); a single
// character is that character.  False for a name that is none of these.
bool emu_key_by_name(const std::string &name, lumo_host_key *key);

// The names of the special keys above, F1 to F12 apart, for the help.
std::vector<std::string> emu_key_names();

// The key of one character typed as text ('\n' is Enter).
lumo_host_key emu_key_of_char(char32_t c);

// Splits terminal input into keys.  Escape sequences of the common
// terminals (xterm, VT220, the Linux console) give the special keys, DEL
// gives Backspace, ESC and a character give Alt and it; Ctrl-] asks to quit.
class emu_tty_decoder {
public:
  enum class result { key, quit, more, none };

  void feed(const char *bytes, size_t n) { pending_.append(bytes, n); }
  // The next key when the bytes fed make one; `more' when they begin a
  // sequence that may go on, `none' when nothing is left.  With `at_end'
  // (no more bytes came in a while) a partial sequence is taken as it is.
  result next(lumo_host_key *key, bool at_end);

private:
  result escape(lumo_host_key *key, bool at_end);
  std::string pending_;
};

#endif
