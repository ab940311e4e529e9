#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/env.h>
#include <lumo/kernel.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/parser.h>
#include <lumo/term.h>

#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/key_terminal.h"
#include "support/output_capture.h"

namespace {

// Shared by the tests of the fixture, whose SetUp() empties it.
std::vector<std::vector<std::string>> calls;

// Stores the command name ahead of the arguments, because argv does not contain it. The strings
// are copied, so they remain valid after the call.
lumo_err_t record(lumo_command_t cmd, int argc, char **argv) {
  std::vector<std::string> call{cmd->name};
  for (int i = 0; i < argc; i++)
    call.push_back(argv[i]);
  calls.push_back(call);
  return 0;
}

lumo_err_t fail_cmd(lumo_command_t, int, char **) {
  return lumo_error(LUMO_ERR_BAD_ARGUMENT, "it failed");
}

// Passes a writable copy and no line reader, so this helper suits lines that are complete in
// themselves.
lumo_err_t run(const char *line) {
  char *copy = lumo_strdup(line);
  lumo_err_t err = lumo_rescue_execute_line(copy, nullptr, nullptr);
  lumo_free(copy);
  return err;
}

class Rescue : public ::testing::Test {
protected:
  void SetUp() override {
    calls.clear();
    lumo_register_command("echo", record, nullptr, nullptr);
    lumo_register_command("#", record, nullptr, nullptr);
    lumo_register_command("fail", fail_cmd, nullptr, nullptr);
  }
  EnvScope env;
};

TEST_F(Rescue, AssignmentsCommandsAndUnknownNames) {
  OutputCapture out;
  EXPECT_EQ(run("a=\"x y\""), 0);
  EXPECT_STREQ(lumo_env_get("a"), "x y");
  run("echo $a");
  run("# a comment");
  run("name=value other");
  EXPECT_EQ(out.text(), "Unknown command `name=value'.\n");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"echo", "x y"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"#", "a", "comment"}));

  lumo_register_command("help", record, nullptr, nullptr);
  out.text().clear();
  run("nosuch");
  EXPECT_EQ(out.text(), "Unknown command `nosuch'.\nTry `help' for usage\n");
  out.text().clear();
  run("\"\""); // an empty first word does nothing
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(run("fail"), LUMO_ERR_BAD_ARGUMENT);
  lumo_errno = 0;
}

TEST_F(Rescue, TextRunsLineByLineAndPrintsErrors) {
  OutputCapture out;
  // The failing line is reported but neither stops the text nor changes the result. The newline
  // inside the quotes joins both lines without a separator, giving "twolines", and the last line
  // runs without a newline at its end.
  EXPECT_EQ(lumo_rescue_execute_text("echo one\n\nfail\necho \"two\nlines\"\nx=1"), 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"echo", "one"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"echo", "twolines"}));
  EXPECT_STREQ(lumo_env_get("x"), "1");
  EXPECT_EQ(out.text(), "error: it failed.\n");
}

TEST_F(Rescue, LineReaderEditsAndLimitsTheLine) {
  OutputCapture out;
  KeyTerminal keys;
  keys.press(LUMO_TERM_BACKSPACE); // nothing to remove: no echo
  keys.type("ab");
  keys.press(LUMO_TERM_KEY_UP); // ignored
  keys.press(LUMO_TERM_BACKSPACE);
  keys.type("c\n");
  char *line = nullptr;
  EXPECT_EQ(lumo_rescue_getline(&line, 0, nullptr), 0);
  EXPECT_STREQ(line, "ac");
  EXPECT_EQ(out.text(), "lumo rescue> ab\b \bc\n");
  lumo_free(line);

  out.text().clear();
  keys.type(std::string(300, 'q') + "\r");
  EXPECT_EQ(lumo_rescue_getline(&line, 1, nullptr), 0);
  EXPECT_EQ(std::string(line), std::string(255, 'q'));
  EXPECT_EQ(out.text(), "> " + std::string(255, 'q') + "\n");
  lumo_free(line);
}

TEST_F(Rescue, UnclosedQuoteContinuesAtThePrompt) {
  OutputCapture out;
  KeyTerminal keys;
  keys.type("b c\"\r");
  char *line = lumo_strdup("echo \"a");
  // The open quote makes the executor ask the reader for more, and the typed text is appended
  // directly: "a" and "b c" become one argument, "ab c".
  lumo_rescue_execute_line(line, lumo_rescue_getline, nullptr);
  lumo_free(line);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"echo", "ab c"}));
  EXPECT_EQ(out.text(), "> b c\"\n");
}

// The first three fields are inputs and the last three the expected variables, where null means
// unset.
struct BootCase {
  const char *fwdevice, *fwpath, *prefix;
  const char *cmdpath, *root, *prefix_var;
};

TEST(BootLocation, DerivesCmdpathRootAndPrefix) {
  const BootCase cases[] = {
      {"hd0,gpt1", "/EFI/BOOT", "/EFI/BOOT", "(hd0,gpt1)/EFI/BOOT", "hd0,gpt1",
       "(hd0,gpt1)/EFI/BOOT"},
      {"hd1,gpt1", "/EFI/BOOT", "(,gpt2)/boot", "(hd1,gpt1)/EFI/BOOT", "hd1,gpt2",
       "(hd1,gpt2)/boot"},
      {"hd1", "/EFI/BOOT", "(,gpt2)/boot", "(hd1)/EFI/BOOT", "hd1,gpt2",
       "(hd1,gpt2)/boot"},
      {"hd1,gpt1", nullptr, "(cd0)/x", "(hd1,gpt1)", "cd0", "(cd0)/x"},
      {"hd0,gpt1", "/efi/lumo/i386-efi/", nullptr, "(hd0,gpt1)/efi/lumo/i386-efi/",
       "hd0,gpt1", "(hd0,gpt1)/efi/lumo/"},
      {"hd0,gpt1", "/efi/lumo//", "", "(hd0,gpt1)/efi/lumo//", "hd0,gpt1",
       "(hd0,gpt1)/efi/lumo"},
      {"hd0", "/", nullptr, "(hd0)/", "hd0", "(hd0)/"},
      {"a\\,b,gpt3", "/d", "(,gpt2)", "(a\\,b,gpt3)/d", "a\\,b,gpt2", "(a\\,b,gpt2)/d"},
      {nullptr, "/EFI/BOOT", "/EFI/BOOT", nullptr, "", nullptr},
      {nullptr, nullptr, "(hd2,msdos1)/boot", nullptr, "hd2,msdos1", "(hd2,msdos1)/boot"},
      {nullptr, nullptr, "(,gpt2)/boot", nullptr, ",gpt2", "(,gpt2)/boot"},
  };
  for (const BootCase &c : cases) {
    EnvScope env;
    lumo_register_variable_hook(
        "root", nullptr, [](lumo_env_var *, const char *v) { return lumo_strdup(v); });
    lumo_set_boot_variables(c.fwdevice, c.fwpath, c.prefix);
    auto str = [](const char *s) { return s ? std::string(s) : std::string("<unset>"); };
    std::string what = str(c.fwdevice) + " " + str(c.fwpath) + " " + str(c.prefix);
    EXPECT_EQ(str(lumo_env_get("cmdpath")), str(c.cmdpath)) << what;
    EXPECT_EQ(str(lumo_env_get("root")), str(c.root)) << what;
    EXPECT_EQ(str(lumo_env_get("prefix")), str(c.prefix_var)) << what;
  }
}

// Storing words rather than bytes gives the header its alignment. The pointer from header() is
// valid until the vector is resized.
struct Block {
  std::vector<uint32_t> words;
  lumo_module_info_header *header() {
    return reinterpret_cast<lumo_module_info_header *>(words.data());
  }
};

std::vector<uint32_t> walk(Block &b) {
  std::vector<uint32_t> types;
  for (lumo_module_header *h = lumo_modinfo_next(b.header(), nullptr); h;
       h = lumo_modinfo_next(b.header(), h)) {
    types.push_back(h->type);
    // Bounds the loop should the walk ever fail to advance.
    if (types.size() > 16)
      break;
  }
  return types;
}

TEST(ModuleInfo, WalkStopsAtDamagedEntries) {
  struct Case {
    std::vector<uint32_t> words;
    std::vector<uint32_t> types;
  } cases[] = {
      // config entry of 5 bytes of data (padded), then a prefix entry
      {{LUMO_MODINFO_MAGIC, 12, 40, 2, 13, 0, 0, 3, 12, 0}, {2, 3}},
      {{LUMO_MODINFO_MAGIC, 12, 32, 2, 4, 0, 0}, {}},    // size below 8
      {{LUMO_MODINFO_MAGIC, 12, 28, 2, 8, 3, 100}, {2}}, // runs past the end
      {{LUMO_MODINFO_MAGIC, 12, 20, 2, 0xfffffffc}, {}}, // huge size
      {{LUMO_MODINFO_MAGIC, 4, 20, 2, 8}, {}},           // offset inside header
      {{LUMO_MODINFO_MAGIC, 13, 40, 0, 2, 8}, {}},       // entries out of alignment
      {{LUMO_MODINFO_MAGIC + 1, 12, 20, 2, 8}, {}},      // wrong magic
  };
  for (Case &c : cases) {
    Block b{c.words};
    b.words.resize(16, 0);
    EXPECT_EQ(walk(b), c.types);
  }
}

} // namespace
