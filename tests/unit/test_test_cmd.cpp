/*
 * Runs the test command through the script engine, under both of its names, and checks the
 * resulting status. Expressions without files go through a table helper that tries each one in
 * both forms and expects no output. File operators run against two FAT images and read the status
 * back through the script's own variable. The registration test calls the module's init and fini
 * directly and looks the commands up by name.
 */
#include <gtest/gtest.h>

#include <lumo/dl.h>
#include <lumo/err.h>

#include <string>

#include "support/fat_fixtures.h"
#include "support/image_disk.h"
#include "support/script_exec.h"

namespace {

struct TestCase {
  const char *expression;
  bool holds;
};

// The status of "[ EXPR ]"/"test EXPR": 0 true, 1 false, nothing printed.
void expect_cases(const TestCase *cases, size_t n) {
  for (size_t i = 0; i < n; i++) {
    // The expression is pasted in as script source, so the quotes in the tables belong to the
    // script language and are gone before the command sees its arguments.
    for (std::string form : {"[ " + std::string(cases[i].expression) + " ]",
                             "test " + std::string(cases[i].expression)}) {
      ExecOutcome r = script_exec_checked(form);
      EXPECT_EQ(r.result, cases[i].holds ? 0 : 1) << form;
      EXPECT_EQ(r.output, "") << form;
    }
  }
}

// The operators -gt and -lt compare numbers while > and < compare text: 10 is greater than 9 as a
// number, but "10" sorts before "9". The -pgt form compares the numbers that follow a shared
// prefix, so 2.6.12 beats 2.6.9 because 12 is more than 9. An expression with no words is true,
// while a single empty word is false.
TEST(TestCommand, EvaluatesExpressions) {
  const TestCase cases[] = {
      {"a = a", true},
      {"a == b", false},
      {"a != b", true},
      {"", true},
      {"\"\"", false},
      {"x", true},
      {"! a = b", true},
      {"! x", false},
      {"! ! x", true},
      {"a = b -o c = c", true},
      {"a = b -a c = c -o d = d", true},
      {"( a = b -o c = c ) -a x = y", false},
      {"( a = b -o c = c ) -a x = x", true},
      {"! ( a = b )", true},
      {"( x", true},
      {"( \"\"", false},
      {"\"\" ) a = b", false},
      {"x ) a = b", true},
      {"10 -gt 9", true},
      {"10 \">\" 9", false},
      {"-5 -lt 3", true},
      {"0x10 -eq 16", true},
      {"abc -eq 0", true},
      {"3 -ge 3", true},
      {"3 -le 2", false},
      {"3 -ne 2", true},
      {"a \"<\" b", true},
      {"b \"<=\" a", false},
      {"b \">=\" b", true},
      {"vmlinuz-10 -pgt vmlinuz-9", true},
      {"2.6.12 -pgt 2.6.9", true},
      {"2.6.12 -plt 2.6.9", false},
      {"abc -pgt abc", false},
      {"-n", true},
      {"-n \"\"", false},
      {"-z \"\"", true},
      {"-z x", false},
      {"-n x -a -z \"\"", true},
  };
  expect_cases(cases, sizeof cases / sizeof cases[0]);
}

TEST(TestCommand, ClosingBracketIsOptionalForBothNames) {
  EXPECT_EQ(script_exec_checked("[ a = a").result, 0);
  EXPECT_EQ(script_exec_checked("test a = b ]").result, 1);
  // Only the last bracket closes the expression; the one before it is an ordinary non-empty word,
  // hence true.
  EXPECT_EQ(script_exec_checked("[ ] ]").result, 0);
}

TEST(TestCommand, IsRegisteredForExtractors) {
  lumo_mod_init_test(nullptr);
  for (const char *name : {"test", "["}) {
    lumo_command_t cmd = lumo_command_find(name);
    ASSERT_NE(cmd, nullptr);
    EXPECT_TRUE(cmd->flags & LUMO_COMMAND_FLAG_EXTRACTOR);
    EXPECT_STREQ(cmd->description, "Evaluate an expression.");
  }
  lumo_mod_fini_test();
  EXPECT_EQ(lumo_command_find("test"), nullptr);
}

class TestFiles : public FatImagesTest {
protected:
  TestFiles() : FatImagesTest({"fat12", "fat32"}) {}
};

TEST_F(TestFiles, FileOperatorsLookAtTheFileSystem) {
  for (std::string d : {"(fat12)", "(fat32)"}) {
    // The second string is the expected status. A missing file counts as older than an existing
    // one, and equal times are neither newer nor older. A number attached to -nt or -ot is added
    // to the first time minus the second: lower.txt minus README.TXT is about -730 million, so
    // adding 800 million gives a positive result and -nt holds, while adding 700 million leaves it
    // negative.
    const std::string cases[][2] = {
        {"-d " + d + "/", "0"},
        {"-d " + d, "0"},
        {"-e " + d + "/README.TXT", "0"},
        {"-e " + d + "/readme.txt", "0"},
        {"-f " + d + "/README.TXT", "0"},
        {"-d " + d + "/README.TXT", "1"},
        {"-f \"" + d + "/Sub Dir\"", "1"},
        {"-d \"" + d + "/Sub Dir/\"", "0"},
        {"-f " + d + "/deep/d1/d2/d3/d4/d5/d6/d7/d8/leaf.txt", "0"},
        {"-e " + d + "/missing", "1"},
        {"-e " + d + "/missing/README.TXT", "1"},
        {"-s " + d + "/README.TXT", "0"},
        {"-s " + d + "/empty.dat", "1"},
        {"-s " + d + "/missing", "1"},
        {"-e (nosuchdisk)/x", "1"},
        {d + "/README.TXT -nt " + d + "/lower.txt", "0"},
        {d + "/lower.txt -nt " + d + "/README.TXT", "1"},
        {d + "/lower.txt -ot " + d + "/README.TXT", "0"},
        {d + "/lower.txt -nt " + d + "/missing", "0"},
        {d + "/missing -ot " + d + "/lower.txt", "0"},
        {d + "/missing -nt " + d + "/lower.txt", "1"},
        // 2001-02-03 against 2024-02-29: about 730 million seconds apart.
        {d + "/lower.txt -nt800000000 " + d + "/README.TXT", "0"},
        {d + "/lower.txt -nt700000000 " + d + "/README.TXT", "1"},
        {d + "/README.TXT -ot-800000000 " + d + "/lower.txt", "0"},
        {d + "/lower.txt -nt " + d + "/UPPER.TXT", "1"},
        {d + "/lower.txt -ot " + d + "/UPPER.TXT", "1"},
    };
    for (const auto &c : cases) {
      // The status is printed in brackets by the second command, so the comparison covers what a
      // script would read from $? after the test.
      ExecOutcome r = script_exec_checked("[ " + c[0] + " ]; args $?");
      EXPECT_EQ(r.output, "[" + c[1] + "]\n") << c[0];
    }
  }
}

} // namespace
