/*
 * Checks the formatted output functions, from conversions into a fixed buffer up to printing,
 * allocation, translation and the comparison of two format strings. Output is observed by
 * capturing what passes through lumo_xputs, or by swapping that hook for one that prints again
 * itself. NoHeap makes the allocator fail for a scope, which exposes the fallback paths. The error
 * state is global, so tests that read it reset lumo_errno first, and replaced hooks are put back
 * before the results are compared.
 */
#include "support/no_heap.h"
#include "support/output_capture.h"

#include <gtest/gtest.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/term.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string format(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  lumo_vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  return buf;
}

struct FormatCase {
  const char *call;
  std::string got;
  std::string want;
};

// The arguments are also turned into text, so a failing row can be told from the others by its own
// call.
#define CASE(want, ...)                                                                  \
  { #__VA_ARGS__, format(__VA_ARGS__), want }

const char *translate_to_test(const char *text) {
  std::string s(text);
  if (s == "hello %s\n")
    return "bonjour %s\n";
  if (s == "line")
    return "ligne";
  return text;
}

} // namespace

TEST(Printf, Conversions) {
  const char *null_string = nullptr;
  // Several rows fix behaviour that differs from the C library. Zero padding goes before the sign,
  // so -5 with %03d gives "0-5", and with %-04d the zeros follow the digits, so 7 becomes "7000".
  // The width of %p counts the digits only: %8p prints "0x" and then 1000 padded to eight places.
  // %c ignores a width, %C writes UTF-8 and gives "?" above 0x10ffff, and a lone percent sign at
  // the end is dropped.
  const FormatCase cases[] = {
      CASE("plain text", "plain text"),
      CASE("   ab|", "%5s|", "ab"),
      CASE("ab   |", "%-5s|", "ab"),
      CASE("a", "%.1s", "ab"),
      CASE("", "%.s", "ab"),
      CASE("  a", "%3.1s", "abc"),
      CASE("00ab", "%04s", "ab"),
      CASE("(null)", "%s", null_string),
      CASE("001f", "%04x", 31),
      CASE("  1f", "%4x", 31),
      CASE("ABCDEF", "%X", 0xabcdefU),
      CASE("ffffffff", "%x", -1),
      CASE("0x1000", "%p", reinterpret_cast<void *>(4096)),
      CASE("0x    1000", "%8p", reinterpret_cast<void *>(4096)),
      CASE("0x00001000", "%08p", reinterpret_cast<void *>(4096)),
      CASE("18446744073709551615", "%llu", LUMO_UINT64_MAX),
      CASE("-9223372036854775808", "%lld", INT64_MIN),
      CASE("123456789abcdef0", "%llx", 0x123456789abcdef0ULL),
      CASE("123456789ABCDEF0", "%llX", 0x123456789abcdef0ULL),
      CASE("-5", "%d", -5),
      CASE("0-5", "%03d", -5),
      CASE(" -5", "%3d", -5),
      CASE("-5 |", "%-3d|", -5),
      CASE("7000", "%-04d", 7),
      CASE("-2147483648", "%d", INT32_MIN),
      CASE("-1", "%ld", -1L),
      CASE("4294967295", "%u", 4294967295U),
      CASE("4294967295", "%lu", 4294967295UL),
      CASE("ffffffff", "%lx", 0xffffffffUL),
      CASE("A", "%c", 'A'),
      CASE("A", "%5c", 'A'),
      CASE("A", "%lc", 'A'),
      CASE("A", "%C", 0x41),
      CASE("\xc3\xa9", "%C", 0xe9),
      CASE("\xdf\xbf", "%C", 0x7ff),
      CASE("\xe0\xa0\x80", "%C", 0x800),
      CASE("\xe2\x82\xac", "%C", 0x20ac),
      CASE("\xef\xbf\xbf", "%C", 0xffff),
      CASE("\xf0\x9f\x98\x80", "%C", 0x1f600),
      CASE("\xf4\x8f\xbf\xbf", "%C", 0x10ffff),
      CASE("?", "%C", 0x110000),
      CASE("100%", "100%%"),
      CASE("% 5", "%% %d", 5),
      CASE("b a", "%2$s %1$s", "a", "b"),
      CASE("a a", "%1$s %1$s", "a"),
      // Positions decide the fetch size of each argument.
      CASE("7 18446744073709551615 x", "%2$d %1$llu %3$s", LUMO_UINT64_MAX, 7, "x"),
      CASE("  x", "%1$3s", "x"),
      // A position beyond the argument count produces nothing.
      CASE("x ", "%1$s %3$s", "x", "y"),
      CASE("", "%0$d", 5),
      CASE("x", "x%"),
  };
  for (const FormatCase &c : cases)
    EXPECT_EQ(c.got, c.want) << c.call;
}

TEST(Printf, SnprintfStoresWhatFitsAndReturnsIt) {
  struct Case {
    lumo_size_t size;
    const char *fmt;
    int arg;
    const char *want;
    int ret;
  };
  // The result is the number of characters stored, not the full length that C's snprintf reports.
  // With size 4, three characters and the terminator fit, so "ab%5d" is cut inside its padding to
  // "ab " and returns 3.
  const Case cases[] = {
      {4, "0123456789", 0, "012", 3},
      {11, "0123456789", 0, "0123456789", 10},
      {100, "0123456789", 0, "0123456789", 10},
      {1, "0123456789", 0, "", 0},
      {4, "%d", 123456, "123", 3},
      {4, "ab%5d", 1, "ab ", 3},
  };
  for (const Case &c : cases) {
    char buf[128];
    // The fill makes a stray write visible at buf[c.size]. The buffer has to stay larger than the
    // biggest size in the table, here 100.
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(lumo_snprintf(buf, c.size, c.fmt, c.arg), c.ret) << c.fmt;
    EXPECT_STREQ(buf, c.want) << c.fmt;
    EXPECT_EQ(buf[c.size], '#') << c.fmt << ": wrote past the size";
  }

  char untouched = '#';
  EXPECT_EQ(lumo_snprintf(&untouched, 0, "abc"), 0);
  EXPECT_EQ(untouched, '#');
}

// Forty arguments need the allocated argument record; without memory only
// the first 32 are used and the error the allocator raised is cleared.
TEST(Printf, MoreThanThirtyTwoArguments) {
  std::string fmt;
  std::string want;
  for (int i = 0; i < 39; i++) {
    fmt += "%d,";
    want += std::to_string(i) + ",";
  }
  // The last value is 2^40, which does not fit in 32 bits, so fetching it with the wrong width
  // would show.
  fmt += "%lld";
  want += "1099511627776";
#define ARGS                                                                             \
  0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,  \
      24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 1099511627776LL

  EXPECT_EQ(format(fmt.c_str(), ARGS), want);

  // Positions beyond the inline record still decide the fetch sizes.
  std::string positional;
  std::string positional_want;
  for (int i = 0; i < 38; i++) {
    positional += "%d,";
    positional_want += std::to_string(i) + ",";
  }
  // The plain conversions use up values 0 to 37, then the last two arguments are read in reverse
  // order, the 64-bit one first.
  positional += "%40$lld %39$d";
  positional_want += "1099511627776 38";
  EXPECT_EQ(format(positional.c_str(), ARGS), positional_want);

  std::string first32;
  for (int i = 0; i < 32; i++)
    first32 += std::to_string(i) + ",";
  // Conversions without an argument print nothing, but the literal text stays: the seven %d after
  // the 32nd leave their commas, and the final %lld leaves nothing.
  first32 += ",,,,,,,";
  {
    NoHeap no_heap;
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(format(fmt.c_str(), ARGS), first32);
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  }
#undef ARGS
}

TEST(Printf, PrintfWritesThroughXputsAndReturnsLength) {
  OutputCapture out;
  EXPECT_EQ(lumo_printf("%s=%d\n", "x", 42), 5);
  EXPECT_EQ(out.text(), "x=42\n");

  // Longer than the static buffer: formatted again into an exact buffer.
  std::string long_text(600, 'q');
  long_text += "end";
  out.text().clear();
  EXPECT_EQ(lumo_printf("<%s>", long_text.c_str()), 605);
  EXPECT_EQ(out.text(), "<" + long_text + ">");
}

TEST(Printf, PrintfWithoutMemoryCutsToStaticBuffer) {
  std::string long_text(600, 'q');
  OutputCapture out;
  NoHeap no_heap;
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_printf("%s", long_text.c_str()), 600);
  // 252 characters and three dots make 255, while the return value is still the full length of
  // 600.
  EXPECT_EQ(out.text(), std::string(252, 'q') + "...");
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
}

namespace {

std::vector<std::string> hook_writes;
int hook_nested_calls;

// An output hook that prints before it has used its text, as a terminal
// driver reporting a problem would.
void printing_hook(const char *s) {
  if (hook_nested_calls > 0) {
    // Counted down before printing, because lumo_printf comes back into this hook and would
    // otherwise recurse without end.
    hook_nested_calls--;
    // With more than 300 characters this call needs more than the static buffer, while the next
    // one is short, so the outer text has to survive both paths.
    lumo_printf("inner %d %s", 42, std::string(300, 'i').c_str());
    lumo_printf("second %s", "inner");
  }
  // Stored only after the nested calls, so an outer text overwritten by them would show up in the
  // comparison.
  hook_writes.push_back(s);
}

} // namespace

TEST(Printf, OutputHookMayPrintWhilePrinting) {
  void (*saved)(const char *) = lumo_xputs;
  lumo_xputs = printing_hook;
  hook_writes.clear();
  hook_nested_calls = 1;
  int len = lumo_printf("outer %s %u", "text", 7U);
  lumo_xputs = saved;

  EXPECT_EQ(len, 12);
  const std::vector<std::string> want = {"inner 42 " + std::string(300, 'i'),
                                         "second inner", "outer text 7"};
  EXPECT_EQ(hook_writes, want);
}

TEST(Printf, Xasprintf) {
  char *s = lumo_xasprintf("%s-%d", "ab", -3);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "ab--3");
  lumo_free(s);

  std::string long_text(1000, 'z');
  s = lumo_xasprintf("[%s]", long_text.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s), "[" + long_text + "]");
  lumo_free(s);

  NoHeap no_heap;
  lumo_errno = LUMO_ERR_NONE;
  // Unlike lumo_printf, which falls back to cut output, this returns null and leaves the
  // allocation error set.
  EXPECT_EQ(lumo_xasprintf("%d", 1), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_MEMORY);
  lumo_errno = LUMO_ERR_NONE;
}

TEST(Printf, TranslatedOutput) {
  lumo_lingua_fn saved = lumo_lingua;
  lumo_lingua = translate_to_test;
  OutputCapture out;
  // The length is that of the translated text: "bonjour monde" and the newline make 14. The plain
  // lumo_printf below gets the same format and must leave it untranslated.
  EXPECT_EQ(lumo_printf_("hello %s\n", "monde"), 14);
  EXPECT_EQ(lumo_puts_("line"), 1);
  EXPECT_EQ(lumo_printf("hello %s\n", "world"), 12);
  lumo_lingua = saved;
  EXPECT_EQ(out.text(), "bonjour monde\nligne\nhello world\n");
}

TEST(Printf, FormatCheck) {
  struct Case {
    const char *fmt;
    const char *expected;
    lumo_err_t err;
    const char *msg;
  };
  // The first format may use fewer arguments than the second provides, but not more. Types are
  // compared by width and signedness, not by letter: %x and %p match %u, and %c matches %d, while
  // %d against %u or %u against %lu fails. Width and precision are ignored, and positions are
  // refused on either side.
  const Case cases[] = {
      {"%s a %d", "%s b %d", LUMO_ERR_NONE, nullptr},
      {"%d", "%d %s", LUMO_ERR_NONE, nullptr},
      {"100%%", "", LUMO_ERR_NONE, nullptr},
      {"%x %p %c %C %ls %lc", "%u %u %d %d %s %d", LUMO_ERR_NONE, nullptr},
      {"%lx %llX", "%lu %llu", LUMO_ERR_NONE, nullptr},
      {"%5.2s|%-3d", "%s %d", LUMO_ERR_NONE, nullptr},
      {"%s %d %d", "%s %d", LUMO_ERR_BAD_ARGUMENT, "too many arguments"},
      {"%d %s", "%s %d", LUMO_ERR_BAD_ARGUMENT, "arguments types do not match"},
      {"%ld", "%d", LUMO_ERR_BAD_ARGUMENT, "arguments types do not match"},
      {"%lld", "%ld", LUMO_ERR_BAD_ARGUMENT, "arguments types do not match"},
      {"%u", "%lu", LUMO_ERR_BAD_ARGUMENT, "arguments types do not match"},
      {"%d", "%u", LUMO_ERR_BAD_ARGUMENT, "arguments types do not match"},
      {"%1$s", "%s", LUMO_ERR_BAD_ARGUMENT, "positional arguments are not supported"},
      {"%s", "%1$s", LUMO_ERR_BAD_ARGUMENT, "positional arguments are not supported"},
      {"%f", "%d", LUMO_ERR_BAD_ARGUMENT, "unexpected format"},
      {"%d", "%q", LUMO_ERR_BAD_ARGUMENT, "unexpected format"},
      {"50%", "%d", LUMO_ERR_BAD_ARGUMENT, "unexpected format"},
      {nullptr, "%d", LUMO_ERR_BAD_ARGUMENT, "invalid format"},
      {"%d", nullptr, LUMO_ERR_BAD_ARGUMENT, "invalid format"},
  };
  for (const Case &c : cases) {
    const char *fmt = c.fmt ? c.fmt : "(none)";
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(lumo_printf_fmt_check(c.fmt, c.expected), c.err) << fmt;
    EXPECT_EQ(lumo_errno, c.err) << fmt;
    if (c.msg) {
      EXPECT_STREQ(lumo_errmsg, c.msg) << fmt;
    }
  }
  lumo_errno = LUMO_ERR_NONE;
}

TEST(Printf, FormatCheckWithManyArguments) {
  std::string expected;
  for (int i = 0; i < 40; i++)
    expected += i == 36 ? "%s " : "%d ";
  std::string same = expected;
  std::string wrong = expected;
  // Each conversion takes three characters, so number 36 starts at offset 108 and its letter is at
  // 109. This turns the only %s into %u, well past the first 32 arguments.
  wrong[3 * 36 + 1] = 'u';
  EXPECT_EQ(lumo_printf_fmt_check(same.c_str(), expected.c_str()), LUMO_ERR_NONE);
  EXPECT_EQ(lumo_printf_fmt_check(wrong.c_str(), expected.c_str()),
            LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "arguments types do not match");
  lumo_errno = LUMO_ERR_NONE;
}
