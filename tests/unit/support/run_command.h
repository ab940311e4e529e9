// Runs a shell command line and collects its exit status and output
// (stdout and stderr together).
#ifndef LUMO_TESTS_SUPPORT_RUN_COMMAND_H
#define LUMO_TESTS_SUPPORT_RUN_COMMAND_H 1

#include <cstdio>
#include <string>

struct CommandResult {
  int status;
  std::string output;
};

inline CommandResult run_command(const std::string &command_line) {
  std::string cmd = command_line + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  CommandResult r{-1, ""};
  if (!p)
    return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    r.output.append(buf, n);
  r.status = pclose(p);
  return r;
}

#endif
