// The loaders' progress line: a file layer read through a driver that
// reports its pieces to the read hook while a fake clock runs.
#include <gtest/gtest.h>

#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/loader.h>
#include <lumo/normal.h>
#include <lumo/term.h>
#include <lumo/time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

LUMO_EXTERN_C void lumo_mod_init_fat(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fat(void);

#include "support/env_scope.h"
#include "support/fat_fixtures.h"
#include "support/file_scope.h"
#include "support/image_disk.h"
#include "support/output_capture.h"
#include "support/screen_terminal.h"

namespace {

constexpr unsigned mib = 1U << 20;
constexpr unsigned piece = mib / 2;

uint64_t now_ms;
uint64_t ms_per_piece;

uint64_t fake_clock() { return now_ms; }

// Hands out zeros, one piece at a time, each taking ms_per_piece.
lumo_ssize_t slow_read(lumo_file_t file, char *buf, lumo_size_t len) {
  for (lumo_size_t done = 0; done < len; done += piece) {
    lumo_size_t n = len - done < piece ? len - done : piece;
    std::fill(buf + done, buf + done + n, 0);
    now_ms += ms_per_piece;
    if (file->read_hook)
      file->read_hook(0, 0, unsigned(n), file->read_hook_data);
  }
  return lumo_ssize_t(len);
}

lumo_fs slow_fs = {.name = "slow", .read = slow_read};

class LoadProgress : public ::testing::Test {
protected:
  void SetUp() override {
    now_ms = 5000;
    lumo_install_get_time_ms(fake_clock);
    file.fs = &slow_fs;
    file.name = name.data();
    file.size = 8 * mib;
  }
  void TearDown() override { lumo_install_get_time_ms(nullptr); }

  // Reads the whole file in one request while it is watched.
  std::string load(uint64_t step, int quiet = 0) {
    ms_per_piece = step;
    OutputCapture out;
    std::vector<char> buf(file.size);
    file.offset = 0;
    {
      lumo::load_progress progress(&file, quiet);
      EXPECT_EQ(lumo_file_read(&file, buf.data(), buf.size()), lumo_ssize_t(buf.size()));
    }
    return OutputCapture::text();
  }

  EnvScope env;
  FileScope files;
  std::string name = "(hd0,gpt1)/vmlinuz";
  lumo_file file = {};
};

TEST_F(LoadProgress, AReadWithinASecondShowsNothing) {
  // 16 pieces of 60 ms: 960 ms in all.
  EXPECT_EQ(load(60), "");
  EXPECT_EQ(lumo_file_progress_hook, nullptr);
}

TEST_F(LoadProgress, ALongReadRewritesOneLineInPlace) {
  // 16 pieces of 200 ms: 3.2 s for 8 MiB, 2.5 MiB/s.
  std::string out = load(200);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), '\r');
  // One line: carriage returns between the updates, one newline at the end.
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  size_t updates = 0;
  for (char c : out)
    updates += c == '\r';
  // An update per piece from 1.0 s (the fifth piece) on, none closer
  // than 250 ms apart: 1.0, 1.4, 1.8, ... 3.0, and the final one.
  EXPECT_EQ(updates, 7u);
  EXPECT_NE(out.find("\r(hd0,gpt1)/vmlinuz: 2.5 of 8.0 MiB, 2.5 MiB/s"),
            std::string::npos)
      << out;
  std::string last = out.substr(out.rfind('\r'));
  EXPECT_EQ(last, "\r(hd0,gpt1)/vmlinuz: 8.0 of 8.0 MiB, 2.5 MiB/s\n");
  EXPECT_EQ(lumo_file_progress_hook, nullptr);
}

TEST_F(LoadProgress, QuietOrTheVariableTurnsItOff) {
  EXPECT_EQ(load(200, 1), "");
  lumo_env_set("load_progress", "0");
  EXPECT_EQ(load(200), "");
  lumo_env_set("load_progress", "1");
  EXPECT_NE(load(200), "");
}

TEST_F(LoadProgress, ALongNameKeepsItsEndAndTheLineFitsEightyColumns) {
  name = "(hd0,gpt1)/boot/a-very-long-directory-name/vmlinuz-6.1.0-28-amd64-unsigned";
  file.name = name.data();
  file.size = 2000ULL * mib;
  ms_per_piece = 1;
  OutputCapture out;
  std::vector<char> buf(8 * mib);
  {
    lumo::load_progress progress(&file, 0);
    now_ms += 2000;
    ASSERT_EQ(lumo_file_read(&file, buf.data(), buf.size()), lumo_ssize_t(buf.size()));
  }
  std::string line = OutputCapture::text();
  line = line.substr(line.rfind('\r'));
  EXPECT_LE(line.size(), 80u) << line;
  EXPECT_EQ(line.rfind("\r...", 0), 0u) << line;
  EXPECT_NE(line.find("vmlinuz-6.1.0-28-amd64-unsigned: 8.0 of 2000.0 MiB"),
            std::string::npos)
      << line;
}

TEST_F(LoadProgress, NormalModeShowsTheOneLineOnEveryActiveTerminal) {
  ScreenTerminal wide(100, 30, "wide"), narrow(80, 24, "narrow");
  wide.term()->next = narrow.term();
  lumo_term_output *saved_outputs = lumo_term_outputs;
  void (*saved_xputs)(const char *) = lumo_xputs;
  lumo_term_outputs = wide.term();
  lumo_xputs = lumo_xputs_normal;
  std::vector<char> buf(file.size);
  ms_per_piece = 200;
  {
    lumo::load_progress progress(&file, 0);
    lumo_file_read(&file, buf.data(), buf.size());
  }
  lumo_xputs = saved_xputs;
  lumo_term_outputs = saved_outputs;
  for (ScreenTerminal *screen : {&wide, &narrow}) {
    EXPECT_EQ(screen->screen(), "(hd0,gpt1)/vmlinuz: 8.0 of 8.0 MiB, 2.5 MiB/s");
    EXPECT_EQ(screen->y, 1u);
    EXPECT_EQ(screen->x, 0u);
  }
}

uint64_t stepping_clock() { return now_ms += 1100; }

// The FAT driver reports the disk pieces of the file to the hook as it
// reads them; every reading of the clock takes 1.1 s here, so that each
// piece shows.
TEST(LoadProgressOnFat, TheDriversPiecesDriveTheLine) {
  ASSERT_FALSE(lumo_fat_fixture("").empty()) << "making the FAT images failed";
  ImageDiskDriver disks;
  disks.add("fat32", lumo_fat_fixture("fat32.img"));
  FileScope files;
  lumo_mod_init_fat(nullptr);
  lumo_file_t file = lumo_file_open("(fat32)/big.bin", LUMO_FILE_TYPE_TEST);
  ASSERT_NE(file, nullptr) << lumo_errmsg;
  ASSERT_GE(file->size, 8 * mib);
  char total[32];
  uint64_t tenths = file->size * 10 / mib;
  std::snprintf(total, sizeof total, "%llu.%llu MiB", (unsigned long long)(tenths / 10),
                (unsigned long long)(tenths % 10));
  std::vector<char> buf(8 * mib);
  lumo_install_get_time_ms(stepping_clock);
  OutputCapture out;
  {
    lumo::load_progress progress(file, 0);
    EXPECT_EQ(lumo_file_read(file, buf.data(), buf.size()), lumo_ssize_t(buf.size()));
  }
  lumo_install_get_time_ms(nullptr);
  lumo_file_close(file);
  lumo_mod_fini_fat();

  std::string text = OutputCapture::text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '\r');
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  EXPECT_GE(std::count(text.begin(), text.end(), '\r'), 2) << text;
  std::string last = text.substr(text.rfind('\r'));
  EXPECT_EQ(last.rfind("\r(fat32)/big.bin: 8.0 of " + std::string(total) + ", ", 0), 0u)
      << last;
}

} // namespace
