// lumo-editenv on real files: the blocks it makes and changes are the
// ones the block library makes, and a block it cannot use or a change
// that does not fit leaves the file exactly as it was.
#include <gtest/gtest.h>

#include <lumo/envblk.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/run_command.h"

namespace {

const std::string editenv =
    "ASAN_OPTIONS=detect_leaks=1 " + std::string(LUMO_BUILD_DIR) + "/tools/lumo-editenv";
const std::string sig = LUMO_ENVBLK_SIGNATURE;

class EditEnv : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumo-editenv-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    file = dir + "/lumoenv";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  CommandResult run(const std::string &args) {
    return run_command(editenv + " " + file + " " + args);
  }
  std::string contents() const {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write(const std::string &bytes) const {
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // Everything in the directory but the block itself: temporary files
  // left behind.
  int strays() const {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir))
      n += e.path() != file;
    return n;
  }

  std::string dir, file;
};

TEST_F(EditEnv, CreateSetListUnsetKeepTheBlockSize) {
  ASSERT_EQ(run("create").status, 0);
  EXPECT_EQ(contents(), sig + std::string(1024 - sig.size(), '#'));
  CommandResult set = run("set 'a=1' 'b=x\\y' \"$(printf 'c=two\\nlines')\"");
  ASSERT_EQ(set.status, 0) << set.output;
  std::string used = sig + "a=1\nb=x\\\\y\nc=two\\\nlines\n";
  EXPECT_EQ(contents(), used + std::string(1024 - used.size(), '#'));
  EXPECT_EQ(run("list").output, "a=1\nb=x\\y\nc=two\nlines\n");
  // A new value of another length moves the lines after it.
  ASSERT_EQ(run("set a=12345 b=").status, 0);
  ASSERT_EQ(run("unset c nothere").status, 0);
  used = sig + "a=12345\nb=\n";
  EXPECT_EQ(contents(), used + std::string(1024 - used.size(), '#'));
  EXPECT_EQ(strays(), 0);
}

TEST_F(EditEnv, ReplacingKeepsTheFileModeAndLinks) {
  ASSERT_EQ(run("create").status, 0);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_EQ(run("set a=1").status, 0);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A link to the block stays a link, to the changed block.
  std::string link = dir + "/link";
  std::filesystem::create_symlink(file, link);
  ASSERT_EQ(run_command(editenv + " " + link + " set b=2").status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(run("list").output, "a=1\nb=2\n");
  std::filesystem::remove(link);
}

// Each refusal names its reason, exits with 1 and writes nothing.
TEST_F(EditEnv, RefusalsLeaveTheFileUntouched) {
  std::string good = sig + "a=1\n" + std::string(30, '#');
  std::string no_feed = sig + "a=1" + std::string(30, '#');
  const struct {
    const char *what;
    std::string block, args, message;
  } cases[] = {
      {"wrong header", "# Another Block\n" + std::string(100, '#'), "set a=2",
       "invalid environment block"},
      {"wrong header listed", "# Another Block\n" + std::string(100, '#'), "list",
       "invalid environment block"},
      {"signature only", sig, "set a=2", "invalid environment block"},
      {"empty file", "", "list", "invalid environment block"},
      {"does not fit", good, "set a=" + std::string(40, 'x'),
       "environment block too small"},
      {"second one does not fit", good, "set b=2 c=" + std::string(40, 'x'),
       "environment block too small"},
      {"used area without a line feed", no_feed, "set b=2",
       "environment block too small"},
      {"empty name", good, "set =2", "invalid variable name `'"},
      {"comment name", good, "set '#a=2'", "invalid variable name `#a'"},
      {"name with a line feed", good, "unset \"$(printf 'a\\nb')\"",
       "invalid variable name"},
      {"not an assignment", good, "set a", "`a' is not NAME=VALUE"},
  };
  for (const auto &c : cases) {
    write(c.block);
    CommandResult r = run(c.args);
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << "\n" << r.output;
    EXPECT_EQ(contents(), c.block) << c.what;
    EXPECT_EQ(strays(), 0) << c.what;
  }
  // A missing file is not made by set.
  std::filesystem::remove(file);
  EXPECT_EQ(WEXITSTATUS(run("set a=1").status), 1);
  EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
