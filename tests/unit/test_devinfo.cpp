// Device and partition descriptions, alone and as the editor lists them
// for partition candidates.
#include <gtest/gtest.h>

#include <lumo/cmdline.h>
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/mm.h>
#include <lumo/normal.h>

#include <string>
#include <vector>

#include "support/env_scope.h"
#include "support/gpt_fat_disk.h"
#include "support/key_terminal.h"
#include "support/mem_disk.h"
#include "support/output_capture.h"
#include "support/screen_terminal.h"

// These module entry points are called straight from the fixture, with a null module handle, so
// the fat filesystem and the partition map code are active without a module being loaded.
LUMO_EXTERN_C void lumo_mod_init_fat(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fat(void);
LUMO_EXTERN_C void lumo_mod_init_guidslice(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_guidslice(void);

namespace {

const char hd0[] =
    "Device hd0: No known filesystem detected - Sector size 512B - Total size 8192KiB\n";
const char gpt1[] = "\tPartition hd0,gpt1: Filesystem type fat - Label `LUMOTEST', "
                    "UUID 1234-ABCD - Partition start at 1024KiB - Total size 4096KiB\n";
const char gpt2[] =
    "\tPartition hd0,gpt2: No known filesystem detected - Partition start "
    "at 5120.5KiB - Total size 1024.5KiB\n";

class DeviceInfo : public ::testing::Test {
protected:
  void SetUp() override {
    lumo_mod_init_guidslice(nullptr);
    lumo_mod_init_fat(nullptr);
    std::string image = lumo_gpt_fat_disk();
    ASSERT_NE(image, "");
    disks.add_file("hd0", image);
    // The 12 is the log2 of the sector size and gives the 4096B in the expected text, while
    // size_unknown makes the total print as unknown instead of 256KiB.
    MemDisk &unknown = disks.add("hd1", std::vector<uint8_t>(64 * 4096), 12);
    unknown.size_unknown = true;
  }
  void TearDown() override {
    lumo_mod_fini_fat();
    lumo_mod_fini_guidslice();
  }

  // What the description prints, and its result.
  std::string describe(const char *name, lumo_err_t *result = nullptr) {
    OutputCapture out;
    lumo_err_t r = lumo_normal_print_device_info(name);
    if (result)
      *result = r;
    // The error is cleared only after the result has been copied to r, so a failed description
    // can't colour the next one in the same test.
    lumo_errno = LUMO_ERR_NONE;
    return out.text();
  }

  EnvScope env;
  MemDiskDriver disks;
};

TEST_F(DeviceInfo, DisksAndPartitions) {
  // The start value is no success code, so the check below also proves that describe stored a
  // result.
  lumo_err_t r = -1;
  EXPECT_EQ(describe("hd0", &r), hd0);
  EXPECT_EQ(r, LUMO_ERR_NONE);
  EXPECT_EQ(describe("hd0,gpt1"), gpt1);
  EXPECT_EQ(describe("hd0,gpt2"), gpt2);
  EXPECT_EQ(describe("hd1"), "Device hd1: No known filesystem detected - Sector size "
                             "4096B - Total size unknown\n");
}

TEST_F(DeviceInfo, UnopenableDeviceReportsItsError) {
  lumo_err_t r = LUMO_ERR_NONE;
  EXPECT_EQ(describe("hd0,gpt9", &r),
            "\tPartition hd0,gpt9: Filesystem cannot be accessed\n");
  EXPECT_NE(r, LUMO_ERR_NONE);
  EXPECT_EQ(describe("hd7", &r), "Device hd7: Filesystem cannot be accessed\n");
  EXPECT_NE(r, LUMO_ERR_NONE);
}

lumo_err_t nop(lumo_command_t, int, char **) { return LUMO_ERR_NONE; }

TEST_F(DeviceInfo, EditorListsPartitionCandidatesWithDescriptions) {
  lumo_register_command("ls", nop, nullptr, "");
  ScreenTerminal screen;
  lumo_term_output_t saved = lumo_term_outputs;
  // The global list points at a local object from here on, so it has to be restored before any
  // assertion can leave the test.
  lumo_term_outputs = screen.term();
  KeyTerminal keys;
  // The tab asks for completion and the carriage return ends the line, without which the editor
  // would go on waiting for keys.
  keys.type("ls (hd0\t\r");
  std::string shown;
  char *line;
  {
    OutputCapture out;
    line = lumo_cmdline_get("lumo>");
    shown = out.text();
  }
  lumo_term_outputs = saved;
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "ls (hd0"); // nothing is inserted
  lumo_free(line);
  // The disk's own line comes first, then its partitions in order, and the prompt is drawn again
  // after the list.
  EXPECT_EQ(shown, std::string("lumo> \nPossible partitions are:\n") + hd0 + gpt1 + gpt2 +
                       "\nlumo> \n");
}

} // namespace
