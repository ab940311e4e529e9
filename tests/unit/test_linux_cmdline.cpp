// Command arguments turned into one quoted kernel command line.
#include <gtest/gtest.h>

#include <lumo/err.h>
#include <lumo/linux.h>
#include <lumo/verify.h>

#include <string>
#include <vector>

#include "support/file_scope.h"

namespace {

// Builds the line in a buffer of exactly the given size, followed by eight guard bytes that must
// survive. The result ends at the first NUL, so the leftover filler does not show. The arguments
// are taken by value because argv needs writable strings that live through the call.
std::string cmdline(std::vector<std::string> args, lumo_size_t size,
                    lumo_err_t *err = nullptr) {
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  std::string buf(size + 8, '#');
  lumo_err_t e = lumo_create_loader_cmdline(int(argv.size()), argv.data(), buf.data(),
                                            size, LUMO_VERIFY_KERNEL_CMDLINE);
  if (err)
    *err = e;
  EXPECT_EQ(buf.substr(size), std::string(8, '#')) << "written past the buffer";
  return buf.c_str();
}

// Returns the byte count including the terminating NUL, so that it can be passed on as the size
// for cmdline().
lumo_size_t needed(std::vector<std::string> args) {
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  return lumo_loader_cmdline_size(int(argv.size()), argv.data());
}

TEST(LinuxCmdline, QuotesWhatTheKernelWouldSplit) {
  FileScope no_verifiers;
  // A blank puts the whole argument in double quotes, while quotes and backslashes are escaped
  // with or without them. An empty argument adds no characters of its own, but its separator
  // stays, hence the two blanks in the last case.
  const struct {
    std::vector<std::string> args;
    const char *line;
  } cases[] = {
      {{}, ""},
      {{"/vmlinuz", "root=/dev/sda1", "quiet"}, "/vmlinuz root=/dev/sda1 quiet"},
      {{"a b"}, "\"a b\""},
      {{"x\"y"}, "x\\\"y"},
      {{"it's", "back\\slash"}, "it\\'s back\\\\slash"},
      {{"say \"hi\" now"}, "\"say \\\"hi\\\" now\""},
      {{""}, ""},
      {{"a", "", "b"}, "a  b"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(cmdline(c.args, 256), c.line);
    // The size it needs holds the whole line.
    lumo_size_t size = needed(c.args);
    EXPECT_EQ(cmdline(c.args, size), c.line);
    EXPECT_GE(size, std::string(c.line).size() + 1);
  }
}

TEST(LinuxCmdline, ArgumentThatDoesNotFitEndsTheLine) {
  FileScope no_verifiers;
  // "aaa bb" needs 7 bytes; the third argument would need 2 more.
  EXPECT_EQ(cmdline({"aaa", "bb", "c"}, 7), "aaa bb");
  // The eighth byte is not enough, since the blank and the "c" have to fit together.
  EXPECT_EQ(cmdline({"aaa", "bb", "c"}, 8), "aaa bb");
  EXPECT_EQ(cmdline({"aaa", "bb", "c"}, 9), "aaa bb c");
  // A later argument that would fit stays out too.
  EXPECT_EQ(cmdline({"aaa", "a long one", "c"}, 10), "aaa");
  // Escapes count: "x\"y" needs 5 bytes with its terminator.
  EXPECT_EQ(cmdline({"x\"y"}, 4), "");
  EXPECT_EQ(cmdline({"x\"y"}, 5), "x\\\"y");
  // Three characters, two quotes and the terminator make 6 bytes. With one less the argument is
  // left out entirely instead of being cut inside its quotes.
  EXPECT_EQ(cmdline({"a b"}, 5), "");
  EXPECT_EQ(cmdline({"a b"}, 6), "\"a b\"");
}

TEST(LinuxCmdline, SizeCountsEveryEscape) {
  // Just the terminator.
  EXPECT_EQ(needed({}), 1u);
  EXPECT_EQ(needed({"abc"}), 4u);
  // The first argument takes 5 characters with its quotes and 1 for the separator. The second has
  // three characters that are each escaped, which makes 6, and the terminator is the seventh.
  EXPECT_EQ(needed({"a b", "'\\\""}), 6u + 7u);
}

// Only kernel command lines containing "evil" are refused; strings of any other type pass.
lumo_err_t refuse(char *str, lumo_verify_string_type type) {
  return type == LUMO_VERIFY_KERNEL_CMDLINE &&
                 std::string(str).find("evil") != std::string::npos
             ? lumo_error(LUMO_ERR_ACCESS_DENIED, "refused: %s", str)
             : LUMO_ERR_NONE;
}

TEST(LinuxCmdline, VerifiersSeeTheFinishedLine) {
  FileScope files;
  lumo_file_verifier checker = {};
  checker.name = "checker";
  checker.verify_string = refuse;
  lumo_verifier_register(&checker);
  lumo_err_t err;
  EXPECT_EQ(cmdline({"good", "line"}, 64, &err), "good line");
  EXPECT_EQ(err, LUMO_ERR_NONE);
  // The message checked below repeats the string that was verified. It contains both arguments and
  // the added quotes, so the check ran on the joined line and not on single arguments.
  cmdline({"an", "evil one"}, 64, &err);
  EXPECT_EQ(err, LUMO_ERR_ACCESS_DENIED);
  EXPECT_STREQ(lumo_errmsg, "refused: an \"evil one\"");
  // Clears the error raised on purpose, so that it does not reach the next test.
  lumo_errno = LUMO_ERR_NONE;
}

} // namespace
