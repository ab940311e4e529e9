#include "reference.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace lumo_genlists {

namespace {

constexpr char kernel[] = "kernel";

// A Markdown code span of text: the fence is one backtick longer than the
// longest run of backticks inside, and padded with spaces when the text
// starts or ends with one.
std::string code_span(const std::string &text) {
  size_t longest = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  std::string fence(longest + 1, '`');
  bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
  return fence + (pad ? " " : "") + text + (pad ? " " : "") + fence;
}

// Summaries are single lines in the registrations; a stray line break
// would end the list item.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

} // namespace

bool write_reference(const std::filesystem::path &file,
                     std::vector<command_entry> commands) {
  // The kernel's commands first, then the plug-ins by name.
  std::map<std::pair<bool, std::string>, std::vector<command_entry>> groups;
  for (command_entry &c : commands)
    groups[{c.origin != kernel, c.origin}].push_back(std::move(c));

  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "# Command reference\n\n"
         "Every command of this build, with its usage and summary, as the\n"
         "kernel and the plug-ins register them (written by `lumo-genlists`).\n"
         "`help COMMAND` shows the same on the loader's command line.\n"
         "A command of a plug-in that is not loaded yet loads its plug-in when\n"
         "it is first run.\n";
  for (auto &[key, list] : groups) {
    std::sort(
        list.begin(), list.end(),
        [](const command_entry &a, const command_entry &b) { return a.name < b.name; });
    if (key.first)
      out << "\n## Plug-in " << code_span(key.second) << "\n\n";
    else
      out << "\n## Kernel\n\nThese are there without any plug-in.\n\n";
    for (const command_entry &c : list) {
      std::string usage = c.usage.empty() ? c.name : c.name + " " + c.usage;
      out << "- " << code_span(usage);
      if (!c.summary.empty())
        out << ": " << one_line(c.summary);
      out << '\n';
      for (const auto &[option, doc] : c.options)
        out << "  - " << code_span(option) << ": " << one_line(doc) << '\n';
    }
  }
  out.close();
  return bool(out);
}

} // namespace lumo_genlists
