// Runs a piece of a test in a forked child, for state that cannot be
// undone in the test process (lockdown, once enforced, stays).  The
// child's failed expectations are printed by the child; the result tells
// whether it got through without one.
#ifndef LUMO_TESTS_SUPPORT_CHILD_H
#define LUMO_TESTS_SUPPORT_CHILD_H 1

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

inline bool run_in_child(const std::function<void()> &body) {
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid)
    return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif
