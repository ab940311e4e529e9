// Every host tool answers a command line it cannot use with its usage and
// exit status 2, and --help with the whole help and status 0.
#include <gtest/gtest.h>

#include <string>

#include "support/run_command.h"

namespace {

// Both directories come from the build as macros. The tools are started by full path, so a copy
// installed elsewhere on the PATH cannot be tested by mistake.
const std::string build_dir = LUMO_BUILD_DIR;
const std::string source_dir = LUMO_SOURCE_DIR;

// Each row is one shell command with a fragment its output must contain and the exit status it
// must give. File names such as f, list or x.ttf are mostly made up, as those rows are refused
// before the file matters. A new option check in a tool needs a row here, with the words that tell
// it from the tool's other refusals.
TEST(ToolUsage, BadCommandLinesGetTheUsageAndStatusTwo) {
  const std::string mkimage = build_dir + "/tools/lumo-mkimage";
  // The assignment in front turns off leak checking for this command when the tool is built with
  // AddressSanitizer; a leak report at exit would replace the tool's own status.
  const std::string genlists =
      "ASAN_OPTIONS=detect_leaks=0 " + build_dir + "/tools/lumo-genlists";
  const std::string modcheck = build_dir + "/tools/lumo-modcheck";
  const std::string editenv = build_dir + "/tools/lumo-editenv";
  const std::string script_check = build_dir + "/tools/lumo-script-check";
  const std::string emu = build_dir + "/tools/emu/lumo-emu";
  // The scripts are handed to their interpreter by name, so they need not be marked executable in
  // the source tree.
  const std::string unicode = "/usr/bin/python3 " + source_dir + "/tools/gen-unicode";
  const std::string make_disk = "sh " + source_dir + "/tests/emu/make-disk";
  const std::string install =
      "/usr/bin/python3 " + source_dir + "/tools/install/lumo-install";
  const std::string mkconfig =
      "/usr/bin/python3 " + source_dir + "/tools/install/lumo-mkconfig";
  const std::string mkpasswd = build_dir + "/tools/lumo-mkpasswd";
  // Gives the image and disk rows the path of a built kernel, so that they can reach the checks on
  // the other arguments.
  const std::string kernel = build_dir + "/kernel.elf";
  const std::string mkfont = build_dir + "/tools/lumo-mkfont";
  const struct {
    // The fragment is the general usage line or, where a single option is at fault, the message
    // about it. Status is 2 for a refused command line and 0 for --help; the one row with status 1
    // has a proper command line but names a font that cannot be read. The two --iterations rows
    // with 0 and 4294967296 lie just outside both ends of the range 1 to 4294967295.
    std::string command, usage;
    int status;
  } cases[] = {
      {mkimage, "Usage: lumo-mkimage", 2},
      {mkimage + " --bogus", "Usage: lumo-mkimage", 2},
      {mkimage + " --kernel", "Usage: lumo-mkimage", 2},
      {mkimage + " --kernel " + kernel, "--kernel and --output are required", 2},
      {mkimage + " --kernel " + kernel + " --output /tmp/x.efi --config c --no-config",
       "exclude each other", 2},
      {mkimage + " --kernel " + kernel + " --output /tmp/x.efi --prefix boot",
       "not an absolute directory", 2},
      {mkimage + " --help", "Usage: lumo-mkimage", 0},
      {genlists, "Usage: lumo-genlists", 2},
      {genlists + " a b", "Usage: lumo-genlists", 2},
      {genlists + " --bogus", "unknown option --bogus", 2},
      {genlists + " --reference", "--reference needs a file", 2},
      {genlists + " --help", "Usage: lumo-genlists", 0},
      {modcheck, "Usage: lumo-modcheck", 2},
      {modcheck + " --exports", "--exports needs a value", 2},
      {modcheck + " --exports list", "at least one plug-in", 2},
      {modcheck + " --bogus x.mod", "unknown option --bogus", 2},
      {modcheck + " --help", "Usage: lumo-modcheck", 0},
      {editenv, "no file given", 2},
      {editenv + " f", "no command given", 2},
      {editenv + " f frob", "unknown command frob", 2},
      {editenv + " f set", "set needs a variable", 2},
      {editenv + " f list x", "list takes no arguments", 2},
      {editenv + " --bogus list", "unknown option --bogus", 2},
      {editenv + " --help", "Usage: lumo-editenv", 0},
      {script_check + " --bogus", "unknown option --bogus", 2},
      {script_check + " --commands", "--commands needs a file", 2},
      {script_check + " --help", "Usage: lumo-script-check", 0},
      {emu + " --bogus", "Usage: lumo-emu", 2},
      {emu + " --image", "Usage: lumo-emu", 2},
      {emu + " --size 10x10", "is not a size", 2},
      {emu + " --screens /tmp", "--screens needs --keys", 2},
      {emu + " --keys k /tmp", "/tmp is not a disk image", 2},
      {emu + " --help", "Usage: lumo-emu", 0},
      {unicode, "Usage: gen-unicode", 2},
      {unicode + " /nonexistent out", "/nonexistent is not a directory", 2},
      {unicode + " --help", "Usage: gen-unicode", 0},
      {install, "Usage: lumo-install", 2},
      {install + " --partition 1 /esp", "--partition needs --image", 2},
      {install + " --image a.img /esp", "not allowed with argument --image", 2},
      {install + " --help", "Usage: lumo-install", 0},
      {mkconfig + " --bogus", "Usage: lumo-mkconfig", 2},
      {mkconfig + " --root", "expected one argument", 2},
      {mkconfig + " --help", "Usage: lumo-mkconfig", 0},
      {mkfont, "no font given", 2},
      {mkfont + " x.ttf", "--output is required", 2},
      {mkfont + " -s 0 -o x.pf2 x.ttf", "the size must be 1 to 256", 2},
      {mkfont + " -r 0x7e-0x20 -o x.pf2 x.ttf", "bad code-point range", 2},
      {mkfont + " -o /tmp/x.pf2 /nonexistent.ttf", "not a font FreeType reads", 1},
      {mkfont + " --help", "TrueType and OpenType", 0},
      {make_disk, "Usage: make-disk", 2},
      {make_disk + " " + build_dir + " cfg", "Usage: make-disk", 2},
      {make_disk + " " + build_dir + " " + kernel + " out.img file", "needs its DEST", 2},
      {make_disk + " /nonexistent cfg out.img", "not a build directory", 2},
      {mkpasswd, "no user given", 2},
      {mkpasswd + " a b", "one user only", 2},
      {mkpasswd + " --bogus a", "unknown option --bogus", 2},
      {mkpasswd + " --iterations 0 a", "--iterations takes 1 to 4294967295", 2},
      {mkpasswd + " --iterations 4294967296 a", "--iterations takes 1 to 4294967295", 2},
      {mkpasswd + " --iterations", "--iterations needs a count", 2},
      {mkpasswd + " 'a,b'", "without spaces", 2},
      {mkpasswd + " --help", "Usage: lumo-mkpasswd", 0},
  };
  for (const auto &c : cases) {
    // With empty standard input, a tool that wrongly goes on to read from it, such as one asking
    // for a password, meets the end of file and does not stall the run.
    CommandResult r = run_command(c.command + " </dev/null");
    // The exit status has a meaning only if the process ended by itself. A tool killed by a signal
    // therefore stops the loop here, with its output shown.
    ASSERT_TRUE(WIFEXITED(r.status)) << c.command << "\n" << r.output;
    EXPECT_EQ(WEXITSTATUS(r.status), c.status) << c.command << "\n" << r.output;
    // The status and the text are expectations, not assertions, so one wrong row does not hide the
    // rows after it.
    EXPECT_NE(r.output.find(c.usage), std::string::npos) << c.command << "\n" << r.output;
  }
}

} // namespace
