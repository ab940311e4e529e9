/*
 * Runs the fetch script on the first call and keeps the parsed result, failures included, for the
 * rest of the process.
 */
#include "support/debian_kernels.h"

#include <cstdio>
#include <sstream>

#include "support/run_command.h"

const DebianKernels &lumo_debian_kernels() {
  static const DebianKernels kernels = [] {
    DebianKernels k;
    CommandResult r = run_command(LUMO_SOURCE_DIR "/scripts/fetch-kernels");
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
      // Splits at the first space only, so a path may contain spaces; lines without one are
      // skipped.
      size_t space = line.find(' ');
      if (space == std::string::npos)
        continue;
      std::string key = line.substr(0, space), path = line.substr(space + 1);
      if (key == "amd64")
        k.amd64 = path;
      else if (key == "686")
        k.i686 = path;
      else if (key == "busybox")
        k.busybox = path;
    }
    // One missing path fails the whole set, even when the script exits with 0.
    if (r.status != 0 || k.amd64.empty() || k.i686.empty() || k.busybox.empty()) {
      k.error = r.output;
      std::fprintf(stderr,
                   "\n*** Debian kernels unavailable; tests that need them are "
                   "skipped ***\n%s\n",
                   r.output.c_str());
    }
    return k;
  }();
  return kernels;
}
