// Completion of command names, options, devices, partitions and file
// names, on a GPT disk whose first partition holds a real FAT file system,
// and on a memory file system for names FAT cannot hold.
#include <gtest/gtest.h>

#include <lumo/cmdline.h>
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/optcall.h>
#include <lumo/parser.h>

#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/gpt_fat_disk.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"
#include "support/script_exec.h"

LUMO_EXTERN_C void lumo_mod_init_fat(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fat(void);
LUMO_EXTERN_C void lumo_mod_init_guidslice(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_guidslice(void);
LUMO_EXTERN_C void lumo_mod_init_optcall(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_optcall(void);

namespace {

struct Seen {
  std::string candidate;
  int type;
  int index;
  bool operator==(const Seen &) const = default;
};

std::vector<Seen> &seen() {
  static std::vector<Seen> list;
  return list;
}

void record(const char *candidate, lumo_completion_type type, int index) {
  seen().push_back({candidate, int(type), index});
}

struct Outcome {
  std::string inserted; // "<none>" when nothing
  int listed;
  std::vector<std::string> candidates;
};

Outcome complete(const std::string &text) {
  seen().clear();
  std::string copy = text;
  int listed = -1;
  char *r = lumo_normal_do_completion(copy.data(), &listed, record);
  Outcome o{r ? r : "<none>", listed, {}};
  lumo_free(r);
  for (const Seen &s : seen())
    o.candidates.push_back(s.candidate);
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE) << text;
  return o;
}

lumo_err_t nop(lumo_command_t, int, char **) { return LUMO_ERR_NONE; }

// The words the rescue splitter makes of a line.
std::vector<std::string> split(const std::string &line) {
  int argc = 0;
  char **argv = nullptr;
  EXPECT_EQ(lumo_parser_split_cmdline(line.c_str(), nullptr, nullptr, &argc, &argv),
            LUMO_ERR_NONE);
  std::vector<std::string> words(argv, argv + argc);
  if (argc) {
    lumo_free(argv[0]);
    lumo_free(argv);
  }
  return words;
}

// The words the script engine passes to a command for a line.
std::string script_words(const std::string &line) {
  return script_exec_checked("args " + line).output;
}

class CommandCompletion : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char *name : {"ls", "lsmod", "linux", "set", "echo"})
      lumo_register_command(name, nop, nullptr, "");
  }
  EnvScope env;
};

TEST_F(CommandCompletion, CommonPrefixListsAndUniqueCandidateCompletes) {
  Outcome both = complete("ls");
  EXPECT_EQ(both.inserted, "<none>"); // the prefix is the word itself
  EXPECT_EQ(both.listed, 1);
  EXPECT_EQ(both.candidates, (std::vector<std::string>{"ls", "lsmod"}));
  EXPECT_EQ(seen()[0], (Seen{"ls", LUMO_COMPLETION_TYPE_COMMAND, 0}));
  EXPECT_EQ(seen()[1], (Seen{"lsmod", LUMO_COMPLETION_TYPE_COMMAND, 1}));

  Outcome unique = complete("lsm");
  EXPECT_EQ(unique.inserted, "od ");
  EXPECT_EQ(unique.listed, 0);
  EXPECT_TRUE(unique.candidates.empty());

  // Trailing blanks make no empty word.
  EXPECT_EQ(complete("ls ").candidates, both.candidates);

  Outcome prefix = complete("l");
  EXPECT_EQ(prefix.inserted, "<none>");
  EXPECT_EQ(prefix.candidates, (std::vector<std::string>{"linux", "ls", "lsmod"}));

  Outcome none = complete("zz");
  EXPECT_EQ(none.inserted, "<none>");
  EXPECT_EQ(none.listed, 0);

  // A device as the first word is still a command name, and none matches.
  EXPECT_EQ(complete("(hd0,gpt1)").inserted, "<none>");
}

TEST_F(CommandCompletion, OnlyActiveCommandsAreOffered) {
  lumo_command_t shadowed = lumo_register_command_prio("lsmod", nop, nullptr, "", 1);
  Outcome o = complete("lsm");
  EXPECT_EQ(o.inserted, "od ");
  lumo_unregister_command(shadowed);
}

const lumo_arg_option test_options[] = {
    {"all", 'a', 0, "Everything.", nullptr, LUMO_ARG_TYPE_NONE},
    {"brief", 0, 0, "Less.", nullptr, LUMO_ARG_TYPE_NONE},
    {nullptr, 'x', 0, "Other.", nullptr, LUMO_ARG_TYPE_NONE},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

lumo_err_t opt_nop(lumo_optcall_context *, int, char **) { return LUMO_ERR_NONE; }

TEST_F(CommandCompletion, OptionsOfACommandWithAnOptionTable) {
  lumo_mod_init_optcall(nullptr);
  lumo_optcall_t cmd =
      lumo_register_optcall("opts", opt_nop, 0, nullptr, "", test_options);
  ASSERT_NE(cmd, nullptr);
  Outcome all = complete("opts -");
  EXPECT_EQ(all.candidates, (std::vector<std::string>{"-u", "-a", "-x", "--help",
                                                      "--usage", "--all", "--brief"}));
  for (const Seen &s : seen())
    EXPECT_EQ(s.type, LUMO_COMPLETION_TYPE_ARGUMENT);
  EXPECT_EQ(complete("opts --b").inserted, "rief ");
  EXPECT_EQ(complete("opts --u").inserted, "sage ");
  // A command without options offers none.
  EXPECT_EQ(complete("ls -").inserted, "<none>");
  EXPECT_TRUE(complete("ls -").candidates.empty());
  lumo_unregister_optcall(cmd);
  lumo_mod_fini_optcall();
}

// hd0: the GPT disk with a FAT gpt1; hd1: a second disk.
class DiskCompletion : public ::testing::Test {
protected:
  void SetUp() override {
    lumo_mod_init_guidslice(nullptr);
    lumo_mod_init_fat(nullptr);
    std::string image = lumo_gpt_fat_disk();
    ASSERT_NE(image, "");
    disks.add_file("hd0", image);
    disks.add("hd1", std::vector<uint8_t>(64 * 512));
    lumo_register_command("ls", nop, nullptr, "");
    lumo_register_command("set", nop, nullptr, "");
  }
  void TearDown() override {
    lumo_mod_fini_fat();
    lumo_mod_fini_guidslice();
  }

  EnvScope env;
  MemDiskDriver disks;
};

TEST_F(DiskCompletion, DevicesAndPartitions) {
  Outcome devices = complete("ls (h");
  EXPECT_EQ(devices.inserted, "d");
  EXPECT_EQ(devices.candidates, (std::vector<std::string>{"hd0", "hd1"}));
  EXPECT_EQ(seen()[0].type, LUMO_COMPLETION_TYPE_DEVICE);

  // After '=' of set, the value is the word.
  EXPECT_EQ(complete("set root=(hd").candidates, devices.candidates);

  Outcome parts = complete("ls (hd0");
  EXPECT_EQ(parts.inserted, "<none>");
  EXPECT_EQ(parts.candidates, (std::vector<std::string>{"hd0", "hd0,gpt1", "hd0,gpt2"}));
  for (const Seen &s : seen())
    EXPECT_EQ(s.type, LUMO_COMPLETION_TYPE_PARTITION);

  EXPECT_EQ(complete("ls (hd0,gpt2").inserted, ")");
  EXPECT_EQ(complete("ls (hd0,").inserted, "gpt");
  // The one disk of that name without partitions closes at once.
  EXPECT_EQ(complete("ls (hd1").inserted, ")");
  EXPECT_EQ(complete("ls (hd7,").inserted, "<none>");
  EXPECT_EQ(complete("ls (hd7").inserted, "<none>");
}

TEST_F(DiskCompletion, FilesAndDirectories) {
  EXPECT_EQ(complete("ls (hd0,gpt1)").inserted, "/");
  Outcome co = complete("ls (hd0,gpt1)/boot/co");
  EXPECT_EQ(co.inserted, "nf");
  EXPECT_EQ(co.candidates, (std::vector<std::string>{"conf/", "confx"}));
  EXPECT_EQ(seen()[0].type, LUMO_COMPLETION_TYPE_FILE);
  EXPECT_EQ(complete("ls (hd0,gpt1)/boot/confx").inserted, " ");
  EXPECT_EQ(complete("ls (hd0,gpt1)/bo").inserted, "ot/");
  EXPECT_EQ(complete("ls '(hd0,gpt1)/boot/confx").inserted, "' ");
  EXPECT_EQ(complete("ls \"(hd0,gpt1)/boot/confx").inserted, "\" ");
  // The root device serves names without a device.
  lumo_env_set("root", "hd0,gpt1");
  EXPECT_EQ(complete("ls /boot/conf").candidates,
            (std::vector<std::string>{"conf/", "confx"}));
  // A device without a file system and a missing directory give nothing.
  EXPECT_EQ(complete("ls (hd0,gpt2)/").inserted, "<none>");
  EXPECT_EQ(complete("ls (hd0,gpt1)/nowhere/").inserted, "<none>");
}

// Each special name completed from its first letter in each quoting state
// reads back, through both the splitter and the script engine, as the one
// word naming the file.
TEST_F(DiskCompletion, SpecialNamesReadBackAsOneWord) {
  struct Case {
    const char *start; // the typed part of the name
    const char *name;
  } cases[] = {{"x", "x;reboot"}, {"a", "a b"}, {"i", "it's"}, {"v", "v$HOME&{x}#"}};
  lumo_env_set("HOME", "elsewhere");
  for (const Case &c : cases) {
    for (const char *open : {"", "'", "\""}) {
      std::string typed = std::string("(hd0,gpt1)/boot/") + c.start;
      std::string line = "ls " + std::string(open) + typed;
      SCOPED_TRACE(line);
      Outcome o = complete(line);
      ASSERT_NE(o.inserted, "<none>");
      std::string full = line + o.inserted;
      std::string want = std::string("(hd0,gpt1)/boot/") + c.name;
      // Inside double quotes the splitter keeps backslashes: only the
      // script engine reads that state.
      if (open[0] != '"') {
        EXPECT_EQ(split(full), (std::vector<std::string>{"ls", want})) << full;
      }
      EXPECT_EQ(script_words(full.substr(3)), "[" + want + "]\n") << full;
    }
  }
}

// Names no FAT volume can hold, from a memory file system.
class MemFsCompletion : public ::testing::Test {
protected:
  void SetUp() override {
    disks.add("hd0", std::vector<uint8_t>(64 * 512));
    fs.entries = {"q\"uote", "back\\slash", "st*r?", "pipe|<>", "tab\tname", "ok"};
    fs.register_fs();
    lumo_register_command("ls", nop, nullptr, "");
  }
  EnvScope env;
  MemDiskDriver disks;
  MemFs fs{"memfs"};
};

TEST_F(MemFsCompletion, EveryQuotingStateEscapesWhatIsSpecialThere) {
  struct Case {
    const char *line;
    const char *inserted;
    const char *word;
  } cases[] = {
      {"ls (hd0)/q", "\\\"uote ", "(hd0)/q\"uote"},
      {"ls \"(hd0)/q", "\\\"uote\" ", "(hd0)/q\"uote"},
      {"ls '(hd0)/q", "\"uote' ", "(hd0)/q\"uote"},
      {"ls (hd0)/b", "ack\\\\slash ", "(hd0)/back\\slash"},
      {"ls \"(hd0)/b", "ack\\\\slash\" ", "(hd0)/back\\slash"},
      {"ls '(hd0)/b", "ack\\slash' ", "(hd0)/back\\slash"},
      {"ls (hd0)/s", "t\\*r\\? ", "(hd0)/st*r?"},
      {"ls \"(hd0)/s", "t*r?\" ", "(hd0)/st*r?"},
      {"ls (hd0)/p", "ipe\\|\\<\\> ", "(hd0)/pipe|<>"},
      // A pending backslash already escapes the first character.
      {"ls (hd0)/q\\", "\"uote ", "(hd0)/q\"uote"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    Outcome o = complete(c.line);
    EXPECT_EQ(o.inserted, c.inserted);
    EXPECT_EQ(script_words(std::string(c.line + 3) + o.inserted),
              "[" + std::string(c.word) + "]\n");
  }
  // A name with a control character is not offered.
  EXPECT_EQ(complete("ls (hd0)/t").inserted, "<none>");
  EXPECT_EQ(complete("ls (hd0)/").candidates.size(), 5u);
}

} // namespace
