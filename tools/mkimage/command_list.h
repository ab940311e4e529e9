// The command list of a plug-in directory, command.lst as lumo-genlists
// writes it: one "[*]COMMAND: PLUGIN" line for each command a plug-in
// registers, "*" marking a command that takes precedence.
#ifndef LUMO_TOOLS_COMMAND_LIST_H
#define LUMO_TOOLS_COMMAND_LIST_H

#include <map>
#include <string>
#include <vector>

namespace mkimage {

// For each command the plug-ins that register it, the one whose command
// takes precedence first.
using CommandProviders = std::map<std::string, std::vector<std::string>>;

// False when the file cannot be read.
bool read_command_list(const std::string &file, CommandProviders &providers);

} // namespace mkimage

#endif
