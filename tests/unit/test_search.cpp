// Device search over real FAT volumes (mkfs.fat, mtools) on test disks: a
// GPT disk with two partitions, a whole-disk volume, a floppy and a disk
// listed after the floppy.
#include <gtest/gtest.h>

#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/parser.h>

#include <cstdlib>
#include <string>

#include "support/env_scope.h"
#include "support/mem_disk.h"
#include "support/output_capture.h"
#include "support/partmaps.h"
#include "support/run_command.h"

// The plug-ins are linked into the test and started by calling these directly with a null module.
LUMO_EXTERN_C void lumo_mod_init_fat(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fat(void);
LUMO_EXTERN_C void lumo_mod_init_optcall(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_optcall(void);
LUMO_EXTERN_C void lumo_mod_init_locbypath(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_locbypath(void);
LUMO_EXTERN_C void lumo_mod_init_locbyname(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_locbyname(void);
LUMO_EXTERN_C void lumo_mod_init_locbyid(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_locbyid(void);
LUMO_EXTERN_C void lumo_mod_init_search(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_search(void);

namespace {

// Run as a shell script with the work directory as $1; set -e makes the first failing tool end it
// with a non-zero status. Each 2048 KiB volume is 4096 sectors, so ALPHA written at sector 2048
// ends right before 6144, where BETA starts. The file x is on all volumes but LATE, and the only_
// files tell the others apart.
const char make_volumes[] = R"(set -e
cd "$1"
export MTOOLS_SKIP_CHECK=1
mkfs.fat -C -n ALPHA -i 1234ABCD alpha.img 2048 >/dev/null
mkfs.fat -C -n BETA -i 5678ABCD beta.img 2048 >/dev/null
mkfs.fat -C -n GAMMA -i 0BADF00D gamma.img 2048 >/dev/null
mkfs.fat -C -n FLOPPY -i 11112222 floppy.img 1440 >/dev/null
mkfs.fat -C -n LATE -i 33334444 late.img 2048 >/dev/null
for f in x only_b only_c only_f only_late; do echo "$f" > "$f"; done
mcopy -i alpha.img x ::/x
mcopy -i beta.img x only_b ::/
mcopy -i gamma.img x only_c ::/
mcopy -i floppy.img x only_f ::/
mcopy -i late.img only_late ::/
truncate -s 6M gpt.img
sgdisk -o -n 1:2048:+2M -n 2:6144:+2M gpt.img >/dev/null
dd if=alpha.img of=gpt.img bs=512 seek=2048 conv=notrunc status=none
dd if=beta.img of=gpt.img bs=512 seek=6144 conv=notrunc status=none
)";

class Search : public ::testing::Test {
protected:
  // The volumes are built anew for each test, since one test overwrites part of a disk. The disks
  // are added in the order the searches rely on: fd0 has to come before hd9 for the floppy tests.
  void SetUp() override {
    char tmpl[] = "/tmp/lumo-search-XXXXXX";
    // mkdtemp fills in the X's of tmpl in place, so the name is taken from the array afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    std::string script = dir + "/make.sh";
    FILE *f = fopen(script.c_str(), "w");
    fputs(make_volumes, f);
    fclose(f);
    CommandResult r = run_command("sh " + script + " " + dir);
    ASSERT_EQ(r.status, 0) << r.output;
    // These two are kept because a test looks at their reads and changes their bytes. The disks
    // belong to the driver object.
    hd0 = &disks.add_file("hd0", dir + "/gpt.img");
    hd1 = &disks.add_file("hd1", dir + "/gamma.img");
    disks.add_file("fd0", dir + "/floppy.img");
    disks.add_file("hd9", dir + "/late.img");
    lumo_mod_init_fat(nullptr);
    lumo_mod_init_optcall(nullptr);
    lumo_mod_init_locbypath(nullptr);
    lumo_mod_init_locbyname(nullptr);
    lumo_mod_init_locbyid(nullptr);
    lumo_mod_init_search(nullptr);
  }
  void TearDown() override {
    // The plug-ins are shut down in the reverse of the order in which they were started.
    lumo_mod_fini_search();
    lumo_mod_fini_locbyid();
    lumo_mod_fini_locbyname();
    lumo_mod_fini_locbypath();
    lumo_mod_fini_optcall();
    lumo_mod_fini_fat();
    std::system(("rm -rf " + dir).c_str());
  }

  // Runs a command line; returns its output, the error text after "|".
  std::string run(const char *line) {
    out.text().clear();
    // Cleared first so that the error text appended below can come only from this line.
    lumo_errno = LUMO_ERR_NONE;
    // The executor gets a heap copy, so the literals passed by the tests are not handed to it as
    // writable text.
    char *copy = lumo_strdup(line);
    lumo_rescue_execute_line(copy, nullptr, nullptr);
    lumo_free(copy);
    std::string result = out.text();
    if (lumo_errno)
      result += "|" + std::string(lumo_errmsg);
    lumo_errno = LUMO_ERR_NONE;
    return result;
  }
  std::string var(const char *name) {
    // An unset variable reads as "<unset>", which keeps it apart from one set to an empty string.
    const char *v = lumo_env_get(name);
    return v ? v : "<unset>";
  }

  EnvScope env;
  OutputCapture out;
  MemDiskDriver disks;
  PartMaps partmaps;
  MemDisk *hd0 = nullptr, *hd1 = nullptr;
  std::string dir;
};

TEST_F(Search, FileFindsTheFirstOrListsAll) {
  EXPECT_EQ(run("search.file /x v"), "");
  // A disk's partitions come in reverse order of the map's walk.
  EXPECT_EQ(var("v"), "hd0,gpt2");
  // Without a variable name the matches are printed, each after a space, instead of the first
  // being stored. hd9 is missing because its volume has no x.
  EXPECT_EQ(run("search.file /x"), " hd0,gpt2 hd0,gpt1 hd1 fd0");
  EXPECT_EQ(run("search.file /x"), " hd0,gpt2 hd0,gpt1 hd1 fd0"); // cached, listed once
  EXPECT_EQ(run("search.file /nothing v"), "|no such device: /nothing");
  EXPECT_EQ(run("search.file"), "|one argument expected");
}

TEST_F(Search, LabelsAndUuids) {
  EXPECT_EQ(run("search.fs_label BETA v"), "");
  EXPECT_EQ(var("v"), "hd0,gpt2");
  EXPECT_EQ(run("search.fs_label beta v2"), "|no such device: beta"); // labels are exact
  // Serial numbers match in either case, unlike the labels: 0bad-f00d finds the volume made with
  // 0BADF00D.
  EXPECT_EQ(run("search.fs_uuid 0bad-f00d u"), "");
  EXPECT_EQ(var("u"), "hd1");
  // No identifier follows the options, so the value of --set is taken as the thing to look for and
  // the result goes to root. In the -s line below, GAMMA is given separately and lab is the
  // variable.
  EXPECT_EQ(run("search --set=1234-ABCD -u"), "");
  EXPECT_EQ(var("root"), "hd0,gpt1");
  EXPECT_EQ(run("search -l -s lab GAMMA"), "");
  EXPECT_EQ(var("lab"), "hd1");
  EXPECT_EQ(run("search /x"), "|unspecified search type");
}

TEST_F(Search, CachedDeviceIsTriedFirstAndDroppedWhenStale) {
  // This first search puts hd1 in the cache for /only_c.
  EXPECT_EQ(run("search.file /only_c v"), "");
  EXPECT_EQ(var("v"), "hd1");
  // The records are emptied so that the check on hd0 covers the second search alone.
  hd0->reads.clear();
  hd1->reads.clear();
  EXPECT_EQ(run("search.file /only_c w"), "");
  EXPECT_EQ(var("w"), "hd1");
  EXPECT_TRUE(hd0->reads.empty()); // found in the cached device at once
  // The volume goes away: the cached entry is stale and the full search
  // finds nothing.
  std::fill(hd1->bytes.begin(), hd1->bytes.begin() + 512, 0);
  // Runs the release hook so that the next search has to read the zeroed first sector instead of
  // finding blocks kept from before.
  lumo_mm_release_hook();
  EXPECT_EQ(run("search.file /only_c w"), "|no such device: /only_c");
}

TEST_F(Search, HintsComeFirstAndCanNameSubpartitions) {
  EXPECT_EQ(run("search.file /x v hd1"), ""); // before hd0's partitions
  EXPECT_EQ(var("v"), "hd1");
  // The earlier search stored hd1 for /x, and that entry beats the hint, so v does not become
  // hd0,gpt1.
  EXPECT_EQ(run("search.file /x v hd0,gpt1"), ""); // the cached device comes first
  EXPECT_EQ(var("v"), "hd1");
  // The trailing comma extends the hint to the partitions of hd0. The file is on the second one,
  // hence hd0,gpt2.
  EXPECT_EQ(run("search --set=v -f --hint hd0, /only_b"), "");
  EXPECT_EQ(var("v"), "hd0,gpt2");
  // Without floppies the iteration stops at fd0, before hd9: only a hint
  // reaches hd9, and hints of other platforms are ignored.
  EXPECT_EQ(run("search -n -f --set=w --hint-bios=hd9 --hint-arc=hd9 /only_late"),
            "|no such device: /only_late");
  EXPECT_EQ(run("search -n -f --set=v --hint-efi=hd9 /only_late"), "");
  EXPECT_EQ(var("v"), "hd9");
  // Only the hints of this machine's firmware are offered.
  std::string help = run("search --help");
  EXPECT_NE(help.find("--hint-efi=HINT"), std::string::npos) << help;
  EXPECT_NE(help.find("--hint-baremetal=HINT"), std::string::npos) << help;
  // Options for other platforms are accepted on the command line, as the search above shows, but
  // left out of the help text.
  for (const char *other : {"--hint-bios", "--hint-arc", "--hint-ieee1275"})
    EXPECT_EQ(help.find(other), std::string::npos) << other << "\n" << help;
}

TEST_F(Search, NoFloppyStopsAtTheFirstFloppy) {
  EXPECT_EQ(run("search -f -n --set=v /only_late"), "|no such device: /only_late");
  // The floppy itself is not searched either, although the file is on it.
  EXPECT_EQ(run("search -f -n --set=v /only_f"), "|no such device: /only_f");
  // The same search without -n reaches hd9, which shows that the option and not the volume caused
  // the failure above.
  EXPECT_EQ(run("search -f --set=v /only_late"), "");
  EXPECT_EQ(var("v"), "hd9");
}

} // namespace
