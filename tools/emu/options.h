// The command line of lumo-emu.
#ifndef LUMO_EMU_OPTIONS_H
#define LUMO_EMU_OPTIONS_H

#include <string>
#include <vector>

struct emu_options {
  std::string image;
  unsigned columns = 80, rows = 25;
  unsigned second_columns = 0, second_rows = 0; // 0: no second terminal
  std::string keys;                             // a key script; empty: interactive
  std::string screens;                          // where dumps go; empty: stdout
  bool fake_clock = false;
  std::vector<std::string> disks;
};

// Parses argv.  Returns -1 to go on, otherwise the exit status (after the
// help text or a message on stderr).
int emu_parse_options(int argc, char **argv, emu_options *options);

#endif
