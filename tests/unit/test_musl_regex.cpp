// musl's regular expressions as plug-ins get them (Debian's source over the
// shims, on the kernel's heap), against the host C library's own.
#include <lumo/regex.h>

#include <gtest/gtest.h>

#include "support/regex_outcome.h"

namespace {

RegexOutcome musl_regex(const RegexQuery &q) {
  RegexOutcome out{0, false, {}};
  int cflags = (q.flags & RX_EXTENDED ? REG_EXTENDED : 0) | (q.flags & RX_ICASE ? REG_ICASE : 0) |
               (q.flags & RX_NEWLINE ? REG_NEWLINE : 0);
  lumo_regex_t re;
  out.compile_error = lumo_regcomp(&re, q.pattern, cflags);
  if (out.compile_error == 0) {
    lumo_regmatch_t m[regex_groups];
    out.matched = lumo_regexec(&re, q.subject, regex_groups, m,
                               q.flags & RX_NOTBOL ? REG_NOTBOL : 0) == 0;
    for (int i = 0; out.matched && i < regex_groups && i <= int(re.re_nsub); i++)
      out.groups.emplace_back(m[i].rm_so, m[i].rm_eo);
    lumo_regfree(&re);
  }
  return out;
}

constexpr int E = RX_EXTENDED;

TEST(MuslRegex, AgreesWithTheHostLibrary) {
  const RegexQuery queries[] = {
      // Basic and extended syntax, anchors, groups and their offsets.
      {"b*c", 0, "aabbbcd"},
      {"^a\\(b*\\)c$", 0, "abbc"},
      {"^a(b*)c$", E, "abbc"},
      {"(a|bc)+d", E, "xxabcad"},
      {"x(y)?z", E, "xz"},
      {"a{2,3}", E, "caaaab"},
      {"a\\{2\\}", 0, "aaa"},
      {"\\(ab\\)\\1", 0, "cababd"},
      {"(a*)*b", E, "aab"},
      {"vmlinuz-[0-9.]+-amd64$", E, "/boot/vmlinuz-6.1.0-13-amd64"},
      {"[^/]*\\.cfg", 0, "/EFI/BOOT/lumo.cfg"},
      {"a.c", 0, "a\nc"},
      // Classes, brackets and case.
      {"[[:digit:]]+", E, "abc123def"},
      {"[[:alpha:]_][[:alnum:]_]*", E, "9 root_2x"},
      {"[[:space:]]+", E, "a \t\nb"},
      {"[[:upper:]][[:lower:]]+", E, "hello World"},
      {"[[:xdigit:]]+", E, "0xBeEf!"},
      {"[[:punct:]]+", E, "ab.,;!cd"},
      {"[]a-]+", E, "x]-a]y"},
      {"[a-c]+", 0, "xxbcaz"},
      {"[zqjxkvbpygfwmucldrhsnioate ]+", E, "the quick brown fox!"},
      {"[^zqjxkvbpygfwmucldrhsnioate ]+", E, "the quick, brown fox!"},
      {"[^x-zm-pa-c]+", E, "abcdefmnopqxyz"},
      {"HELLO", RX_ICASE, "say hello"},
      {"[a-z]+", E | RX_ICASE, "ABC def"},
      // Lines.
      {"^b", E | RX_NEWLINE, "a\nb"},
      {"^b", E, "a\nb"},
      {"a$", E | RX_NEWLINE, "a\nb"},
      {"a.b", E | RX_NEWLINE, "a\nb"},
      {"^a", E | RX_NOTBOL, "a"},
      // UTF-8: one character per sequence, letters of other scripts.
      {"caf.$", E, "café"},
      {"^.{3}$", E, "日本語"},
      {"[[:alpha:]]+", E, "1 straße 2"},
      {"n.", E, "añb"},
      // Patterns that do not compile.
      {"(ab", E, ""},
      {"[ab", E, ""},
      {"\\(a\\)\\2", 0, ""},
      {"a{3,1}", E, ""},
      {"[[:nosuch:]]", E, ""},
      {"x\\", E, ""},
  };
  for (const RegexQuery &q : queries)
    EXPECT_EQ(musl_regex(q), host_regex(q))
        << "pattern `" << q.pattern << "' flags " << q.flags << " on `" << q.subject << "'";
}

TEST(MuslRegex, WhereTheHostLibraryDiffers) {
  struct Case {
    RegexQuery query;
    RegexOutcome expected;
  };
  const Case cases[] = {
      // POSIX: each subexpression in turn matches the longest it can; the
      // host library gives (0,6)(0,3)(3,6).
      {{"(foo|foobar)(bar)?", E, "foobar"}, {0, true, {{0, 6}, {0, 6}, {-1, -1}}}},
      // Ranges are ranges of code points; the host library refuses them.
      {{"[é-ë]", E, "xëy"}, {0, true, {{1, 3}}}},
      // The shims: a byte that is not UTF-8 is a character of its own that
      // matches only itself, and nothing above ASCII is punctuation.
      {{"caf.$", E, "caf\xe9"}, {0, true, {{0, 4}}}},
      {{"f\xe9", E, "caf\xe9"}, {0, true, {{2, 4}}}},
      {{"f\xe9", E, "café"}, {0, false, {}}},
      {{"^.\xff.$", E, "\xfe\xff\xc3"}, {0, true, {{0, 3}}}},
      {{"[[:punct:]]", E, "5 €"}, {0, false, {}}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(musl_regex(c.query), c.expected)
        << "pattern `" << c.query.pattern << "' on `" << c.query.subject << "'";
}

} // namespace
