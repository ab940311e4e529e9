// The ramdisk builder: parts joined at 4-byte boundaries, newc archives
// around "newc:" members, and a measuring pass that agrees with the writing
// pass byte for byte.  Archives are read back with cpio.
#include <gtest/gtest.h>

#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/initrd.h>

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/file_scope.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"
#include "support/run_command.h"

namespace {

// Runs body on a stack of the 128 KiB that firmware promises its
// applications, so that work that grows the stack with its input shows.
void on_firmware_stack(const std::function<void()> &body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  auto run = [](void *arg) -> void * {
    (*static_cast<const std::function<void()> *>(arg))();
    return nullptr;
  };
  ASSERT_EQ(
      pthread_create(&thread, &attr, run, const_cast<std::function<void()> *>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

class Initrd : public ::testing::Test {
protected:
  Initrd() {
    disks.add("md0", std::vector<uint8_t>(8 * 512));
    memfs.register_fs();
    lumo_env_set("root", "md0");
  }

  // Measures, writes into a buffer one byte larger than measured (the
  // extra byte must stay untouched) and closes.
  lumo_err_t build(std::vector<std::string> args, std::string *image) {
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    lumo_initrd_context ctx = {};
    lumo_err_t err = lumo_initrd_init(int(argv.size()), argv.data(), &ctx);
    if (err != LUMO_ERR_NONE)
      return err;
    uint32_t size = lumo_get_initrd_size(&ctx);
    std::string buf(size + 1, '\x5a');
    err = lumo_initrd_load(&ctx, argv.data(), buf.data());
    lumo_initrd_close(&ctx);
    lumo_initrd_close(&ctx);
    EXPECT_EQ(buf.back(), '\x5a') << "written past the measured size";
    buf.pop_back();
    *image = buf;
    return err;
  }

  // `cpio -itv` over the bytes from offset on: name, mode and size of
  // every member.
  static std::vector<std::string> cpio_list(const std::string &image, size_t offset = 0) {
    // Test processes run side by side: each archive gets a file of its own.
    std::string path = ::testing::TempDir() + "initrd-XXXXXX";
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(write(fd, image.data() + offset, image.size() - offset),
              ssize_t(image.size() - offset));
    close(fd);
    CommandResult r =
        run_command("cpio -itv --quiet < " + path + " | awk '{print $1, $5, $NF}'");
    unlink(path.c_str());
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < r.output.size()) {
      size_t nl = r.output.find('\n', at);
      if (nl == std::string::npos)
        nl = r.output.size();
      lines.push_back(r.output.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  }

  EnvScope env;
  FileScope files;
  MemDiskDriver disks;
  MemFs memfs{"memfs"};
};

TEST_F(Initrd, PlainFilesArePaddedToFourBytes) {
  memfs.add("/a", "AAAAA");
  memfs.add("/b", "BBBBBBBB");
  std::string image;
  ASSERT_EQ(build({"/a", "/b"}, &image), LUMO_ERR_NONE);
  EXPECT_EQ(image, std::string("AAAAA\0\0\0BBBBBBBB", 16));
  EXPECT_EQ(memfs.opens, 2);
  EXPECT_EQ(memfs.closes, 2);
  // Each part is read in one request straight into place.
  EXPECT_EQ(memfs.reads, (std::vector<MemFs::Read>{{0, 5}, {0, 8}}));
}

TEST_F(Initrd, NewcMemberGetsItsDirectoriesAndATrailer) {
  memfs.add("/x.cfg", "hello");
  std::string image;
  ASSERT_EQ(build({"newc:etc/conf/x.cfg:/x.cfg"}, &image), LUMO_ERR_NONE);
  EXPECT_EQ(cpio_list(image),
            (std::vector<std::string>{"drwxrwxrwx 0 etc", "drwxrwxrwx 0 etc/conf",
                                      "-rwxrwxrwx 5 etc/conf/x.cfg"}));
  // The first header, field by field.
  EXPECT_EQ(image.substr(0, 110), "070701"
                                  "00000000"
                                  "000041ff"
                                  "00000000"
                                  "00000000"
                                  "00000001"
                                  "00000000"
                                  "00000000"
                                  "00000000"
                                  "00000000"
                                  "00000000"
                                  "00000000"
                                  "00000004"
                                  "00000000");
  EXPECT_EQ(image.substr(110, 4), std::string("etc\0", 4));
  EXPECT_EQ(image.size() % 4, 0u);
  EXPECT_NE(image.find("TRAILER!!!"), std::string::npos);
}

TEST_F(Initrd, ConsecutiveMembersShareOneArchive) {
  memfs.add("/1", "one");
  memfs.add("/2", "two!");
  std::string image;
  ASSERT_EQ(build({"newc:/d/one:/1", "newc:d/two:/2"}, &image), LUMO_ERR_NONE);
  EXPECT_EQ(cpio_list(image),
            (std::vector<std::string>{"drwxrwxrwx 0 d", "-rwxrwxrwx 3 d/one",
                                      "-rwxrwxrwx 4 d/two"}));
  size_t first = image.find("TRAILER!!!");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(image.find("TRAILER!!!", first + 1), std::string::npos);
}

TEST_F(Initrd, PlainFileBetweenMembersClosesTheArchive) {
  memfs.add("/m", "member");
  memfs.add("/p", "PLAIN");
  std::string image;
  ASSERT_EQ(build({"newc:d/a:/m", "/p", "newc:d/b:/m"}, &image), LUMO_ERR_NONE);
  size_t plain = image.find("PLAIN");
  ASSERT_NE(plain, std::string::npos);
  EXPECT_EQ(plain % 4, 0u);
  // The trailer entry: a header and "TRAILER!!!" padded to 124 bytes.
  ASSERT_GE(plain, 124u);
  EXPECT_EQ(image.compare(plain - 124, 6, "070701"), 0);
  EXPECT_EQ(image.compare(plain - 14, 14, std::string("TRAILER!!!\0\0\0\0", 14)), 0);
  EXPECT_EQ(cpio_list(image),
            (std::vector<std::string>{"drwxrwxrwx 0 d", "-rwxrwxrwx 6 d/a"}));
  // The second archive starts after the plain part, at a 4-byte boundary,
  // and writes its directory again.
  size_t second = plain + 8;
  EXPECT_EQ(image.compare(second, 6, "070701"), 0);
  EXPECT_EQ(cpio_list(image, second),
            (std::vector<std::string>{"drwxrwxrwx 0 d", "-rwxrwxrwx 6 d/b"}));
}

TEST_F(Initrd, MemberNamesAreTakenAsWritten) {
  memfs.add("/f", "f");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> listing;
  } cases[] = {
      {{"newc:/a:/f", "newc:a:/f"}, {"-rwxrwxrwx 1 a", "-rwxrwxrwx 1 a"}},
      {{"newc:x//y/z:/f"},
       {"drwxrwxrwx 0 x", "drwxrwxrwx 0 x//y", "-rwxrwxrwx 1 x//y/z"}},
      {{"newc:///top:/f"}, {"-rwxrwxrwx 1 top"}},
      // The file name may carry its own colons and a device.
      {{"newc:n:(md0)/f"}, {"-rwxrwxrwx 1 n"}},
  };
  for (const auto &c : cases) {
    std::string image;
    ASSERT_EQ(build(c.args, &image), LUMO_ERR_NONE) << c.args[0];
    EXPECT_EQ(cpio_list(image), c.listing) << c.args[0];
  }
}

TEST_F(Initrd, TrailingSlashMakesEveryComponentADirectory) {
  memfs.add("/f", "");
  std::string image;
  ASSERT_EQ(build({"newc:a/b/:/f"}, &image), LUMO_ERR_NONE);
  // Two directory entries, then the member under its name as written.
  EXPECT_EQ(image.compare(110, 2, "a\0", 2), 0);
  EXPECT_NE(image.find(std::string("a/b\0", 4)), std::string::npos);
  EXPECT_NE(image.find(std::string("a/b/\0", 5)), std::string::npos);
}

TEST_F(Initrd, MeasuredSizeIsWhatIsWrittenForAnyMix) {
  memfs.add("/0", "");
  memfs.add("/1", "x");
  memfs.add("/3", "xyz");
  memfs.add("/7", "1234567");
  const std::vector<std::vector<std::string>> mixes = {
      {"/1"},
      {"/3", "/1", "/7"},
      {"newc:a:/1"},
      {"/7", "newc:a/b/c:/3", "newc:a/b/d:/0", "/1", "newc:a/e:/7", "newc:f:/3"},
      {"newc::/1"},
      {"/0", "/0", "newc:q/:/0"},
  };
  for (const auto &mix : mixes) {
    std::string image;
    // build() fails the test when the writing pass passes the measured end.
    ASSERT_EQ(build(mix, &image), LUMO_ERR_NONE) << mix[0];
    // An archive still open at the end closes with the image's last bytes.
    if (mix.back().rfind("newc:", 0) == 0) {
      EXPECT_EQ(
          image.compare(image.size() - 14, 14, std::string("TRAILER!!!\0\0\0\0", 14)), 0)
          << mix.back();
    }
  }
}

TEST_F(Initrd, FileThatShrinksFailsNamingTheArgument) {
  memfs.add("/t", "1234");
  const struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"/s", "/t"}, "premature end of file /s"},
      {{"/t", "newc:m:/s"}, "premature end of file newc:m:/s"},
  };
  for (const auto &c : cases) {
    memfs.add("/s", "12345678");
    memfs.opens = memfs.closes = 0;
    std::vector<std::string> args = c.args;
    std::vector<char *> argv = {args[0].data(), args[1].data()};
    lumo_initrd_context ctx = {};
    ASSERT_EQ(lumo_initrd_init(2, argv.data(), &ctx), LUMO_ERR_NONE);
    std::string buf(lumo_get_initrd_size(&ctx), 0);
    memfs.files["/s"].content = "1234";
    EXPECT_EQ(lumo_initrd_load(&ctx, argv.data(), buf.data()), LUMO_ERR_FILE_READ_ERROR);
    EXPECT_STREQ(lumo_errmsg, c.message);
    EXPECT_EQ(memfs.closes, 2);
    lumo_initrd_close(&ctx);
    EXPECT_EQ(memfs.closes, 2);
    lumo_errno = LUMO_ERR_NONE;
  }
}

TEST_F(Initrd, FailuresCloseEveryOpenedPart) {
  memfs.add("/ok", "data");
  MemFsFile &huge = memfs.add("/huge", "");
  huge.size_given = true;
  huge.size = 0x100000000ULL;
  MemFsFile &big = memfs.add("/big", "");
  big.size_given = true;
  big.size = 0xFFFFFFFDU;
  const struct {
    std::vector<std::string> args;
    lumo_err_t error;
    const char *message;
  } cases[] = {
      {{"/ok", "newc:m:/ok", "/missing"},
       LUMO_ERR_FILE_NOT_FOUND,
       "file `/missing' not found"},
      {{"/ok", "/huge"}, LUMO_ERR_OUT_OF_RANGE, "overflow is detected"},
      {{"newc:m:/huge"}, LUMO_ERR_OUT_OF_RANGE, "overflow is detected"},
      {{"/ok", "/big"}, LUMO_ERR_OUT_OF_RANGE, "overflow is detected"},
      {{"newc:d/m:/big"}, LUMO_ERR_OUT_OF_RANGE, "overflow is detected"},
  };
  for (const auto &c : cases) {
    memfs.opens = memfs.closes = 0;
    std::vector<std::string> args = c.args;
    std::vector<char *> argv;
    for (std::string &a : args)
      argv.push_back(a.data());
    lumo_initrd_context ctx = {};
    EXPECT_EQ(lumo_initrd_init(int(argv.size()), argv.data(), &ctx), c.error)
        << c.args.back();
    EXPECT_STREQ(lumo_errmsg, c.message);
    EXPECT_EQ(memfs.closes, memfs.opens) << c.args.back();
    lumo_initrd_close(&ctx);
    EXPECT_EQ(memfs.closes, memfs.opens);
    lumo_errno = LUMO_ERR_NONE;
  }
}

// A member 20 000 directories deep: its directory entries are measured
// and the tree that tracked them is dropped, with no stack to spare for
// each level (the firmware's stack is small).
TEST_F(Initrd, MemberNamesOfAnyDepth) {
  memfs.add("/f", "x");
  const uint32_t depth = 20000;
  std::string name;
  for (uint32_t i = 0; i < depth; i++)
    name += "d/";
  name += "m";
  std::string arg = "newc:" + name + ":/f";
  char *argv[] = {arg.data()};
  auto align4 = [](uint64_t v) { return (v + 3) & ~uint64_t(3); };
  // Directory j is named by its first j components: 2j - 1 bytes.
  uint64_t expected = 0;
  for (uint64_t j = 1; j <= depth; j++)
    expected += align4(110 + 2 * j);
  expected += align4(110 + name.size() + 1) + 1;
  expected = align4(expected) + align4(110 + sizeof "TRAILER!!!");
  lumo_err_t err = LUMO_ERR_NONE;
  uint64_t size = 0;
  on_firmware_stack([&] {
    lumo_initrd_context ctx = {};
    err = lumo_initrd_init(1, argv, &ctx);
    size = lumo_get_initrd_size(&ctx);
    lumo_initrd_close(&ctx);
  });
  ASSERT_EQ(err, LUMO_ERR_NONE) << lumo_errmsg;
  EXPECT_EQ(size, expected);
  EXPECT_EQ(memfs.closes, 1);
}

} // namespace
