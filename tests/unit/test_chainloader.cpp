// The chainloader command on the fake firmware: a file read from a memory
// file system on a firmware disk, handed to the fake LoadImage under the
// disk's path and a path for the file, started by the boot function.
#include <gtest/gtest.h>

#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/efi/disk.h>
#include <lumo/efi/efi.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/loader.h>

#include <cstring>
#include <string>
#include <vector>

#include "loader/efi/chain_internal.h"
#include "platform/host/fake_images.h"
#include "support/command_call.h"
#include "support/env_scope.h"
#include "support/file_scope.h"
#include "support/firmware.h"
#include "support/mem_disk.h"
#include "support/mem_fs.h"
#include "support/output_capture.h"

// Runs the chainloader command against fake firmware and looks at what reached it: the device
// path, the file's bytes, the load options and the starts. The file is served by a memory file
// system on firmware disk hd0, loaded by the command, and started by a separate boot call. The
// fixture counts pages, module references and file opens, so that tests can show that a failed
// load or a finished start gives everything back. Success, load failures and exit statuses are
// tables of cases, while the path builder is also called directly with malformed input.
LUMO_EXTERN_C void lumo_mod_init_boot(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_boot(void);
LUMO_EXTERN_C void lumo_mod_init_chain(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_chain(void);

namespace {

// Copies the value in the host's byte order, little-endian on x86 as PE files want it, to any
// offset, aligned or not. The string must already be long enough, since nothing here extends it.
void put16(std::string &f, size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); }
void put32(std::string &f, size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); }

// A PE32 file of headers only, which the fake firmware maps; tag makes
// each one different.
std::string pe_file(char tag) {
  // 512 bytes, all zero but for the fields set below. The DOS header's field at 0x3c points to the
  // PE signature at 0x80; the file header follows at 0x84 and the optional header at 0x98, which
  // is 0x80 + 4 + 20.
  std::string f(0x200, '\0');
  put16(f, 0, 0x5a4d);
  put32(f, 0x3c, 0x80);
  put32(f, 0x80, 0x4550);
  // The machine type, i386; the field at 0x94 is the size of the optional header.
  put16(f, 0x84, 0x14c);
  put16(f, 0x94, 0xe0);
  const size_t opt = 0x98;
  put16(f, opt, 0x10b);
  // Image base, then section alignment at 32, image size at 56 and header size at 60. The image is
  // one page in memory, of which the file supplies 0x200 bytes.
  put32(f, opt + 28, 0x400000);
  put32(f, opt + 32, 0x1000);
  put32(f, opt + 56, 0x1000);
  put32(f, opt + 60, 0x200);
  // The last byte of the file, past the optional header that ends at 0x98 + 0xe0 = 0x178, so the
  // tag disturbs no field.
  f[0x1ff] = tag;
  return f;
}

// The three fields the tests vary. In the file an entry takes 20 bytes, and the other two words
// stay zero.
struct fat_entry {
  uint32_t cpu, offset, size;
};

// Builds a fat header, its entries and then the tail. The count is given apart from the entries so
// that a test can claim more than there are. The tail begins at 8 + 20 * n: at 28 with one entry,
// at 48 with two.
std::string fat_file(std::vector<fat_entry> entries, uint32_t count,
                     const std::string &tail) {
  std::string f(8 + 20 * entries.size(), '\0');
  put32(f, 0, 0x0EF1FAB9);
  put32(f, 4, count);
  for (size_t i = 0; i < entries.size(); i++) {
    put32(f, 8 + 20 * i, entries[i].cpu);
    // 16 is the 8-byte header plus 8: the offset is the third word of its entry and the size the
    // fourth.
    put32(f, 16 + 20 * i, entries[i].offset);
    put32(f, 20 + 20 * i, entries[i].size);
  }
  return f + tail;
}

// Serves both as the path the fake disk is given and as the start of the paths the tests expect.
std::vector<uint8_t> disk_path() {
  return lumo_host_device_path({lumo_host_pci_root_node(), lumo_host_pci_node(3, 0)});
}

// A file-path node of text (UTF-16 units), as the firmware reads it.
std::vector<uint8_t> text_node(const std::u16string &text) {
  std::vector<uint8_t> body;
  // The terminator is part of the node, and each unit is stored low byte first.
  for (char16_t c : text + u'\0') {
    body.push_back(uint8_t(c));
    body.push_back(uint8_t(c >> 8));
  }
  return lumo_host_node_of(4, 4, body);
}

// The expected path has the directory and the file name in two nodes of their own. For a file at
// the top the directory node holds an empty string rather than being left out.
std::vector<uint8_t> file_path(const std::u16string &dir, const std::u16string &name) {
  return lumo_host_device_path(
      {lumo_host_path_nodes(disk_path()), text_node(dir), text_node(name)});
}

// Sets up one firmware disk, hd0, with the chainloader and boot commands registered, and notes how
// much is allocated before the test begins.
class Chainloader : public FirmwareTest {
protected:
  void SetUp() override {
    lumo_host_block_device disk;
    disk.device_path = disk_path();
    disk.memory.assign(64 << 10, 0);
    disk.partition_handles = false;
    config.block_devices = {disk};
    FirmwareTest::SetUp();
    lumo_host_install_image_services(images);
    lumo_efidisk_init();
    memfs.register_fs();
    // A path without a device is looked up here, so "/EFI/x.efi" means the file on hd0.
    lumo_env_set("root", "hd0");
    lumo_mod_init_boot(nullptr);
    lumo_mod_init_chain(&self);
    // Taken last, so that pages allocated by the set-up itself are not counted against the test.
    pages_before = lumo_host_allocated_pages();
  }
  void TearDown() override {
    // Some tests end with an image still loaded. It is dropped first, while the chainloader module
    // is still in place.
    lumo_loader_unset();
    lumo_mod_fini_chain();
    lumo_mod_fini_boot();
    lumo_efidisk_fini();
  }

  // Sets what started images do; keeps the images loaded so far.
  void on_start(std::function<lumo_host_image_exit(const efi_loaded_image &)> start) {
    images.start = std::move(start);
    lumo_host_install_image_services(images);
  }

  lumo_err_t run(std::vector<std::string> words) {
    return lumo_test_run_words(std::move(words));
  }

  // Nothing of a failed or finished load is left behind.
  void expect_nothing_held() {
    EXPECT_EQ(lumo_loader_is_loaded(), 0);
    // A loaded image holds one reference on the module, so zero shows that it was released.
    EXPECT_EQ(self.ref_count, 0);
    EXPECT_EQ(lumo_host_allocated_pages(), pages_before);
    // An unloaded image stays in the list with its flag set, so the flag is checked rather than
    // the length of the list.
    for (const lumo_host_image &image : lumo_host_images())
      EXPECT_TRUE(image.unloaded);
    EXPECT_EQ(memfs.closes, memfs.opens);
  }

  lumo_host_image_config images;
  EnvScope env;
  FileScope files;
  MemFs memfs{"memfs"};
  // The module handle given to the chainloader, kept here so that tests can read its reference
  // count.
  lumo_dl self = {};
  uint64_t pages_before = 0;
};

TEST_F(Chainloader, CommandIsRegisteredAndRemoved) {
  lumo_command_t cmd = lumo_command_find("chainloader");
  ASSERT_NE(cmd, nullptr);
  EXPECT_STREQ(cmd->summary, "FILE [ARG ...]");
  EXPECT_STREQ(cmd->description, "Load another boot loader.");
  EXPECT_EQ(cmd->prio, LUMO_COMMAND_ACTIVE);
  lumo_mod_fini_chain();
  EXPECT_EQ(lumo_command_find("chainloader"), nullptr);
  // Registered again so that the removal in TearDown has something to remove.
  lumo_mod_init_chain(&self);
}

// A file to load and what the image should receive: the two path nodes and the options in 16-bit
// units, terminator included. Without arguments there are no options at all, not even a
// terminator.
struct load_case {
  const char *file;
  std::vector<std::string> args;
  std::u16string dir, name;
  std::vector<uint16_t> options;
};

class ChainloaderLoads : public Chainloader,
                         public ::testing::WithParamInterface<load_case> {};

// Checks the state twice: after the command, when the image is loaded but not started, and after
// the boot call, when all of it is released.
TEST_P(ChainloaderLoads, PathOptionsAndDeviceReachTheImage) {
  const load_case &c = GetParam();
  const std::string image = pe_file('L');
  std::string path = c.file;
  // Strips the device. For "(hd0)/boot.efi" the bracket is at 4 and the path starts at 5; without
  // a bracket find returns npos, and npos + 1 wraps to 0, which keeps the whole path.
  memfs.add(path.substr(path.find(')') + 1), image);
  std::vector<std::string> words = {"chainloader", c.file};
  words.insert(words.end(), c.args.begin(), c.args.end());

  OutputCapture out;
  ASSERT_EQ(run(words), LUMO_ERR_NONE) << lumo_errmsg;
  EXPECT_EQ(lumo_loader_is_loaded(), 1);
  EXPECT_EQ(self.ref_count, 1);
  EXPECT_NE(out.text().find("file path: "), std::string::npos) << out.text();
  ASSERT_EQ(lumo_host_images().size(), 1u);
  const lumo_host_image &loaded = lumo_host_images()[0];
  EXPECT_EQ(loaded.parent, lumo_efi_image_handle);
  EXPECT_EQ(loaded.file_path, file_path(c.dir, c.name));
  EXPECT_EQ(loaded.source, std::vector<uint8_t>(image.begin(), image.end()));
  // The file is closed as soon as it is loaded; the image does not need it to start.
  EXPECT_EQ(memfs.closes, memfs.opens);

  // The image starts with its device and options, returns successfully,
  // and everything it held is given back.
  ASSERT_EQ(lumo_loader_boot(), LUMO_ERR_NONE) << lumo_errmsg;
  EXPECT_EQ(loaded.starts, 1u);
  EXPECT_EQ(loaded.device_at_start, lumo_host_block_handle(0));
  EXPECT_EQ(loaded.load_options_at_start, c.options);
  expect_nothing_held();
}

// The first case has no device and relies on root; the second names hd0 and has no directory.
// Arguments are joined by one blank, so "a" and "bc" become five units with the terminator. In the
// third the four-byte character turns into a surrogate pair in the name, whereas the argument byte
// 0xc3 becomes 0xffc3.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChainloaderLoads,
    ::testing::Values(
        load_case{"/EFI/other/loader.efi", {}, u"\\EFI\\other", u"loader.efi", {}},
        load_case{
            "(hd0)/boot.efi", {"a", "bc"}, u"", u"boot.efi", {'a', ' ', 'b', 'c', 0}},
        // Names are UTF-8 made UTF-16; options take each byte by sign
        // extension.
        load_case{"/d\xc3\xa9j\xc3\xa0/\xf0\x9f\x98\x80.efi",
                  {"\xc3\xa9", "x"},
                  u"\\d\u00e9j\u00e0",
                  u"\U0001F600.efi",
                  {0xffc3, 0xffa9, ' ', 'x', 0}}));

// content is what the file holds; size is the length it claims when size_given is set. load_status
// is handed to the fake LoadImage, and label names the test, so it may hold letters, digits and
// underscores only.
struct failure_case {
  const char *label;
  std::string content;
  bool size_given;
  uint64_t size;
  efi_status_t load_status;
  lumo_err_t code;
  const char *message;
};

class ChainloaderFails : public Chainloader,
                         public ::testing::WithParamInterface<failure_case> {};

TEST_P(ChainloaderFails, WithItsMessageAndReleasesEverything) {
  const failure_case &c = GetParam();
  MemFsFile &f = memfs.add("/EFI/x.efi", c.content);
  f.size_given = c.size_given;
  f.size = c.size;
  images.load_status = c.load_status;
  // Installed again after the change to images, as in on_start().
  lumo_host_install_image_services(images);
  OutputCapture out;
  EXPECT_EQ(run({"chainloader", "/EFI/x.efi"}), c.code);
  EXPECT_STREQ(lumo_errmsg, c.message);
  expect_nothing_held();
}

// "short" claims 4096 bytes and holds 512. 0xfffff001 rounded up to 4 KiB pages is exactly 4 GiB.
// CPU 7 is x86 and 12 is ARM. "entry_outside" ends at 28 + 513 = 541 in a file of 540 bytes. In
// "entry_wraps" 0xffffff00 + 0x200 would come to 0x100 in 32 bits and look as if it fitted, so the
// sum must not be taken that way.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChainloaderFails,
    ::testing::Values(
        failure_case{"empty", "", false, 0, EFI_SUCCESS, LUMO_ERR_BAD_OS,
                     "premature end of file /EFI/x.efi"},
        failure_case{"short", pe_file('S'), true, 0x1000, EFI_SUCCESS, LUMO_ERR_BAD_OS,
                     "premature end of file /EFI/x.efi"},
        failure_case{"size_unknown", pe_file('U'), true, LUMO_FILE_SIZE_UNKNOWN,
                     EFI_SUCCESS, LUMO_ERR_BAD_OS, "premature end of file /EFI/x.efi"},
        // Rounded up to whole pages it would not fit below 4 GiB.
        failure_case{"huge", "MZ", true, 0xfffff001ULL, EFI_SUCCESS,
                     LUMO_ERR_OUT_OF_MEMORY, "out of memory"},
        failure_case{"not_pe", "plain text, not an image", false, 0, EFI_SUCCESS,
                     LUMO_ERR_BAD_OS, "cannot load image"},
        failure_case{"no_resources", pe_file('R'), false, 0, EFI_OUT_OF_RESOURCES,
                     LUMO_ERR_OUT_OF_MEMORY, "out of resources"},
        failure_case{"other_arch", fat_file({{12, 28, 0x200}}, 1, pe_file('A')), false, 0,
                     EFI_SUCCESS, LUMO_ERR_BAD_OS, "no compatible arch found"},
        failure_case{"entry_outside", fat_file({{7, 28, 0x201}}, 1, pe_file('O')), false,
                     0, EFI_SUCCESS, LUMO_ERR_BAD_OS, "premature end of file /EFI/x.efi"},
        failure_case{"entry_wraps", fat_file({{7, 0xffffff00, 0x200}}, 1, pe_file('W')),
                     false, 0, EFI_SUCCESS, LUMO_ERR_BAD_OS,
                     "premature end of file /EFI/x.efi"},
        // More entries counted than the file holds.
        failure_case{"table_outside",
                     fat_file({{12, 48, 0x200}}, 0x10000000, pe_file('T')), false, 0,
                     EFI_SUCCESS, LUMO_ERR_BAD_OS, "premature end of file /EFI/x.efi"}),
    [](const ::testing::TestParamInfo<failure_case> &i) { return i.param.label; });

TEST_F(Chainloader, ArgumentAndRootDeviceAreChecked) {
  EXPECT_EQ(run({"chainloader"}), LUMO_ERR_BAD_ARGUMENT);
  EXPECT_STREQ(lumo_errmsg, "filename expected");
  EXPECT_EQ(run({"chainloader", "/missing.efi"}), LUMO_ERR_FILE_NOT_FOUND);
  // A device that is no firmware disk has no handle to name the file on.
  memfs.add("/EFI/x.efi", pe_file('D'));
  // A disk of 8 sectors that the firmware knows nothing about; with root set to it, the same kind
  // of path now finds no firmware handle.
  MemDiskDriver disks;
  disks.add("md0", std::vector<uint8_t>(8 * 512));
  lumo_env_set("root", "md0");
  EXPECT_EQ(run({"chainloader", "/EFI/x.efi"}), LUMO_ERR_BAD_DEVICE);
  EXPECT_STREQ(lumo_errmsg, "not a valid root device");
  // None of the three commands got as far as an image in the firmware.
  EXPECT_TRUE(lumo_host_images().empty());
  expect_nothing_held();
}

TEST_F(Chainloader, ImageGetsTheDeviceOfItsFileNotRoot) {
  // root names a disk without a firmware handle; the file's own disk has one.
  memfs.add("/EFI/x.efi", pe_file('N'));
  MemDiskDriver disks;
  disks.add("md0", std::vector<uint8_t>(8 * 512));
  lumo_env_set("root", "md0");
  OutputCapture out;
  ASSERT_EQ(run({"chainloader", "(hd0)/EFI/x.efi"}), LUMO_ERR_NONE) << lumo_errmsg;
  ASSERT_EQ(lumo_host_images().size(), 1u);
  EXPECT_EQ(lumo_host_images()[0].file_path, file_path(u"\\EFI", u"x.efi"));
  ASSERT_EQ(lumo_loader_boot(), LUMO_ERR_NONE) << lumo_errmsg;
  // The device comes from the file's own (hd0), although root still names md0 when the image
  // starts.
  EXPECT_EQ(lumo_host_images()[0].device_at_start, lumo_host_block_handle(0));
  expect_nothing_held();
}

TEST_F(Chainloader, FatBinaryGivesItsX86Image) {
  const std::string image = pe_file('F');
  // Two entries put the data at 8 + 2 * 20 = 48. The ARM part takes 4 bytes there, so the x86
  // image starts at 52.
  memfs.add("/EFI/fat.efi", fat_file({{12, 48, 4}, {7, 48 + 4, uint32_t(image.size())}},
                                     2, "ARM!" + image));
  ASSERT_EQ(run({"chainloader", "/EFI/fat.efi"}), LUMO_ERR_NONE) << lumo_errmsg;
  ASSERT_EQ(lumo_host_images().size(), 1u);
  // The firmware receives the x86 part by itself, without the fat header or the ARM bytes.
  EXPECT_EQ(lumo_host_images()[0].source,
            std::vector<uint8_t>(image.begin(), image.end()));
}

// How the started image exits, and the error and message the boot call should make of it.
struct exit_case {
  efi_status_t status;
  std::u16string exit_data;
  lumo_err_t code;
  const char *message;
};

class ChainloaderStarts : public Chainloader,
                          public ::testing::WithParamInterface<exit_case> {};

TEST_P(ChainloaderStarts, FailureTextComesFromTheExitData) {
  const exit_case &c = GetParam();
  on_start([&](const efi_loaded_image &) {
    return lumo_host_image_exit{c.status, c.exit_data};
  });
  memfs.add("/EFI/x.efi", pe_file('E'));
  // Counted before the load, so the comparison after the boot covers what the load and the image's
  // exit data took from the pool.
  const size_t pool = lumo_host_pool_blocks();
  ASSERT_EQ(run({"chainloader", "/EFI/x.efi"}), LUMO_ERR_NONE) << lumo_errmsg;
  EXPECT_EQ(lumo_loader_boot(), c.code);
  if (c.code != LUMO_ERR_NONE) {
    EXPECT_STREQ(lumo_errmsg, c.message);
  }
  EXPECT_EQ(lumo_host_pool_blocks(), pool);
  expect_nothing_held();
}

// Without exit data the message is "unknown error"; otherwise it is the text converted to UTF-8,
// with a lone surrogate replaced by a question mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChainloaderStarts,
    ::testing::Values(exit_case{EFI_LOAD_ERROR, u"", LUMO_ERR_BAD_OS, "unknown error"},
                      exit_case{EFI_ERROR_CODE(21), u"gave up \u00e9", LUMO_ERR_BAD_OS,
                                "gave up \xc3\xa9"},
                      exit_case{EFI_ERROR_CODE(21), u"half \xd800 pair", LUMO_ERR_BAD_OS,
                                "half ? pair"},
                      // A warning is no failure; its exit data is freed too.
                      exit_case{EFI_WARN_UNKNOWN_GLYPH, u"warned", LUMO_ERR_NONE, ""}));

// Loading again without a boot in between has to unload the first image and drop its module
// reference, leaving the count at 1 and not 2.
TEST_F(Chainloader, SecondImageReplacesTheFirst) {
  memfs.add("/EFI/one.efi", pe_file('1'));
  memfs.add("/EFI/two.efi", pe_file('2'));
  ASSERT_EQ(run({"chainloader", "/EFI/one.efi", "first"}), LUMO_ERR_NONE) << lumo_errmsg;
  ASSERT_EQ(run({"chainloader", "/EFI/two.efi", "second"}), LUMO_ERR_NONE) << lumo_errmsg;
  ASSERT_EQ(lumo_host_images().size(), 2u);
  EXPECT_TRUE(lumo_host_images()[0].unloaded);
  EXPECT_FALSE(lumo_host_images()[1].unloaded);
  EXPECT_EQ(self.ref_count, 1);
  EXPECT_EQ(lumo_loader_is_loaded(), 1);

  // The second image's own state survived the first one's unload.
  ASSERT_EQ(lumo_loader_boot(), LUMO_ERR_NONE) << lumo_errmsg;
  EXPECT_EQ(lumo_host_images()[0].starts, 0u);
  EXPECT_EQ(lumo_host_images()[1].starts, 1u);
  // The options are those of the second command, "second" and a terminator, so unloading the first
  // image did not take them away.
  EXPECT_EQ(lumo_host_images()[1].load_options_at_start,
            (std::vector<uint16_t>{'s', 'e', 'c', 'o', 'n', 'd', 0}));
  expect_nothing_held();
}

// Calls the path builder directly, without firmware or a disk, because the command could not
// easily be given such device paths.
TEST(ChainloaderPath, MalformedDevicePathsAndNamesAreRefused) {
  struct path_case {
    std::vector<uint8_t> device;
    std::string file;
    lumo_err_t code;
    const char *message;
  };
  // The node {1, 1, 2, 0} gives its length as 2, less than the 4 bytes of its own header. The long
  // name has 0x8000 characters, which are 65536 bytes in UTF-16, one more than a 16-bit length can
  // state even before header and terminator.
  const std::vector<path_case> cases = {
      {disk_path(), "noslash.efi", LUMO_ERR_BAD_FILENAME, "invalid EFI file path"},
      {disk_path(), "(hd0)noslash.efi", LUMO_ERR_BAD_FILENAME, "invalid EFI file path"},
      {lumo_host_device_path({lumo_host_pci_root_node(), {1, 1, 2, 0}}), "/a.efi",
       LUMO_ERR_OUT_OF_RANGE, "malformed EFI Device Path node has length=2"},
      // A component whose node length would not fit in 16 bits.
      {disk_path(), "/" + std::string(0x8000, 'n'), LUMO_ERR_BAD_FILENAME,
       "invalid EFI file path"},
  };
  for (const path_case &c : cases) {
    // Cleared for each case, so that the code compared below was set by this call.
    lumo_errno = LUMO_ERR_NONE;
    OutputCapture out;
    efi_device_path_t *p = lumo::chain::build_file_path(
        reinterpret_cast<const efi_device_path_t *>(c.device.data()), c.file.c_str());
    // Shows the first 20 characters only, as one of the names is 32768 long.
    EXPECT_EQ(p, nullptr) << c.file.substr(0, 20);
    EXPECT_EQ(lumo_errno, c.code) << c.file.substr(0, 20);
    EXPECT_STREQ(lumo_errmsg, c.message);
  }
}

} // namespace
