// lumo-script-check against the engine's own error cases: the errors the
// loader printed for a configuration in the emulator, and the messages of
// the parser's file errors; and the warnings for entries without a body
// and commands nothing registers, on the lines of those commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace {

const std::string build_dir = LUMO_BUILD_DIR;
const std::string source_dir = LUMO_SOURCE_DIR;
// The commands below change directory first, so build_dir has to be an absolute path. With
// AddressSanitizer built in, a leak makes the checker exit with a status of its own, so the status
// checks catch leaks too.
const std::string check =
    "ASAN_OPTIONS=detect_leaks=1 " + build_dir + "/tools/lumo-script-check";

class ScriptCheck : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/lumo-script-check-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The temporary stream is flushed and closed at the end of the statement, before a checker can
  // read the file. The bare name is returned because run() works inside dir, and so messages start
  // with "t.cfg:" and no path.
  std::string write(const std::string &name, const std::string &text) const {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
    return name;
  }
  // args reaches the shell unquoted, which lets a caller redirect input, as in "- < t.cfg".
  CommandResult run(const std::string &args) const {
    return run_command("cd " + dir + " && " + check + " " + args);
  }

  std::string dir;
};

// The screen normal mode showed for the emulator's case of syntax errors
// holds the errors, wrapped at 80 columns: the checker prints the same
// messages, one a line, without "error: " and the final full stop.
TEST_F(ScriptCheck, ReportsWhatNormalModeReportsForTheSameFile) {
  const std::string cases = source_dir + "/tests/emu/config-errors";
  std::ifstream screen(cases + "/errors.screen");
  std::vector<std::string> messages;
  std::string line;
  bool in_error = false;
  while (std::getline(screen, line) && line.rfind("== emu", 0) != 0) {
    if (line.rfind("error: ", 0) == 0)
      messages.push_back(line.substr(7));
    else if (in_error && !line.empty())
      messages.back() += " " + line;
    // A message goes on until an empty line. "error: a b" followed by "c." gives "a b c."; after
    // the empty line, text without the prefix is skipped.
    in_error = line.rfind("error: ", 0) == 0 || (in_error && !line.empty());
  }
  // With no messages found, want would be empty and the comparison would prove nothing.
  ASSERT_FALSE(messages.empty());
  std::string want;
  for (const std::string &m : messages) {
    // The next line cuts the last character whatever it is, so it has to be the full stop.
    ASSERT_EQ(m.back(), '.') << m;
    want += m.substr(0, m.size() - 1) + "\n";
  }

  // Runs where the case lies, not in dir, so that the messages name lumo.cfg without a path.
  CommandResult r = run_command("cd " + cases + " && " + check + " lumo.cfg");
  EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.output;
  EXPECT_EQ(r.output, want);
}

// The parser's messages for files, as its own tests have them.
TEST_F(ScriptCheck, FirstErrorOfEachBrokenConstruct) {
  const struct {
    std::string text;
    const char *first;
  } cases[] = {
      {"if true; then\n  echo b\nfi fi\n", "t.cfg:3: syntax error"},
      {"if true; then\n  echo b &&\n", "t.cfg:2: syntax error in `if' started at line 1"},
      {"while true; do\n  echo b\n",
       "t.cfg:2: unexpected end of file in `while' started at line 1"},
      {"for i in a b; do\n  echo $i\n",
       "t.cfg:2: unexpected end of file in `for' started at line 1"},
      {"function f {\n  echo\n",
       "t.cfg:2: unexpected end of file in `function' started at line 1"},
      {"echo 'one\ntwo\nthree\n",
       "t.cfg:3: unexpected end of file: unterminated string started at line 1"},
      {"echo ok\n# a comment is a line too\necho $-\n", "t.cfg:3: $"},
      {"echo a\\", "t.cfg:1: unexpected end of file"},
      {"menuentry x { }\n", "t.cfg:1: syntax error in `{' started at line 1"},
  };
  for (const auto &c : cases) {
    write("t.cfg", c.text);
    CommandResult r = run("t.cfg");
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << c.text << r.output;
    // One broken construct may bring further errors, so just the first line is compared. If there
    // is no newline, find gives npos and substr takes the whole output.
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), c.first) << c.text << r.output;
    // Standard input is named as such.
    r = run("- < t.cfg");
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << c.text << r.output;
    EXPECT_EQ(r.output.rfind("<stdin>:", 0), 0u) << r.output;
  }
}

TEST_F(ScriptCheck, WarnsOfEntriesWithoutBodyAndUnknownCommands) {
  write("warn.cfg", "set timeout=5\n"
                    "insmod fat\n"
                    "menuentry \"no body\"\n"
                    "menuentry \"Linux\" {\n"
                    "  search.fs_uuid 1234 root\n"
                    "  # lnux in a comment\n"
                    "  lnux /vmlinuz\n"
                    "  helper\n"
                    "}\n"
                    "submenu \"More\"\n"
                    "if true; then frobnicate; fi\n"
                    "$cmd runs whatever it holds\n"
                    "function helper {\n"
                    "  linux /vmlinuz; boot\n"
                    "}\n");
  write("good.cfg", "menuentry \"fine\" { echo fine; }\n");
  // Warnings leave the exit status at 0, and good.cfg adds nothing to the output.
  CommandResult r = run("warn.cfg good.cfg");
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.output;
  EXPECT_EQ(r.output, "warn.cfg:3: warning: `menuentry' without a body\n"
                      "warn.cfg:7: warning: unknown command `lnux'\n"
                      "warn.cfg:10: warning: `submenu' without a body\n"
                      "warn.cfg:11: warning: unknown command `true'\n"
                      "warn.cfg:11: warning: unknown command `frobnicate'\n");

  // Another command list names other commands.
  write("commands.lst", "*frobnicate: frob\ntrue: frob\n");
  // This list replaces the default one: search.fs_uuid, known before, now draws a warning, and
  // true and frobnicate no longer do. The star before frobnicate is not part of its name.
  r = run("--commands commands.lst - < warn.cfg");
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.output;
  EXPECT_NE(r.output.find("<stdin>:5: warning: unknown command `search.fs_uuid'"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("frobnicate"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("`true'"), std::string::npos) << r.output;
}

TEST_F(ScriptCheck, UnreadableFilesFail) {
  CommandResult r = run("missing.cfg");
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_NE(r.output.find("cannot open missing.cfg"), std::string::npos) << r.output;
  // An unreadable command list is an error of its own, with "read" in its message where a missing
  // configuration has "open".
  r = run("--commands missing.lst -");
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_NE(r.output.find("cannot read missing.lst"), std::string::npos) << r.output;
}

} // namespace
