// load_env, list_env and save_env over a FAT partition of a GPT disk, and
// save_env's checks of where a file lies, over a file system whose layout
// each test chooses.
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/envblk.h>
#include <lumo/err.h>
#include <lumo/fs.h>
#include <lumo/misc.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/mem_disk.h"
#include "support/output_capture.h"
#include "support/run_command.h"

// Module entry points, declared by hand because the fixtures start and stop the modules directly.
LUMO_EXTERN_C void lumo_mod_init_varblock(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_varblock(void);
LUMO_EXTERN_C void lumo_mod_init_disk(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_disk(void);
LUMO_EXTERN_C void lumo_mod_init_fat(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fat(void);
LUMO_EXTERN_C void lumo_mod_init_guidslice(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_guidslice(void);

namespace {

const std::string sig = LUMO_ENVBLK_SIGNATURE;

// The text must not be longer than size: the subtraction is unsigned and would wrap to a huge
// count.
std::string padded(const std::string &text, size_t size) {
  return text + std::string(size - text.size(), '#');
}

// Base fixture that starts the disk layer and the environment block commands, and runs a command
// by name as a caller would. Its members are built before SetUp and destroyed after TearDown, so
// the variables and disks outlast the modules that use them.
class EnvCommands : public ::testing::Test {
protected:
  void SetUp() override {
    lumo_mod_init_disk(nullptr);
    lumo_mod_init_varblock(nullptr);
  }
  // Stops the modules in the reverse order of their start, then clears the error code so that an
  // expected failure does not reach the next test.
  void TearDown() override {
    lumo_mod_fini_varblock();
    lumo_mod_fini_disk();
    lumo_errno = LUMO_ERR_NONE;
  }

  // The first word names the command and must be present; the others become its arguments. The
  // name itself is not passed, so {"save_env", "a", "b"} gives a count of 2.
  lumo_err_t run(const std::vector<std::string> &words) {
    lumo_command_t cmd = lumo_command_find(words[0].c_str());
    EXPECT_NE(cmd, nullptr) << words[0];
    if (!cmd)
      return LUMO_ERR_UNKNOWN_COMMAND;
    // The command takes mutable strings, so it gets pointers into copies. The vector must not
    // change after the pointers are taken, or they would dangle.
    std::vector<std::string> copies(words.begin() + 1, words.end());
    std::vector<char *> argv;
    for (std::string &w : copies)
      argv.push_back(w.data());
    // The closing null pointer is not part of the count passed below.
    argv.push_back(nullptr);
    return cmd->func(cmd, int(copies.size()), argv.data());
  }

  // Makes an unset variable differ from an empty one, and avoids building a string from a null
  // pointer.
  static std::string env(const char *name) {
    const char *v = lumo_env_get(name);
    return v ? v : "<unset>";
  }

  EnvScope scope;
  MemDiskDriver disks;
};

// A GPT disk whose first partition (from sector 2048) holds FAT with
// /boot/lumoenv and /boot/bad of 1024 bytes each.
std::string make_disk(const std::string &block) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/lumo-envblk-XXXXXX";
  if (!mkdtemp(dir))
    return "";
  std::string d = dir;
  // Each stream is a temporary that is closed at the end of its statement, so the file is complete
  // before the shell commands read it.
  std::ofstream(d + "/lumoenv", std::ios::binary) << block;
  std::ofstream(d + "/bad", std::ios::binary) << padded("not a block\n", 1024);
  // Sectors 2048 to 10239 are 8192 sectors of 512 bytes, or 4 MiB, which is exactly the 4096 KiB
  // that mkfs.fat creates. dd puts the file system at the partition's start, and notrunc keeps the
  // rest of the disk image, including the backup partition table at its end.
  CommandResult r = run_command(
      "cd " + d +
      " && truncate -s 8M disk.img && "
      "sgdisk -n 1:2048:10239 disk.img >/dev/null && "
      "mkfs.fat -C part.img 4096 >/dev/null && mmd -i part.img ::/boot && "
      "mcopy -i part.img lumoenv ::/boot/lumoenv && mcopy -i part.img bad ::/boot/bad && "
      "dd if=part.img of=disk.img bs=512 seek=2048 conv=notrunc status=none");
  if (r.status != 0) {
    ADD_FAILURE() << r.output;
    run_command("rm -rf " + d);
    return "";
  }
  // On success the temporary directory stays, and the caller has to remove it.
  return d + "/disk.img";
}

// Adds a real partition table and FAT file system to the base fixture, so that a save passes
// through every layer down to the disk's bytes.
class EnvCommandsOnFat : public EnvCommands {
protected:
  void SetUp() override {
    EnvCommands::SetUp();
    lumo_mod_init_guidslice(nullptr);
    lumo_mod_init_fat(nullptr);
    std::string image = make_disk(padded(sig + "kept=old\n", 1024));
    // A fatal failure in SetUp skips the test body, so no test runs with disk still null.
    ASSERT_FALSE(image.empty());
    // The disk holds a copy: the temporary directory can go.
    disk = &disks.add_file("m0", image);
    run_command("rm -rf " + image.substr(0, image.rfind('/')));
    // Commands run without a file option find the block through this variable, at /boot/lumoenv on
    // the first partition.
    lumo_env_set("prefix", "(m0,gpt1)/boot");
  }
  void TearDown() override {
    lumo_mod_fini_fat();
    lumo_mod_fini_guidslice();
    EnvCommands::TearDown();
  }

  // The block as it is on the disk now, read afresh through the file layer.
  std::string block_on_disk() {
    lumo_file_t f = lumo_file_open("(m0,gpt1)/boot/lumoenv", LUMO_FILE_TYPE_ENVBLK_LOAD);
    EXPECT_NE(f, nullptr);
    if (!f)
      return "";
    std::string out(size_t(f->size), 0);
    EXPECT_EQ(lumo_file_read(f, out.data(), lumo_size_t(out.size())),
              lumo_ssize_t(out.size()));
    lumo_file_close(f);
    return out;
  }

  MemDisk *disk = nullptr;
};

TEST_F(EnvCommandsOnFat, SaveThenLoadKeepsValuesInPlace) {
  lumo_env_set("a", "x y");
  lumo_env_set("b", "line\nfeed\\");
  ASSERT_EQ(run({"save_env", "a", "b"}), LUMO_ERR_NONE) << lumo_errmsg;
  EXPECT_FALSE(disk->writes.empty());
  // New lines follow the existing one in the order of the arguments. In the value of b, a
  // backslash is put before the line feed and before the backslash, and the padding shrinks so
  // that the block stays at 1024 bytes.
  EXPECT_EQ(block_on_disk(), padded(sig + "kept=old\na=x y\nb=line\\\nfeed\\\\\n", 1024));

  lumo_env_unset("a");
  lumo_env_unset("b");
  lumo_env_set("kept", "here");
  // With a name given, only that variable is loaded: b stays unset and kept retains the value set
  // in memory.
  ASSERT_EQ(run({"load_env", "a"}), LUMO_ERR_NONE);
  EXPECT_EQ(env("a"), "x y");
  EXPECT_EQ(env("b"), "<unset>");
  EXPECT_EQ(env("kept"), "here");

  // Without names every line is loaded, and the stored value of kept replaces the one in memory.
  ASSERT_EQ(run({"load_env"}), LUMO_ERR_NONE);
  EXPECT_EQ(env("b"), "line\nfeed\\");
  EXPECT_EQ(env("kept"), "old");

  {
    OutputCapture out;
    ASSERT_EQ(run({"list_env", "-f", "(m0,gpt1)/boot/lumoenv"}), LUMO_ERR_NONE);
    // The listing shows values with the escaping removed, so the line feed inside b splits its
    // output over two lines.
    EXPECT_EQ(OutputCapture::text(), "kept=old\na=x y\nb=line\nfeed\\\n");
  }

  // Saving an unset variable removes its line.
  lumo_env_unset("a");
  ASSERT_EQ(run({"save_env", "a"}), LUMO_ERR_NONE);
  EXPECT_EQ(block_on_disk(), padded(sig + "kept=old\nb=line\\\nfeed\\\\\n", 1024));
}

TEST_F(EnvCommandsOnFat, FailuresWriteNothing) {
  const struct {
    std::vector<std::string> words;
    bool prefix;
    lumo_err_t code;
    const char *message;
  } cases[] = {
      {{"save_env"}, true, LUMO_ERR_BAD_ARGUMENT, "no variable is specified"},
      {{"save_env", "big"}, true, LUMO_ERR_BAD_ARGUMENT, "environment block too small"},
      {{"save_env", "-f", "(m0,gpt1)/boot/bad", "a"},
       true,
       LUMO_ERR_BAD_FILE_TYPE,
       "invalid environment block"},
      {{"load_env", "--file=(m0,gpt1)/boot/bad"},
       true,
       LUMO_ERR_BAD_FILE_TYPE,
       "invalid environment block"},
      {{"load_env"}, false, LUMO_ERR_FILE_NOT_FOUND, "variable `prefix' isn't set"},
      {{"save_env", "a"}, false, LUMO_ERR_FILE_NOT_FOUND, "variable `prefix' isn't set"},
  };
  lumo_env_set("a", "1");
  // 2000 bytes can never fit into a block of 1024.
  lumo_env_set("big", std::string(2000, 'v').c_str());
  for (const auto &c : cases) {
    if (!c.prefix)
      lumo_env_unset("prefix");
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(run(c.words), c.code) << c.words.back();
    EXPECT_STREQ(lumo_errmsg, c.message);
    // The list of writes is not reset between cases, so it must stay empty through the whole loop.
    EXPECT_TRUE(disk->writes.empty()) << c.words.back();
    // Restores what a case without prefix removed, since the next case may need it.
    lumo_env_set("prefix", "(m0,gpt1)/boot");
  }
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(block_on_disk(), padded(sig + "kept=old\n", 1024));
}

// A file system of one file, /env, whose bytes lie where a test says: each
// piece is read from the disk and reported to the read hook as lying at
// `reported` (normally where it is); bytes outside every piece read as
// zeros with no report, as a hole does.
struct Piece {
  // sector and reported are sector numbers; offset and length are in bytes, with offset counted
  // from the start of the sector.
  uint64_t sector;
  unsigned offset;
  unsigned length;
  uint64_t reported;
};

// The callbacks are plain functions without a pointer to the object, so the layout is kept in
// static members. These outlive a test: each one has to set pieces and size before it runs a
// command, while the fixture resets yields.
struct LayoutFs {
  static std::vector<Piece> pieces;
  static uint64_t size;
  static uint64_t yields; // the bytes reads give before they give none

  static lumo_err_t dir(lumo_device_t, const char *, lumo_fs_dir_hook_t, void *) {
    return LUMO_ERR_NONE;
  }
  static lumo_err_t open(lumo_file_t file, const char *path) {
    if (lumo_strcmp(path, "/env") != 0)
      return lumo_error(LUMO_ERR_FILE_NOT_FOUND, "file `%s' not found", path);
    // The size comes from the test and need not agree with the pieces or with yields, which is how
    // sparse and shortened files are made.
    file->size = size;
    return LUMO_ERR_NONE;
  }
  // Cuts the request to what yields allows, fills it with zeros, then copies in the pieces. These
  // lie back to back in the file, so the running sum of their lengths gives the position of each:
  // two pieces of 512 bytes start at 0 and 512.
  static lumo_ssize_t read(lumo_file_t file, char *buf, lumo_size_t len) {
    // Returning 0 means that no more data comes. It also keeps the subtraction below from
    // wrapping.
    if (file->offset >= yields)
      return 0;
    if (len > yields - file->offset)
      len = lumo_size_t(yields - file->offset);
    lumo_memset(buf, 0, len);
    uint64_t at = 0;
    for (const Piece &p : pieces) {
      // Only a piece that lies wholly inside the request is read. One that is partly covered stays
      // zero and goes unreported.
      if (file->offset <= at && at + p.length <= file->offset + len) {
        char *out = buf + (at - file->offset);
        if (lumo_disk_read(file->device->disk, p.sector, p.offset, p.length, out) !=
            LUMO_ERR_NONE)
          return -1;
        // The hook is told the reported sector and not the one just read, so a test can make the
        // file claim a false place.
        if (file->read_hook)
          file->read_hook(p.reported, p.offset, p.length, file->read_hook_data);
      }
      at += p.length;
    }
    return lumo_ssize_t(len);
  }

  lumo_fs fs = {
      .next = nullptr,
      .prev = nullptr,
      .name = "layout",
      .dir = dir,
      .open = open,
      .read = read,
      .close = nullptr,
      .label = nullptr,
      .uuid = nullptr,
      .mtime = nullptr,
  };
};
std::vector<Piece> LayoutFs::pieces;
uint64_t LayoutFs::size;
uint64_t LayoutFs::yields;

class EnvCommandsLayout : public EnvCommands {
protected:
  void SetUp() override {
    EnvCommands::SetUp();
    // Sets no early end, so a test that wants a file cut short must lower this itself.
    LayoutFs::yields = UINT64_MAX;
    lumo_fs_register(&layout.fs);
  }
  void TearDown() override {
    // The file system structure is a member of this fixture and must leave the list of file
    // systems before it is destroyed.
    lumo_fs_unregister(&layout.fs);
    EnvCommands::TearDown();
  }
  LayoutFs layout;
};

TEST_F(EnvCommandsLayout, SaveChecksWhereTheFileLies) {
  // The block is split over sectors 4 and 9 of the disk.
  std::string block = padded(sig + "a=1\n", 1024);
  // The first layout is true to the disk. The second claims sector 4 twice, the third reports only
  // 512 of the 1024 bytes, and the last claims sector 10, which holds zeros instead of the second
  // half of the block.
  const struct {
    std::vector<Piece> pieces;
    uint64_t size;
    lumo_err_t code;
    const char *message;
  } cases[] = {
      {{{4, 0, 512, 4}, {9, 0, 512, 9}}, 1024, LUMO_ERR_NONE, nullptr},
      {{{4, 0, 512, 4}, {9, 0, 512, 4}}, 1024, LUMO_ERR_BAD_FS, "malformed file"},
      {{{4, 0, 512, 4}}, 1024, LUMO_ERR_BAD_FILE_TYPE, "sparse file not allowed"},
      {{{4, 0, 512, 4}, {9, 0, 512, 10}},
       1024,
       LUMO_ERR_FILE_READ_ERROR,
       "invalid blocklist"},
  };
  int n = 0;
  for (const auto &c : cases) {
    std::vector<uint8_t> bytes(16 * 512, 0);
    std::copy(block.begin(), block.begin() + 512, bytes.begin() + 4 * 512);
    std::copy(block.begin() + 512, block.end(), bytes.begin() + 9 * 512);
    // Each case gets its own disk, m1 to m4, so neither bytes nor recorded writes carry over from
    // the case before.
    std::string name = "m" + std::to_string(++n);
    MemDisk &d = disks.add(name, bytes);
    LayoutFs::pieces = c.pieces;
    LayoutFs::size = c.size;
    lumo_env_set("a", "22");
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(run({"save_env", "-f", "(" + name + ")/env", "a"}), c.code) << lumo_errmsg;
    if (c.message) {
      EXPECT_STREQ(lumo_errmsg, c.message);
      EXPECT_TRUE(d.writes.empty());
      continue;
    }
    // Each piece is written back where it was read.
    std::string want = padded(sig + "a=22\n", 1024);
    // Sectors 4 and 9 are compared separately, because the two halves of the block are not
    // neighbours on the disk.
    EXPECT_EQ(std::string(d.bytes.begin() + 4 * 512, d.bytes.begin() + 5 * 512),
              want.substr(0, 512));
    EXPECT_EQ(std::string(d.bytes.begin() + 9 * 512, d.bytes.begin() + 10 * 512),
              want.substr(512));
  }
}

// A file that ends before its size is a failure of every command, and
// save_env writes nothing.
TEST_F(EnvCommandsLayout, FileCutShortFails) {
  std::string block = padded(sig + "a=1\n", 1024);
  std::vector<uint8_t> bytes(16 * 512, 0);
  std::copy(block.begin(), block.end(), bytes.begin() + 4 * 512);
  MemDisk &d = disks.add("m0", bytes);
  LayoutFs::pieces = {{4, 0, 512, 4}, {5, 0, 512, 5}};
  LayoutFs::size = 1024;
  // The file claims 1024 bytes but gives only 512; a read from there on returns 0.
  LayoutFs::yields = 512;
  lumo_env_set("a", "22");
  for (const char *command : {"load_env", "list_env", "save_env"}) {
    lumo_errno = LUMO_ERR_NONE;
    EXPECT_EQ(run({command, "-f", "(m0)/env", "a"}), LUMO_ERR_FILE_READ_ERROR) << command;
    EXPECT_STREQ(lumo_errmsg, "premature end of file (m0)/env") << command;
  }
  EXPECT_TRUE(d.writes.empty());
  // The block on the disk holds a=1, so the value 22 shows that the failed load_env changed no
  // variable.
  EXPECT_EQ(env("a"), "22");
}

// A size that does not fit the address space (or is not known) is refused
// before anything is allocated or read.
TEST_F(EnvCommandsLayout, SizesBeyondMemoryAreRefused) {
  disks.add("m0", std::vector<uint8_t>(16 * 512, 0));
  LayoutFs::pieces = {{0, 0, 512, 0}};
  // Cut to 32 bits, the first size would be 64 and look like an ordinary small file.
  for (uint64_t size : {(uint64_t(1) << 32) + 64, LUMO_FILE_SIZE_UNKNOWN}) {
    LayoutFs::size = size;
    for (const char *command : {"load_env", "save_env"}) {
      lumo_errno = LUMO_ERR_NONE;
      EXPECT_EQ(run({command, "-f", "(m0)/env", "a"}), LUMO_ERR_OUT_OF_MEMORY) << command;
      EXPECT_STREQ(lumo_errmsg, "out of memory");
    }
  }
}

} // namespace
