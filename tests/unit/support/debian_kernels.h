// Debian's own kernels (x86_64 and 686) and the i386 static busybox, as
// scripts/fetch-kernels downloads and unpacks them into its cache outside
// the build tree.  The script runs once per test process.
#ifndef LUMO_TESTS_SUPPORT_DEBIAN_KERNELS_H
#define LUMO_TESTS_SUPPORT_DEBIAN_KERNELS_H 1

#include <string>

struct DebianKernels {
  std::string amd64;
  std::string i686;
  std::string busybox;
  // Why they cannot be had (the script's output); empty when they can.
  std::string error;
};

const DebianKernels &lumo_debian_kernels();

// In a test: skips it, loudly, when the kernels cannot be had.
#define LUMO_NEED_DEBIAN_KERNELS()                                                       \
  do {                                                                                   \
    if (!lumo_debian_kernels().error.empty())                                            \
      GTEST_SKIP() << "*** SKIPPED: Debian kernels unavailable: scripts/fetch-kernels "  \
                      "could not run ***\n"                                              \
                   << lumo_debian_kernels().error;                                       \
  } while (0)

#endif
