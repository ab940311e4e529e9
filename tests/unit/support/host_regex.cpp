// The host C library's regular expressions, for comparison with musl's: this
// file includes the host's <regex.h> and nothing of the loader's.
#include "regex_outcome.h"

#include <clocale>
#include <locale.h>
#include <regex.h>

RegexOutcome host_regex(const RegexQuery &q) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (!utf8)
    return {-1, false, {}};
  locale_t before = uselocale(utf8);
  RegexOutcome out{0, false, {}};
  int cflags = (q.flags & RX_EXTENDED ? REG_EXTENDED : 0) | (q.flags & RX_ICASE ? REG_ICASE : 0) |
               (q.flags & RX_NEWLINE ? REG_NEWLINE : 0);
  regex_t re;
  out.compile_error = regcomp(&re, q.pattern, cflags);
  if (out.compile_error == 0) {
    regmatch_t m[regex_groups];
    out.matched = regexec(&re, q.subject, regex_groups, m, q.flags & RX_NOTBOL ? REG_NOTBOL : 0) == 0;
    for (int i = 0; out.matched && i < regex_groups && i <= int(re.re_nsub); i++)
      out.groups.emplace_back(int(m[i].rm_so), int(m[i].rm_eo));
    regfree(&re);
  }
  uselocale(before);
  freelocale(utf8);
  return out;
}
