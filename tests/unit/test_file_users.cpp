// The kernel's users of the file layer: `ls' and plug-ins loaded from
// files.
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/kernel.h>

#include <string>
#include <vector>

#include "support/elf_builder.h"
#include "support/env_scope.h"
#include "support/file_scope.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"
#include "support/output_capture.h"

namespace {

// Runs `ls' and the plug-in loader against memory disks and a memory file system, then compares
// printed text, error codes and open/close counts. The fixture adds two 16-sector disks and the
// core commands but leaves the file system unregistered, so a test decides with register_fs()
// whether a disk is recognised. The `ls' tests go through the ls() helper, which calls the command
// directly and captures its output; the plug-in test feeds lumo_dl_load_file() with ELF bytes from
// plugin_file().
class FileUsers : public ::testing::Test {
protected:
  FileUsers() {
    disks.add("mem0", std::vector<uint8_t>(16 * 512));
    disks.add("mem1", std::vector<uint8_t>(16 * 512));
    lumo_register_core_commands();
    memfs.entries = {"boot/", "a.txt"};
  }

  // args is taken by value because argv points into its strings, which must stay alive and
  // writable during the call. The count passed on leaves out the closing null pointer. Clearing
  // lumo_errno first keeps an error from an earlier call out of this one.
  lumo_err_t ls(std::vector<std::string> args, std::string *out) {
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    OutputCapture capture;
    lumo_command_t cmd = lumo_command_find("ls");
    lumo_errno = LUMO_ERR_NONE;
    lumo_err_t err = cmd->func(cmd, int(args.size()), argv.data());
    *out = OutputCapture::text();
    return err;
  }

  EnvScope env;
  FileScope files;
  MemDiskDriver disks;
  MemFs memfs{"memfs"};
};

TEST_F(FileUsers, LsListsDevicesFileSystemsAndDirectories) {
  std::string out;
  EXPECT_EQ(ls({}, &out), LUMO_ERR_NONE);
  EXPECT_EQ(out, "(mem0) (mem1) \n");

  EXPECT_EQ(ls({"(mem0)"}, &out), LUMO_ERR_NONE);
  EXPECT_EQ(out, "(mem0): Filesystem is unknown.\n");

  memfs.register_fs();
  EXPECT_EQ(ls({"(mem0)"}, &out), LUMO_ERR_NONE);
  EXPECT_EQ(out, "(mem0): Filesystem is memfs.\n");
  EXPECT_EQ(ls({"(mem0)/", "ignored"}, &out), LUMO_ERR_NONE);
  EXPECT_EQ(out, "boot/ a.txt \n");

  // With root set, a path that names no device is looked up on that disk.
  lumo_env_set("root", "mem1");
  EXPECT_EQ(ls({"/boot"}, &out), LUMO_ERR_NONE);
  EXPECT_EQ(out, "boot/ a.txt \n");
}

TEST_F(FileUsers, LsReportsWhatCannotBeListed) {
  struct Case {
    std::vector<std::string> args;
    lumo_err_t error;
    const char *message; // none: the device layer's
  } cases[] = {
      {{"(mem0"}, LUMO_ERR_BAD_FILENAME, "missing `)' symbol"},
      {{"(nosuchdisk)"}, LUMO_ERR_UNKNOWN_DEVICE, nullptr},
      {{"(mem0)/boot"}, LUMO_ERR_UNKNOWN_FS, "unknown filesystem"},
      {{""}, LUMO_ERR_BAD_ARGUMENT, "invalid argument"},
  };
  // No file system is registered in this test, so (mem0)/boot fails as unknown rather than as a
  // missing directory.
  lumo_env_set("root", "mem0");
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(ls(c.args, &out), c.error) << c.args[0] << ": " << lumo_errmsg;
    if (c.message) {
      EXPECT_STREQ(lumo_errmsg, c.message);
    }
  }
  // A listing that fails must still close the disk it opened.
  for (auto &d : disks.disks)
    EXPECT_EQ(d->opens, d->closes);
}

std::string plugin_file(const std::string &name) {
  ElfBuilder b;
  b.add_text({0xc3});
  b.modname(name);
  std::vector<uint8_t> bytes = b.build();
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(FileUsers, PlugInsLoadFromFilesWithoutAReferenceOfTheirOwn) {
  memfs.register_fs();
  memfs.add("/fromfile.mod", plugin_file("fromfile"));
  lumo_dl_t mod = lumo_dl_load_file("(mem0)/fromfile.mod");
  ASSERT_NE(mod, nullptr) << lumo_errmsg;
  EXPECT_STREQ(mod->name, "fromfile");
  EXPECT_EQ(mod->ref_count, 0);
  // The file is already closed when the load returns, while the module stays usable until it is
  // unloaded.
  EXPECT_EQ(memfs.closes, 1);
  EXPECT_EQ(lumo_dl_unload(mod), 1);

  MemFsFile &short_file = memfs.add("/short.mod", plugin_file("short"));
  short_file.size_given = true;
  // The file claims one byte more than it holds, so the read comes up short.
  short_file.size = short_file.content.size() + 1;
  EXPECT_EQ(lumo_dl_load_file("(mem0)/short.mod"), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_FILE_READ_ERROR);
  EXPECT_STREQ(lumo_errmsg, "premature end of file (mem0)/short.mod");

  memfs.add("/broken.mod", plugin_file("broken")).read_error = LUMO_ERR_READ_ERROR;
  EXPECT_EQ(lumo_dl_load_file("(mem0)/broken.mod"), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_READ_ERROR);

  EXPECT_EQ(lumo_dl_load_file("(mem0)/none.mod"), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_FILE_NOT_FOUND);
  // The counts cover the good load and the failed ones together.
  EXPECT_EQ(memfs.closes, memfs.opens);
}

} // namespace
