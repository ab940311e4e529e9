/*
 * Takes the list apart line by line: the text before the first colon, less a leading star, is the
 * key, and the text after it joins that command's plug-ins.
 */
#include "command_list.h"

#include <fstream>

namespace mkimage {
namespace {

std::string trimmed(const std::string &s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos)
    return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

bool read_command_list(const std::string &file, CommandProviders &providers) {
  std::ifstream in(file);
  if (!in)
    return false;
  providers.clear();
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line);
    const bool first = !line.empty() && line[0] == '*';
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    // first serves as a number here: for "*ls: dir" the colon is at 3, so substr(1, 2) gives "ls".
    const std::string command = trimmed(line.substr(first, colon - first));
    const std::string plugin = trimmed(line.substr(colon + 1));
    if (command.empty() || plugin.empty())
      continue;
    std::vector<std::string> &names = providers[command];
    names.insert(first ? names.begin() : names.end(), plugin);
  }
  return !in.bad();
}

} // namespace mkimage
