/*
 * Tests how a command line is split into words, the state machine behind it, and the growable byte
 * buffer. The splitter cases go through split, which calls the parser, copies the words out and
 * frees the result, so each case compares plain string vectors. Where a line may continue,
 * next_line feeds further lines from a Lines object and counts the requests. The last two tests
 * call the state function and the buffer directly.
 */
#include <gtest/gtest.h>

#include <lumo/env.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/parser.h>

#include <string>
#include <vector>

#include "support/env_scope.h"

namespace {

// Splits a line with continuation lines taken from a list.
struct Lines {
  // Used up from the front as lines are handed out.
  std::vector<std::string> rest;
  // Lets a test check that the splitter reads no more lines than it needs.
  int asked = 0;
};

// Hands over a heap copy, since the stored string is erased straight afterwards; the test does not
// free that copy itself.
lumo_err_t next_line(char **line, int cont, void *data) {
  auto *l = static_cast<Lines *>(data);
  EXPECT_EQ(cont, 1);
  l->asked++;
  *line = nullptr;
  // When the list is empty the line stays null while the call still returns 0, which is how the
  // end of input is signalled.
  if (!l->rest.empty()) {
    *line = lumo_strdup(l->rest.front().c_str());
    l->rest.erase(l->rest.begin());
  }
  return 0;
}

// Without a Lines object no reader is passed, so an unfinished line cannot ask for more.
std::vector<std::string> split(const char *line, Lines *more = nullptr) {
  int argc = -1;
  char **argv = nullptr;
  EXPECT_EQ(
      lumo_parser_split_cmdline(line, more ? next_line : nullptr, more, &argc, &argv), 0);
  std::vector<std::string> words;
  for (int i = 0; i < argc; i++)
    words.push_back(argv[i]);
  // The words share one block that starts at argv[0], so one free for the text and one for the
  // pointer array release everything.
  if (argc) {
    EXPECT_EQ(argv[argc], nullptr);
    lumo_free(argv[0]);
    lumo_free(argv);
  } else {
    // With no words argv must be null, so a caller has nothing to free.
    EXPECT_EQ(argv, nullptr);
  }
  return words;
}

using Words = std::vector<std::string>;

// An unquoted $a whose value is "x y" stays one word, because values are not split again. A bare
// name ends at a hyphen, so $b-c gives "1-c", while braces allow the hyphen in ${b-c}. Words that
// end up empty are dropped, even quoted ones.
TEST(Splitter, QuotingEscapesAndVariables) {
  EnvScope env;
  lumo_env_set("a", "x y");
  lumo_env_set("b", "1");
  lumo_env_set("b-c", "hyphen");
  lumo_env_set("ref", "$b");
  struct Case {
    const char *line;
    Words words;
  } cases[] = {
      {"echo $a", {"echo", "x y"}},
      {"echo a\\ b", {"echo", "a b"}},
      {"echo '$a'", {"echo", "$a"}},
      {"echo ${a}z", {"echo", "x yz"}},
      {"echo \"$a\"", {"echo", "x y"}},
      {"echo \"${a}\"z", {"echo", "x yz"}},
      {"a\"\"b", {"ab"}},
      {"echo '' \"\"", {"echo"}},
      {"  lead   and\ttrail  ", {"lead", "and", "trail"}},
      {"$b-c", {"1-c"}},
      {"${b-c}", {"hyphen"}},
      {"$ref", {"$b"}},       // values are not expanded again
      {"\"a\\b\"", {"a\\b"}}, // backslash is literal inside quotes
      {"x$nothing y", {"x", "y"}},
      {"$b$b", {"1$b"}}, // the $ that ends a name is kept literally
      {"\"$b x\"", {"1 x"}},
      {"# comment", {"#", "comment"}}, // no comment syntax
  };
  for (const Case &c : cases)
    EXPECT_EQ(split(c.line), c.words) << c.line;
}

TEST(Splitter, EmptyResultsAllocateNothing) {
  EnvScope env;
  EXPECT_EQ(split("    "), Words{});
  EXPECT_EQ(split("$unset"), Words{});
  EXPECT_EQ(split(""), Words{});
}

// Reading goes on while a quote, an escape or a lone $ is open: "echo 'a" followed by a blank line
// still needs "b'", so two lines are asked for.
TEST(Splitter, OpenConstructsReadContinuationLines) {
  EnvScope env;
  lumo_env_set("v", "V");
  struct Case {
    const char *line;
    std::vector<std::string> more;
    Words words;
    int asked;
  } cases[] = {
      {"echo \"a", {"b\""}, {"echo", "ab"}, 1}, // line feed is not kept
      {"echo 'a", {"", "b'"}, {"echo", "ab"}, 2},
      {"echo a\\", {"b"}, {"echo", "ab"}, 1},
      {"echo $", {"v"}, {"echo", "V"}, 1},
      {"echo $v", {}, {"echo", "V"}, 0},        // a name at the end is complete
      {"", {"set x"}, {"set", "x"}, 1},         // a blank line reads the next
      {"", {"", "set x"}, {}, 1},               // ... but only one
      {"echo \"open", {}, {"echo", "open"}, 1}, // input ends: take what is there
  };
  for (const Case &c : cases) {
    // Works on a copy of the list because next_line erases from it; asked starts at 0.
    Lines more{c.more};
    EXPECT_EQ(split(c.line, &more), c.words) << c.line;
    EXPECT_EQ(more.asked, c.asked) << c.line;
  }
}

// An output of 0 means the character adds nothing to the text. A double quote inside PS_DQ_NAME
// ends both the name and the quoted part, so it leads directly to PS_TEXT.
TEST(Splitter, StateTable) {
  struct Case {
    lumo_parser_state_t from;
    char c;
    lumo_parser_state_t to;
    char out;
  } cases[] = {
      {PS_TEXT, '\'', PS_SQUOTE, 0},     {PS_TEXT, 'a', PS_TEXT, 'a'},
      {PS_ESCAPE, '"', PS_TEXT, '"'},    {PS_SQUOTE, '$', PS_SQUOTE, '$'},
      {PS_DQUOTE, '$', PS_DQ_DOLLAR, 0}, {PS_DOLLAR, '{', PS_BRACED_NAME, 0},
      {PS_DOLLAR, 'x', PS_NAME, 'x'},    {PS_NAME, '-', PS_TEXT, '-'},
      {PS_NAME, '_', PS_NAME, '_'},      {PS_BRACED_NAME, '-', PS_BRACED_NAME, '-'},
      {PS_BRACED_NAME, '}', PS_TEXT, 0}, {PS_DQ_NAME, '"', PS_TEXT, 0},
      {PS_DQ_NAME, '.', PS_DQUOTE, '.'}, {PS_DQ_BRACED_NAME, '}', PS_DQUOTE, 0},
  };
  for (const Case &c : cases) {
    // Preset to a value no row expects, so a row expecting 0 passes only if the function really
    // writes it.
    char out = 'z';
    EXPECT_EQ(lumo_parser_cmdline_state(c.from, c.c, &out), c.to) << c.from << " " << c.c;
    EXPECT_EQ(out, c.out) << c.from << " " << c.c;
  }
}

// Appending 5 bytes to a buffer made for 3 rounds the capacity up to 8, the next power of two.
TEST(ByteBuf, GrowsByPowersOfTwoAndChecksRanges) {
  lumo_bytebuf_t buf = lumo_bytebuf_new(3);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(lumo_bytebuf_append(buf, "abcde", 5), 0);
  EXPECT_EQ(buf->capacity, 8u);
  EXPECT_EQ(*static_cast<char *>(lumo_bytebuf_peek(buf, 4)), 'e');
  // Five bytes are written, so offset 4 is the last readable one.
  EXPECT_EQ(lumo_bytebuf_peek(buf, 5), nullptr);
  EXPECT_STREQ(lumo_errmsg, "peek out of range");
  EXPECT_EQ(lumo_bytebuf_advance(buf, 6), LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "new read is position beyond the end of the written data");
  EXPECT_EQ(lumo_bytebuf_advance(buf, 2), 0);
  // The read position is now 2, and 2 + 0xffffffff wraps to 1 in 32 bits, which would look like a
  // valid offset without the overflow check.
  EXPECT_EQ(lumo_bytebuf_peek(buf, 0xffffffffU), nullptr);
  EXPECT_STREQ(lumo_errmsg, "overflow is detected");
  // The next power of two above 0x80000000 is 2^32, which does not fit in 32 bits.
  EXPECT_EQ(lumo_bytebuf_reserve(buf, 0x80000001U), LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "requested buffer size is too large");
  // The size must be rejected before any copying, since the source holds just one character and
  // its terminator.
  EXPECT_EQ(lumo_bytebuf_append(buf, "x", 0xffffffffU), LUMO_ERR_OUT_OF_RANGE);
  EXPECT_STREQ(lumo_errmsg, "overflow is detected");
  // Reset drops the contents but keeps the storage for reuse.
  lumo_bytebuf_reset(buf);
  EXPECT_EQ(buf->used, 0u);
  EXPECT_EQ(buf->capacity, 8u);
  // After detach the caller owns the data and the buffer is left empty, so the two are freed
  // separately.
  uint8_t *data = lumo_bytebuf_detach(buf);
  EXPECT_EQ(buf->data, nullptr);
  EXPECT_EQ(buf->capacity, 0u);
  lumo_free(data);
  lumo_bytebuf_free(buf);
  // Clears the error left by the range checks above so that it does not carry over into later
  // tests.
  lumo_errno = 0;
}

} // namespace
