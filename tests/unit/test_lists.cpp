// The list files under the prefix: placeholder commands that load their
// plug-in, file systems loaded when no driver recognises a device, the
// providers of digests and ciphers, the terminal lists, and the lists the
// build writes beside the plug-ins.  The plug-ins loaded are the real ones
// of the target build.
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/crypto.h>
#include <lumo/device.h>
#include <lumo/dl.h>
#include <lumo/dl_symbol.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/fs.h>
#include <lumo/normal.h>
#include <lumo/script.h>
#include <lumo/term_autoload.h>

#include <libgcrypt/cipher.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "normal/lists_internal.h"
#include "support/env_scope.h"
#include "support/mem_disk.h"
#include "support/output_capture.h"
#include "support/run_command.h"
#include "support/screen_terminal.h"

// The help plug-in's entry points are linked into the test and called directly with a null module,
// so the help command exists without a loaded plug-in behind it. A test that calls the first must
// call the second before it ends.
LUMO_EXTERN_C void lumo_mod_init_help(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_help(void);

namespace {

// Reads a whole file from the target's build directory. A file that cannot be opened gives an
// empty string rather than an error, so callers that need the file check for emptiness.
std::string build_file(const std::string &name) {
  std::ifstream in(std::string(LUMO_BUILD_DIR) + "/i386-efi/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file system that serves files from memory on the disk hd0 only, so
// that every other disk is one that no loaded driver recognises.
std::map<std::string, std::string> served;

// Answers only whether the device is hd0. The hook is not called, so a directory always looks
// empty; success alone is what marks the volume as recognised.
lumo_err_t served_dir(lumo_device_t device, const char *, lumo_fs_dir_hook_t, void *) {
  // A device need not have a disk, so the pointer is tested before the name is compared.
  if (!device->disk || std::strcmp(device->disk->name, "hd0") != 0)
    return lumo_error(LUMO_ERR_BAD_FS, "not a served volume");
  return LUMO_ERR_NONE;
}

// Keys are paths without the device part, such as "/lumo/i386-efi/fs.lst". The open file points at
// the string inside the map: adding other entries does not move it, but clearing the map or
// replacing that entry while the file is open would change what is read.
lumo_err_t served_open(lumo_file_t file, const char *path) {
  auto it = served.find(path);
  if (it == served.end())
    return lumo_error(LUMO_ERR_FILE_NOT_FOUND, "file `%s' not found", path);
  file->size = it->second.size();
  file->data = &it->second;
  return LUMO_ERR_NONE;
}

// Cuts the request to the bytes left: with a size of 10, an offset of 8 and a length of 5 it
// copies 2, and at the end it returns 0. The offset must not exceed the size, because the
// subtraction is unsigned.
lumo_ssize_t served_read(lumo_file_t file, char *buf, lumo_size_t len) {
  const std::string &s = *static_cast<std::string *>(file->data);
  size_t n = std::min<size_t>(len, s.size() - size_t(file->offset));
  std::memcpy(buf, s.data() + file->offset, n);
  return lumo_ssize_t(n);
}

// Nothing is allocated on open, hence no close function.
lumo_fs served_fs = {
    .next = nullptr,
    .prev = nullptr,
    .name = "served",
    .dir = served_dir,
    .open = served_open,
    .read = served_read,
    .close = nullptr,
    .label = nullptr,
    .uuid = nullptr,
    .mtime = nullptr,
};

// Gives each test an empty served volume as hd0 with the prefix pointing into it. Tests put list
// files and plug-in images into the served map, call a reader, and then look at the global
// command, module or terminal lists. Those globals outlive a test, so TearDown has to empty them.
class Lists : public ::testing::Test {
protected:
  void SetUp() override {
    // The symbol table is shared by the whole process, so the symbols are registered only if an
    // earlier test has not done so. Plug-ins loaded from the build need them to be linked.
    if (!lumo_dl_resolve_symbol("lumo_malloc"))
      lumo_register_exported_symbols();
    served.clear();
    // The zero bytes are never interpreted: the served file system looks at the disk's name and
    // takes its contents from the map.
    disks.add("hd0", std::vector<uint8_t>(4096));
    lumo_fs_register(&served_fs);
    lumo_env_set("prefix", "(hd0)/lumo");
  }

  void TearDown() override {
    // The state made from the lists goes first, while the plug-ins and the served file system it
    // may refer to are still there.
    lumo_normal_lists_fini();
    // Unloading takes the module off the head of the list, so the loop ends when no plug-in is
    // left. References held by autoloading or by dependent plug-ins are dropped first, since a
    // referenced module would not unload.
    while (lumo_dl_t mod = lumo_dl_head) {
      while (mod->ref_count > 0)
        lumo_dl_unref(mod);
      // The assertion also leaves the loop: if a module stayed at the head, the loop would
      // otherwise never end.
      ASSERT_EQ(lumo_dl_unload(mod), 1) << mod->name;
    }
    lumo_fs_unregister(&served_fs);
    // The next test adds disks under the same names, so blocks cached from this one must not
    // answer its reads.
    lumo_disk_cache_invalidate_all();
  }

  // Makes a built plug-in available for loading by name from the prefix, without loading it. A
  // failed assertion here returns only from this helper; the test goes on and fails later at the
  // load.
  void serve_module(const std::string &name) {
    std::string image = build_file(name + ".mod");
    ASSERT_FALSE(image.empty()) << name;
    served["/lumo/i386-efi/" + name + ".mod"] = image;
  }

  // Loads a built plug-in straight from memory, bypassing prefix and file system, for tests that
  // need it present before a list is read. Returns null on failure, with the reason in
  // lumo_errmsg.
  lumo_dl_t load_now(const std::string &name) {
    std::string image = build_file(name + ".mod");
    return lumo_dl_load_core(image.data(), lumo_size_t(image.size()));
  }

  // Walks the raw command list, because a lookup by name returns one command and would hide a
  // second one. A placeholder left beside the real command would give 2.
  static int count_named(const char *name) {
    int n = 0;
    for (lumo_command_t c = lumo_command_list; c; c = c->next)
      n += std::strcmp(c->name, name) == 0;
    return n;
  }

  // Members are destroyed after TearDown has run, so the disk driver still exists while plug-ins
  // are unloaded and the cache is dropped.
  EnvScope env;
  MemDiskDriver disks;
};

// Compared for equality, so a placeholder with an additional flag fails as well.
constexpr unsigned placeholder_flags = LUMO_COMMAND_FLAG_PLACEHOLDER |
                                       LUMO_COMMAND_FLAG_TAKES_BLOCK |
                                       LUMO_COMMAND_FLAG_OPTIONS;

// Covers a placeholder's whole life: made from a line of the list, replaced by the real command on
// first use, and not made again while its plug-in is loaded.
TEST_F(Lists, CommandListRegistersPlaceholdersThatLoadTheirPlugin) {
  // Loaded before the list is read, so that the line "already: optcall" names a plug-in that is
  // already in and gets no placeholder.
  ASSERT_NE(load_now("optcall"), nullptr) << lumo_errmsg;
  serve_module("echo");
  // The first three lines are valid: a leading star gives priority 1 instead of 0, and blanks
  // around the name and the module are dropped. The others must be ignored: no colon, no name, no
  // module, a name starting with a control character, and a plug-in already loaded.
  served["/lumo/i386-efi/command.lst"] = "*echo: echo\n"
                                         "  time:\t time\n"
                                         " *help: help\n"
                                         "no colon here\n"
                                         ":nameless\n"
                                         "nomodule: \t\n"
                                         "\x01odd: echo\n"
                                         "already: optcall\n";
  read_command_list("(hd0)/lumo");

  const struct {
    const char *name;
    int prio;
  } registered[] = {{"echo", 1}, {"time", 0}, {"help", 1}};
  for (const auto &r : registered) {
    lumo_command_t cmd = lumo_command_find(r.name);
    ASSERT_NE(cmd, nullptr) << r.name;
    EXPECT_EQ(cmd->flags, placeholder_flags) << r.name;
    // The priority field also carries the active bit, so "*echo" is expected as 1 combined with
    // that bit and "time" as the bit alone.
    EXPECT_EQ(cmd->prio, r.prio | LUMO_COMMAND_ACTIVE) << r.name;
    EXPECT_STREQ(cmd->summary, "");
    EXPECT_STREQ(cmd->description, "module isn't loaded");
  }
  for (const char *ignored : {"no colon here", "", "nomodule", "\x01odd", "already"})
    EXPECT_EQ(lumo_command_find(ignored), nullptr) << ignored;

  // Run as the script engine runs it: the plug-in comes in with its
  // dependency, and its own command runs with the same words.
  {
    OutputCapture out;
    EXPECT_EQ(lumo_normal_parse_line("echo -n loaded and run", nullptr, nullptr),
              LUMO_ERR_NONE);
    EXPECT_EQ(out.text(), "loaded and run");
  }
  lumo_command_t echo = lumo_command_find("echo");
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->flags & LUMO_COMMAND_FLAG_PLACEHOLDER, 0u);
  // The placeholder was removed, not merely hidden behind the real command.
  EXPECT_EQ(count_named("echo"), 1);
  lumo_dl_t mod = lumo_dl_get("echo");
  ASSERT_NE(mod, nullptr);
  // The reference taken by the placeholder keeps the plug-in from being unloaded under its
  // command.
  EXPECT_GE(mod->ref_count, 1);

  // Read again: the old placeholders go first, and a loaded plug-in gets
  // none.  A missing file leaves the placeholders as they are.
  read_command_list("(hd0)/lumo");
  EXPECT_EQ(count_named("echo"), 1);
  EXPECT_EQ(count_named("time"), 1);
  read_command_list("(hd0)/elsewhere");
  EXPECT_EQ(count_named("time"), 1);
  // A missing list is not an error to the caller, so the failed open must not leave its code
  // behind.
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
}

// The placeholder's return value and the global error differ here: the function returns no error
// while lumo_errno holds the loader's. Only the latter tells a caller that nothing ran.
TEST_F(Lists, PlaceholderOfAMissingPluginReturnsZeroWithTheLoaderError) {
  served["/lumo/i386-efi/command.lst"] = "ghost: nosuchmod\n";
  read_command_list("(hd0)/lumo");
  lumo_command_t ghost = lumo_command_find("ghost");
  ASSERT_NE(ghost, nullptr);
  EXPECT_EQ(ghost->func(ghost, 0, nullptr), LUMO_ERR_NONE);
  EXPECT_EQ(lumo_errno, LUMO_ERR_FILE_NOT_FOUND);
  // Cleared by hand, because the direct call leaves the loader's error set and it would leak into
  // what follows.
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_command_find("ghost"), ghost); // still in place
}

// The placeholder has an empty summary and the text "module isn't loaded", so the usage expected
// below can only come from the real command, after help has had the plug-in loaded.
TEST_F(Lists, HelpOnAPlaceholderLoadsThePluginAndShowsTheRealUsage) {
  serve_module("time");
  served["/lumo/i386-efi/command.lst"] = "time: time\n";
  read_command_list("(hd0)/lumo");
  lumo_mod_init_help(nullptr);
  {
    OutputCapture out;
    lumo_command_t help = lumo_command_find("help");
    // Help takes a prefix of a name, so "ti" selects "time".
    char pattern[] = "ti";
    char *argv[] = {pattern, nullptr};
    EXPECT_EQ(help->func(help, 1, argv), LUMO_ERR_NONE);
    EXPECT_EQ(out.text(), "Usage: time COMMAND [ARGS]\nMeasure time used by COMMAND\n");
  }
  lumo_mod_fini_help();
  EXPECT_NE(lumo_dl_get("time"), nullptr);
  EXPECT_EQ(count_named("time"), 1);
}

// usage.lst gives placeholders their usage lines, which the listing of
// help shows before any plug-in is loaded.
TEST_F(Lists, UsageListGivesPlaceholdersTheirUsageForHelpsListing) {
  served["/lumo/i386-efi/command.lst"] = "alpha: one\nbeta: two\ngamma: three\n";
  // Only the first colon separates name and usage, so gamma's usage is "X: Y". An empty usage
  // leaves the summary empty, and a usage for an unknown command creates no command.
  served["/lumo/i386-efi/usage.lst"] = "alpha: FILE [ARG ...]\n"
                                       "  beta:\n"
                                       "gamma:\t X: Y\n"
                                       "unknown: NOTHING\n"
                                       "no colon\n";
  read_command_list("(hd0)/lumo");
  EXPECT_STREQ(lumo_command_find("alpha")->summary, "FILE [ARG ...]");
  EXPECT_STREQ(lumo_command_find("beta")->summary, "");
  EXPECT_STREQ(lumo_command_find("gamma")->summary, "X: Y");
  EXPECT_EQ(lumo_command_find("unknown"), nullptr);
  lumo_mod_init_help(nullptr);
  {
    ScreenTerminal screen{80, 10};
    // Help writes to the terminals in the global list, which is replaced by this screen alone. The
    // old list has to be put back before the block ends, as the screen is destroyed there.
    lumo_term_output_t saved = lumo_term_outputs;
    lumo_term_outputs = screen.term();
    lumo_command_t help = lumo_command_find("help");
    EXPECT_EQ(help->func(help, 0, nullptr), LUMO_ERR_NONE);
    lumo_term_outputs = saved;
    // Searching backwards from position 0 is a test for "starts with": alpha opens the first row,
    // while gamma may stand anywhere in the second.
    EXPECT_EQ(screen.row(0).rfind("alpha FILE [ARG ...]", 0), 0u) << screen.screen();
    EXPECT_NE(screen.row(1).find("gamma X: Y"), std::string::npos) << screen.screen();
  }
  lumo_mod_fini_help();
  // Read again, the placeholders and their usage lines are made anew.
  read_command_list("(hd0)/lumo");
  EXPECT_STREQ(lumo_command_find("alpha")->summary, "FILE [ARG ...]");
  EXPECT_EQ(count_named("alpha"), 1);
}

// Watching the prefix reads the current lists at once, which is why "first" exists without a call
// to a reader. A later change of the variable drops the old placeholders and reads the lists of
// the new place.
TEST_F(Lists, NewPrefixBringsItsOwnLists) {
  served["/lumo/i386-efi/command.lst"] = "first: one\n";
  served["/other/i386-efi/command.lst"] = "second: two\n";
  lumo_normal_lists_watch_prefix();
  EXPECT_NE(lumo_command_find("first"), nullptr);
  EXPECT_EQ(lumo_env_set("prefix", "(hd0)/other"), LUMO_ERR_NONE);
  // The watcher sits on the assignment, so this checks that the new value is still stored.
  EXPECT_STREQ(lumo_env_get("prefix"), "(hd0)/other");
  EXPECT_EQ(lumo_command_find("first"), nullptr);
  EXPECT_NE(lumo_command_find("second"), nullptr);
}

TEST_F(Lists, FsListLoadsAFileSystemForADeviceNoLoadedDriverRecognises) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char tmpl[] = "/tmp/lumo-lists-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string image = std::string(tmpl) + "/fat.img";
  CommandResult made = run_command("mkfs.fat -C " + image + " 1024 >/dev/null");
  ASSERT_EQ(made.status, 0) << made.output;
  disks.add_file("hd1", image);
  // Removed before any further assertion can end the test, so nothing stays behind in /tmp. The
  // disk must therefore not need the path after this point.
  std::system(("rm -rf " + std::string(tmpl)).c_str());

  ASSERT_NE(load_now("optcall"), nullptr) << lumo_errmsg;
  serve_module("fat");
  // Served but not listed, so it can come in only because another plug-in needs it.
  serve_module("pathwalk");
  // A name already loaded, an empty line, a plug-in that does not exist, and the one wanted, with
  // blanks to be trimmed.
  served["/lumo/i386-efi/fs.lst"] = "optcall\n\n   nosuchfs \n\t fat  \n";
  read_fs_list("(hd0)/lumo");
  ASSERT_NE(lumo_fs_autoload_hook, nullptr);

  lumo_device_t device = lumo_device_open("hd1");
  ASSERT_NE(device, nullptr) << lumo_errmsg;
  OutputCapture out;
  // The served file system refuses hd1, so the probe turns to the autoload hook, which works
  // through the list until a newly loaded driver accepts the device.
  lumo_fs_t fs = lumo_fs_probe(device);
  lumo_device_close(device);
  ASSERT_NE(fs, nullptr) << lumo_errmsg;
  EXPECT_STREQ(fs->name, "fat");
  EXPECT_NE(lumo_dl_get("fat"), nullptr);
  // The plug-in that could not be loaded was reported and skipped.
  EXPECT_NE(out.text().find("nosuchfs.mod"), std::string::npos) << out.text();
  // Names are consumed as they are tried, so the hook returns 0 instead of trying nosuchfs again.
  EXPECT_EQ(lumo_fs_autoload_hook(), 0); // every name is used up
}

int autoload_calls;
// Installed only for its address, to show that reading the list replaces a hook that was set
// before.
void count_autoload(const char *) { autoload_calls++; }

// Names are matched without regard to case in both directions: "twofish" finds "TWOFISH" and
// "CRC32" finds "crc32".
TEST_F(Lists, CryptoListLoadsEveryProviderOfAMissingName) {
  ASSERT_NE(load_now("crypto"), nullptr) << lumo_errmsg;
  serve_module("crcdigest");
  served["/lumo/i386-efi/crypto.lst"] = "  crc32:\t crcdigest \n"
                                        "TWOFISH: nosuchcipher\n"
                                        "no colon here\n"
                                        ": nameless\n"
                                        "emptymodule:   \n";
  lumo_crypto_autoload_hook = count_autoload;
  read_crypto_list("(hd0)/lumo");
  ASSERT_NE(lumo_crypto_autoload_hook, count_autoload);
  ASSERT_NE(lumo_crypto_autoload_hook, nullptr);

  OutputCapture out;
  // A provider that cannot be loaded is reported on the terminal and its error cleared, so that
  // the lookup can go on. The provider of the other name stays unloaded.
  lumo_crypto_autoload_hook("twofish");
  EXPECT_NE(out.text().find("nosuchcipher.mod"), std::string::npos) << out.text();
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  EXPECT_EQ(lumo_dl_get("crcdigest"), nullptr);
  lumo_crypto_autoload_hook("CRC32");
  lumo_dl_t provider = lumo_dl_get("crcdigest");
  ASSERT_NE(provider, nullptr);
  EXPECT_GT(provider->ref_count, 0) << "kept loaded";
  // The provider registered in the registry of the crypto plug-in it
  // was linked to.
  lumo_symbol *list = lumo_dl_resolve_symbol("lumo_crypto_md_list");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> names;
  // The symbol's address is that of the list's head pointer, hence the pointer to a pointer.
  for (auto *md = *static_cast<lumo_crypto_md **>(list->addr); md; md = md->next)
    names.push_back(md->desc->name);
  EXPECT_EQ(names, (std::vector<std::string>{"CRC24RFC2440", "CRC32RFC1510", "CRC32"}));

  // TearDown calls this again, so a second call with nothing left to free has to work.
  lumo_normal_lists_fini();
  EXPECT_EQ(lumo_crypto_autoload_hook, nullptr);
}

// Flattens a list into pairs, so that one comparison checks names, modules and order together.
std::vector<std::pair<std::string, std::string>> entries(lumo_term_autoload *list) {
  std::vector<std::pair<std::string, std::string>> r;
  for (; list; list = list->next)
    r.emplace_back(list->name, list->modname);
  return r;
}

TEST_F(Lists, TerminalListFillsBothDirectionsLaterLinesFirst) {
  using pairs = std::vector<std::pair<std::string, std::string>>;
  // The first letter chooses the list, i for input and o for output, and is cut from the name:
  // "iserial_*" becomes "serial_*". A line with another letter or without a colon is skipped.
  served["/lumo/i386-efi/terminal.lst"] = "iserial_*: serial\n"
                                          "ogfxterm:\t pixtty\n"
                                          "  oconsole: fwcon\n"
                                          "xother: skipped\n"
                                          "inocolon\n";
  read_terminal_list("(hd0)/lumo");
  EXPECT_EQ(entries(lumo_term_input_autoload), (pairs{{"serial_*", "serial"}}));
  EXPECT_EQ(entries(lumo_term_output_autoload),
            (pairs{{"console", "fwcon"}, {"gfxterm", "pixtty"}}));

  // A missing file keeps the old entries, while a file that can be read replaces both lists. The
  // input list therefore ends up empty below, although the new file names only an output terminal.
  read_terminal_list("(hd0)/elsewhere");
  EXPECT_EQ(entries(lumo_term_input_autoload).size(), 1u);
  served["/lumo/i386-efi/terminal.lst"] = "ovideo: pixtty\n";
  read_terminal_list("(hd0)/lumo");
  EXPECT_EQ(entries(lumo_term_input_autoload), pairs{});
  EXPECT_EQ(entries(lumo_term_output_autoload), (pairs{{"video", "pixtty"}}));
}

// The newline at the end of the text adds no empty last line, but empty lines in between are kept.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Compares whole lines, so a missing star or trailing blank counts as a difference.
bool has(const std::vector<std::string> &lines, const std::string &line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Commands and usages are checked by sample, so new ones may appear freely. The file system,
// crypto and terminal lists are compared whole, order included, and have to be updated here when a
// plug-in is added.
TEST(GeneratedLists, NameWhatEachPluginRegisters) {
  std::vector<std::string> commands = lines_of(build_file("command.lst"));
  for (const char *line :
       {"*echo: echo", "*help: help", "*search: search", "eval: eval", "read: read",
        "time: time", "test: test", "[: test", "search.file: locbypath", "linux: linux",
        "boot: boot", "normal: normal", "*reboot: restart", "*halt: switchoff",
        "*fwsetup: fwui", "*exit: fwreturn"})
    EXPECT_TRUE(has(commands, line)) << line;
  std::vector<std::string> usages = lines_of(build_file("usage.lst"));
  for (const char *line :
       {"linux: FILE [ARG ...]", "initrd: FILE ...", "echo: [-e|-n] STRING", "boot: "})
    EXPECT_TRUE(has(usages, line)) << line;
  // Kernel commands are not a plug-in's.
  for (const std::string &line : commands)
    EXPECT_NE(line.rfind("insmod:", 0), 0u) << line;
  EXPECT_EQ(lines_of(build_file("fs.lst")),
            (std::vector<std::string>{"ext2", "fat", "iso9660"}));
  EXPECT_EQ(lines_of(build_file("crypto.lst")),
            (std::vector<std::string>{"CRC24RFC2440: crcdigest", "CRC32: crcdigest",
                                      "CRC32RFC1510: crcdigest", "SHA224: sha2digest",
                                      "SHA256: sha2digest", "SHA384: sha2digest",
                                      "SHA512: sha2digest", "SHA512_224: sha2digest",
                                      "SHA512_256: sha2digest"}));
  // The serial ports are declared by their plug-in: the host has none;
  // so is the graphical terminal.
  EXPECT_EQ(lines_of(build_file("terminal.lst")),
            (std::vector<std::string>{"iserial_*: serial", "opixtty: pixtty",
                                      "oserial_*: serial"}));
}

// The command reference of the build tree: a section per plug-in and one
// for the kernel, each command as a list item whose code span opens with
// its name, and its options as items nested under it.
std::map<std::string, std::set<std::string>> reference_sections(const std::string &text) {
  std::map<std::string, std::set<std::string>> sections;
  std::string section;
  // For "## Plug-in `echo`", 17 characters long, the name starts at 12 and has 17 - 13 = 4
  // characters, which drops the closing backquote. For "- `linux FILE`" the name runs from 3 to
  // the first blank or backquote. Options are indented, so they do not match, and items before the
  // first section are ignored.
  for (const std::string &line : lines_of(text)) {
    if (line == "## Kernel")
      section = "kernel";
    else if (line.rfind("## Plug-in `", 0) == 0)
      section = line.substr(12, line.size() - 13);
    else if (line.rfind("- `", 0) == 0 && !section.empty())
      sections[section].insert(line.substr(3, line.find_first_of(" `", 3) - 3));
  }
  return sections;
}

// Checks both directions: each line of command.lst must appear in its plug-in's section, and the
// totals must agree, so the reference cannot hold a command that the list lacks.
TEST(GeneratedLists, CommandReferenceNamesEveryCommandWithItsUsage) {
  std::ifstream in(std::string(LUMO_BUILD_DIR) + "/docs/commands.md", std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(text.empty());
  std::map<std::string, std::set<std::string>> sections = reference_sections(text);
  std::vector<std::string> commands = lines_of(build_file("command.lst"));
  ASSERT_FALSE(commands.empty());
  size_t listed = 0;
  // Taken by value, because the star that marks the priority is cut off before the name is looked
  // up.
  for (std::string line : commands) {
    if (line[0] == '*')
      line.erase(0, 1);
    size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    // Indexing creates an empty section for a plug-in the reference lacks; the count is then 0 and
    // the expectation fails.
    EXPECT_TRUE(sections[line.substr(colon + 2)].count(line.substr(0, colon))) << line;
  }
  for (const auto &[section, names] : sections)
    if (section != "kernel")
      listed += names.size();
  EXPECT_EQ(listed, commands.size());
  EXPECT_EQ(sections["kernel"], (std::set<std::string>{"insmod", "ls", "set", "unset"}));
  // An item passes if it is a whole line or if a line starts with it and goes on with a colon and
  // a description. The leading blanks of the option items are part of the match, as they show the
  // nesting.
  for (const char *item :
       {"- `linux FILE [ARG ...]`", "- `initrd FILE ...`", "- `echo [-e|-n] STRING`",
        "- `set [ENVVAR=VALUE]`: Set an environment variable.", "- `boot`",
        "  - `--id=STRING`: Menu entry identifier.",
        "  - `-s, --set=VARNAME`: Set a variable to the first device found."})
    EXPECT_TRUE(has(lines_of(text), item) ||
                text.find(std::string("\n") + item + ":") != std::string::npos)
        << item;
}

} // namespace
