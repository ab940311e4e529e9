#include "support/no_heap.h"

#include <gtest/gtest.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> pattern(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; i++)
    v[i] = static_cast<unsigned char>(i * 7 + 1);
  return v;
}

} // namespace

// Every combination of head alignment, overlap direction and length around
// the word size, against a byte-by-byte model through a temporary copy.
TEST(String, MemmoveAllAlignmentsAndOverlaps) {
  for (size_t src = 0; src < 12; src++)
    for (size_t dst = 0; dst < 12; dst++)
      for (size_t len = 0; len <= 40; len++) {
        std::vector<unsigned char> buf = pattern(64);
        std::vector<unsigned char> want = buf;
        std::vector<unsigned char> tmp(want.begin() + src, want.begin() + src + len);
        std::copy(tmp.begin(), tmp.end(), want.begin() + dst);

        void *ret = lumo_memmove(buf.data() + dst, buf.data() + src, len);
        ASSERT_EQ(ret, buf.data() + dst);
        ASSERT_EQ(buf, want) << "src " << src << " dst " << dst << " len " << len;
      }
}

TEST(String, MemsetAllAlignments) {
  for (size_t off = 0; off < 8; off++)
    for (size_t len = 0; len <= 40; len++) {
      std::vector<unsigned char> buf = pattern(64);
      std::vector<unsigned char> want = buf;
      std::fill(want.begin() + off, want.begin() + off + len, 0xa5);

      // Only the low byte of the value counts.
      void *ret = lumo_memset(buf.data() + off, 0x3a5, len);
      ASSERT_EQ(ret, buf.data() + off);
      ASSERT_EQ(buf, want) << "off " << off << " len " << len;
    }
}

TEST(String, ComparisonsUseUnsignedBytes) {
  struct Case {
    const char *a;
    const char *b;
    int want;
  };
  const Case cases[] = {
      {"abc", "abc", 0},
      {"abc", "abd", 'c' - 'd'},
      {"abc", "ab", 'c'}, // the terminating NUL takes part
      {"\x80", "\x01", 0x80 - 0x01},
      {"", "\xff", -0xff},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(lumo_strcmp(c.a, c.b), c.want) << c.a << " " << c.b;
    EXPECT_EQ(lumo_strncmp(c.a, c.b, 10), c.want) << c.a << " " << c.b;
    EXPECT_EQ(lumo_memcmp(c.a, c.b, std::min(strlen(c.a), strlen(c.b)) + 1), c.want)
        << c.a << " " << c.b;
  }
  EXPECT_EQ(lumo_strncmp("abcx", "abcy", 3), 0);
  EXPECT_EQ(lumo_strncmp("abcx", "abcy", 4), 'x' - 'y');
  EXPECT_EQ(lumo_strncmp("a", "b", 0), 0);
  EXPECT_EQ(lumo_memcmp("ab", "ac", 0), 0);
}

TEST(String, CopyLengthAndSearch) {
  char buf[16];
  EXPECT_EQ(lumo_strcpy(buf, "a/b/c"), buf);
  EXPECT_STREQ(buf, "a/b/c");
  EXPECT_EQ(lumo_strlen(buf), 5U);
  EXPECT_EQ(lumo_strlen(""), 0U);

  EXPECT_EQ(lumo_strchr(buf, '/'), buf + 1);
  EXPECT_EQ(lumo_strrchr(buf, '/'), buf + 3);
  EXPECT_EQ(lumo_strchr(buf, '\0'), buf + 5);
  EXPECT_EQ(lumo_strrchr(buf, '\0'), buf + 5);
  EXPECT_EQ(lumo_strchr(buf, 'z'), nullptr);
  EXPECT_EQ(lumo_strrchr(buf, 'z'), nullptr);

  // The searched value is taken as a byte, so bytes above 0x7f are found.
  const char high[] = "x\xe9y";
  EXPECT_EQ(lumo_strchr(high, 0xe9), high + 1);
}

TEST(String, DuplicatesAreTerminatedCopies) {
  const char text[] = "hello";
  char *a = lumo_strdup(text);
  char *b = lumo_strndup(text, 3);
  char *c = lumo_strndup(text, 100);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a, text);
  EXPECT_STREQ(a, "hello");
  EXPECT_STREQ(b, "hel");
  EXPECT_STREQ(c, "hello");
  lumo_free(a);
  lumo_free(b);
  lumo_free(c);

  NoHeap no_heap;
  EXPECT_EQ(lumo_strdup(text), nullptr);
  EXPECT_EQ(lumo_strndup(text, 2), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_MEMORY);
  lumo_errno = LUMO_ERR_NONE;
}

TEST(String, IsspaceIsExactlyFourCharacters) {
  for (int c = 0; c < 256; c++) {
    bool want = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    EXPECT_EQ(lumo_isspace(c) != 0, want) << c;
  }
}

TEST(String, Strword) {
  struct Case {
    const char *haystack;
    const char *needle;
    bool want;
  };
  const Case cases[] = {
      {"disk,fs", "disk", true},
      {"disk,fs", "fs", true},
      {"disk,fs", "efidisk", false},
      {"efidisk", "disk", false},
      {"disk", "dis", false},
      {" a\tb\nc\rd;e|f&g ", "f", true},
      {"a;;b", "b", true},
      {"net tftp", "tftp,x", true}, // the needle ends at a separator
      {"net tftp", "tft", false},
      {"", "x", false},
      {"x", "", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lumo_strword(c.haystack, c.needle) != 0, c.want)
        << '"' << c.haystack << "\" / \"" << c.needle << '"';
}

TEST(String, Divmod64MatchesNativeDivision) {
  const uint64_t values[] = {0,
                             1,
                             9,
                             10,
                             0xffff,
                             0x10000,
                             0xffffffffULL,
                             0x100000000ULL,
                             0x123456789abcdef0ULL,
                             0x7fffffffffffffffULL,
                             0x8000000000000000ULL,
                             0x8000000000000001ULL,
                             LUMO_UINT64_MAX};
  const uint64_t divisors[] = {1,
                               3,
                               10,
                               0xffff,
                               0x10000,
                               0x12345,
                               0xffffffffULL,
                               0x100000000ULL,
                               0x123456789ULL,
                               0x7fffffffffffffffULL,
                               0x8000000000000000ULL,
                               0x8000000000000001ULL,
                               LUMO_UINT64_MAX};
  for (uint64_t n : values)
    for (uint64_t d : divisors) {
      uint64_t r = ~0ULL;
      EXPECT_EQ(lumo_divmod64(n, d, &r), n / d) << n << " / " << d;
      EXPECT_EQ(r, n % d) << n << " % " << d;
      EXPECT_EQ(lumo_divmod64(n, d, nullptr), n / d);
    }
}

TEST(String, Strtoull) {
  struct Case {
    const char *text;
    int base;
    unsigned long long value;
    size_t end;
    lumo_err_t err;
  };
  const Case cases[] = {
      {"0x1F", 0, 31, 4, LUMO_ERR_NONE},
      {"0x1f", 16, 31, 4, LUMO_ERR_NONE},
      {"0X1F", 0, 0, 1, LUMO_ERR_NONE}, // upper-case X is no prefix
      {"0x1f", 10, 0, 1, LUMO_ERR_NONE},
      {"017", 0, 15, 3, LUMO_ERR_NONE},
      {"019", 0, 1, 2, LUMO_ERR_NONE},
      {"08", 0, 8, 2, LUMO_ERR_NONE},
      {"0", 0, 0, 1, LUMO_ERR_NONE},
      {"  42abc", 10, 42, 4, LUMO_ERR_NONE},
      {"\t\r\n 7", 0, 7, 5, LUMO_ERR_NONE},
      {"1f", 16, 31, 2, LUMO_ERR_NONE},
      {"Zz", 36, 35 * 36 + 35, 2, LUMO_ERR_NONE},
      {"1012", 2, 5, 3, LUMO_ERR_NONE},
      {"18446744073709551615", 10, LUMO_UINT64_MAX, 20, LUMO_ERR_NONE},
      {"ffffffffffffffff", 16, LUMO_UINT64_MAX, 16, LUMO_ERR_NONE},
      {"18446744073709551616", 10, LUMO_UINT64_MAX, 19, LUMO_ERR_OUT_OF_RANGE},
      {"184467440737095516150", 10, LUMO_UINT64_MAX, 20, LUMO_ERR_OUT_OF_RANGE},
      {"0x10000000000000000", 0, LUMO_UINT64_MAX, 18, LUMO_ERR_OUT_OF_RANGE},
      {"", 0, 0, 0, LUMO_ERR_BAD_NUMBER},
      {"  ", 10, 0, 2, LUMO_ERR_BAD_NUMBER},
      {"-5", 10, 0, 0, LUMO_ERR_BAD_NUMBER}, // there is no sign
      {"0x", 0, 0, 2, LUMO_ERR_BAD_NUMBER},
      {"0xg", 16, 0, 2, LUMO_ERR_BAD_NUMBER},
  };
  for (const Case &c : cases) {
    lumo_errno = LUMO_ERR_NONE;
    const char *end = nullptr;
    unsigned long long v = lumo_strtoull(c.text, &end, c.base);
    EXPECT_EQ(v, c.value) << '"' << c.text << "\" base " << c.base;
    EXPECT_EQ(end - c.text, static_cast<ptrdiff_t>(c.end))
        << '"' << c.text << "\" base " << c.base;
    EXPECT_EQ(lumo_errno, c.err) << '"' << c.text << "\" base " << c.base;
    if (c.err == LUMO_ERR_OUT_OF_RANGE) {
      EXPECT_STREQ(lumo_errmsg, "overflow is detected");
    } else if (c.err == LUMO_ERR_BAD_NUMBER) {
      EXPECT_STREQ(lumo_errmsg, "unrecognized number");
    }
  }
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_strtoull("12", nullptr, 0), 12ULL);
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
}

TEST(String, StrtoulLimitsToThirtyTwoBits) {
  const char *end;
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_strtoul("4294967295x", &end, 10), 4294967295UL);
  EXPECT_EQ(*end, 'x');
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);

  EXPECT_EQ(lumo_strtoul("0x100000000", &end, 0), 4294967295UL);
  EXPECT_EQ(lumo_errno, LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "overflow is detected");
  EXPECT_EQ(*end, '\0');
  lumo_errno = LUMO_ERR_NONE;
}
