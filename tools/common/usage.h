// How every host tool answers a command line it cannot use: what is wrong,
// its usage line and where the whole help is, on stderr, with exit status
// 2.  Status 1 stays for work that failed.
#ifndef LUMO_TOOLS_USAGE_H
#define LUMO_TOOLS_USAGE_H

#include <cstdio>
#include <string>

namespace lumo_tools {

constexpr int usage_status = 2;

// Returns usage_status for main().  An empty reason prints none, for
// getopt, which has said what is wrong already.
inline int usage_error(const char *tool, const char *usage, const std::string &reason) {
  if (!reason.empty())
    std::fprintf(stderr, "%s: %s\n", tool, reason.c_str());
  std::fprintf(stderr, "Usage: %s %s\nTry `%s --help' for more information.\n", tool,
               usage, tool);
  return usage_status;
}

} // namespace lumo_tools

#endif
