// The early script the kernel runs before normal mode, line by line through
// its rescue executor, and the prefix it starts from.
#ifndef LUMO_TOOLS_EARLY_SCRIPT_H
#define LUMO_TOOLS_EARLY_SCRIPT_H

#include <string>
#include <vector>

namespace mkimage {

// A prefix as the kernel splits it at start-up: "(DEVICE)PATH" or PATH.
struct Prefix {
  bool has_device = false;
  std::string device;
  // Absolute, without trailing slashes: empty for the root directory, and
  // after a device that is given alone.
  std::string path;
};

// Splits and checks a prefix; false with the reason in error when the
// kernel could not use it.
bool parse_prefix(const std::string &text, Prefix &prefix, std::string &error);

// The shipped early script: find the device holding lumo.cfg in the
// prefix's directory, trying the boot device (already in root) first so
// that it wins when several disks carry one, then make that device's
// directory the prefix.  Empty when the prefix names its device: the
// kernel sets root and prefix from it alone.  False with the reason in
// error for a path that cannot be written in a script.
bool shipped_early_script(const Prefix &prefix, std::string &script, std::string &error);

// The names of the commands a script runs, each once, in order of first
// use: the first word of each command as the kernel's line splitter makes
// it (quotes and backslashes undone, a command continuing over lines while
// a quote is open or a line ends in a backslash).  A lone NAME=VALUE word is
// an assignment, not a command; a name made from a variable cannot be
// known here and is left out.
std::vector<std::string> script_commands(const std::string &script);

} // namespace mkimage

#endif
