// The command reference lumo-genlists writes beside the list files: every
// command of the kernel and of each plug-in with its usage line and
// summary (and the options of those that parse them), in Markdown, grouped
// by where the command comes from.
#ifndef LUMO_TOOLS_GENLISTS_REFERENCE_H
#define LUMO_TOOLS_GENLISTS_REFERENCE_H

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lumo_genlists {

struct command_entry {
  std::string origin; // "kernel" or the plug-in's name
  std::string name, usage, summary;
  // The options of a command that parses them, as "-x, --name=ARG" and
  // their descriptions.
  std::vector<std::pair<std::string, std::string>> options;
};

// False when the file cannot be written.
bool write_reference(const std::filesystem::path &file,
                     std::vector<command_entry> commands);

} // namespace lumo_genlists

#endif
