// One regcomp and regexec, described without either library's types, so
// that musl's regular expressions (<lumo/regex.h>) and the host C library's
// can be compared from separate translation units.
#ifndef LUMO_TESTS_SUPPORT_REGEX_OUTCOME_H
#define LUMO_TESTS_SUPPORT_REGEX_OUTCOME_H 1

#include <ostream>
#include <utility>
#include <vector>

enum RegexFlag { RX_EXTENDED = 1, RX_ICASE = 2, RX_NEWLINE = 4, RX_NOTBOL = 8 };

struct RegexQuery {
  const char *pattern;
  int flags;
  const char *subject;
};

struct RegexOutcome {
  int compile_error; // 0 when the pattern compiled, else the POSIX code
  bool matched;
  // Start and end of the match and of each subexpression, -1 when unset.
  std::vector<std::pair<int, int>> groups;

  bool operator==(const RegexOutcome &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const RegexOutcome &o) {
  if (o.compile_error)
    return os << "error " << o.compile_error;
  if (!o.matched)
    return os << "no match";
  for (auto [so, eo] : o.groups)
    os << "(" << so << "," << eo << ")";
  return os;
}

// Up to this many groups are asked for.
constexpr int regex_groups = 4;

// The host C library's answer, in its C.UTF-8 locale (support/host_regex.cpp).
RegexOutcome host_regex(const RegexQuery &q);

#endif
