// Devices: opening by name or through `root', the network hook, and the
// walk over every disk and partition.
#include <gtest/gtest.h>
#include <lumo/device.h>
#include <lumo/disk.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

#include <string>
#include <vector>

#include "support/disk_fixtures.h"
#include "support/env_scope.h"
#include "support/mem_disk.h"
#include "support/partmaps.h"

namespace {

using Names = std::vector<std::string>;

// What the network hook hands out: a record that begins with its owned
// server name.
struct fake_net {
  char *server;
  int other;
};

// The names passed to the network hook, in order. The hook has no data argument, so they are kept
// in a global that SetUp clears.
std::vector<std::string> net_asked;

lumo_net *fake_net_open(const char *name) {
  net_asked.push_back(name);
  auto *net = static_cast<fake_net *>(lumo_zalloc(sizeof(fake_net)));
  // Both allocations come from lumo's allocator and are not freed here; they go to the device with
  // the returned pointer.
  net->server = lumo_strdup(name);
  return reinterpret_cast<lumo_net *>(net);
}

class DeviceTest : public ::testing::Test {
protected:
  void SetUp() override { net_asked.clear(); }
  // The hook is global. Left installed, it would accept names that a later test expects to fail.
  void TearDown() override { lumo_net_open = nullptr; }

  // Adds a disk backed by one of the generated images. It returns a reference, so a failure to
  // make the image is only recorded by EXPECT and doesn't stop the test.
  MemDisk &image(const std::string &name, const std::string &file) {
    std::string path = lumo_disk_fixture(file);
    EXPECT_FALSE(path.empty()) << "making the fixture images failed";
    return driver.add_file(name, path);
  }

  EnvScope env;
  MemDiskDriver driver;
  PartMaps maps;
};

TEST_F(DeviceTest, MissingNameMeansRoot) {
  driver.add("hd0", std::vector<uint8_t>(4096));
  EXPECT_EQ(lumo_device_open(nullptr), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_BAD_DEVICE);
  EXPECT_STREQ(lumo_errmsg, "variable `root' isn't set");
  // An empty `root' counts as unset and gives the same message, rather than a search for a disk
  // without a name.
  lumo_env_set("root", "");
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_device_open(nullptr), nullptr);
  EXPECT_STREQ(lumo_errmsg, "variable `root' isn't set");

  lumo_env_set("root", "hd0");
  lumo_errno = LUMO_ERR_NONE;
  lumo_device_t dev = lumo_device_open(nullptr);
  ASSERT_NE(dev, nullptr);
  ASSERT_NE(dev->disk, nullptr);
  EXPECT_STREQ(dev->disk->name, "hd0");
  EXPECT_EQ(dev->net, nullptr);
  EXPECT_EQ(lumo_device_close(dev), LUMO_ERR_NONE);
  // Closing the device also closes the disk it holds.
  EXPECT_EQ(driver.disks[0]->closes, 1);
}

TEST_F(DeviceTest, NamesNoDiskKnowsGoToTheNetwork) {
  image("hd0", "mbr.img");
  EXPECT_EQ(lumo_device_open("tftp,server"), nullptr) << "no network hook yet";
  EXPECT_STREQ(lumo_errmsg, "disk `tftp,server' not found");

  lumo_net_open = fake_net_open;
  // The second name has a known disk but no such partition. That is an unknown device too, so the
  // network is asked, with the full name.
  for (const char *name : {"tftp,server", "hd0,msdos9"}) {
    lumo_errno = LUMO_ERR_NONE;
    lumo_device_t dev = lumo_device_open(name);
    ASSERT_NE(dev, nullptr) << name;
    EXPECT_EQ(dev->disk, nullptr);
    ASSERT_NE(dev->net, nullptr);
    // The error from the disk search is dropped once the network accepts the name.
    EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
    EXPECT_EQ(lumo_device_close(dev), LUMO_ERR_NONE);
  }
  EXPECT_EQ(net_asked, (Names{"tftp,server", "hd0,msdos9"}));

  // Only an unknown name is handed on.
  driver.disks[0]->open_error = LUMO_ERR_IO;
  lumo_errno = LUMO_ERR_NONE;
  EXPECT_EQ(lumo_device_open("hd0"), nullptr);
  EXPECT_EQ(lumo_errno, LUMO_ERR_IO);
  EXPECT_EQ(net_asked.size(), 2u);
}

// Returning zero lets the walk continue; any other value would stop it.
int collect(const char *name, void *data) {
  static_cast<Names *>(data)->push_back(name);
  return 0;
}

TEST_F(DeviceTest, IterationGivesEachDiskThenItsPartitionsBackwards) {
  image("hd0", "gpt.img");
  image("hd1", "mbr.img");
  MemDisk &cd = image("cd0", "hybrid.iso");
  cd.pull = LUMO_DISK_PULL_REMOVABLE;
  MemDisk &broken = driver.add("hd2", std::vector<uint8_t>(4096));
  // A disk that can't be opened is still named, but without partitions, and its error doesn't end
  // the walk.
  broken.open_error = LUMO_ERR_IO;
  driver.add("rescan0", std::vector<uint8_t>(4096)).pull = LUMO_DISK_PULL_RESCAN;

  Names names;
  EXPECT_EQ(lumo_device_iterate(collect, &names), 0);
  // Disks come in groups: ordinary ones, then removable, then rescan. So hd2 precedes cd0 although
  // it was added later. Partitions nested in hd0,gpt2 come before hd0,gpt2 itself.
  EXPECT_EQ(names,
            (Names{"hd0", "hd0,gpt4", "hd0,gpt2,msdos2", "hd0,gpt2,msdos1", "hd0,gpt2",
                   "hd0,gpt1", "hd1", "hd1,msdos6", "hd1,msdos5", "hd1,msdos1", "hd2",
                   "cd0", "cd0,msdos2", "cd0,msdos1", "rescan0"}));
  EXPECT_EQ(lumo_errno, LUMO_ERR_NONE);
  for (auto &d : driver.disks)
    EXPECT_EQ(d->opens, d->closes) << d->name;
}

TEST_F(DeviceTest, IterationStopsAtTheFirstHookThatAsks) {
  image("hd0", "gpt.img");
  image("hd1", "mbr.img");
  struct Stop {
    std::string at;
    Names seen;
  };
  // The stops fall on a disk, on a partition after its nested ones, and on the second disk's last
  // partition, so the walk is left at different depths.
  for (const char *at : {"hd0", "hd0,gpt2", "hd1,msdos1"}) {
    Stop stop = {at, {}};
    // A lambda without captures converts to the plain function pointer that the walk takes; its
    // state travels through data.
    auto hook = [](const char *name, void *data) {
      auto *s = static_cast<Stop *>(data);
      s->seen.push_back(name);
      return s->seen.back() == s->at ? 1 : 0;
    };
    EXPECT_EQ(lumo_device_iterate(hook, &stop), 1) << at;
    EXPECT_EQ(stop.seen.back(), at);
  }
  // Stopping early must still close each disk that the walk had opened.
  for (auto &d : driver.disks)
    EXPECT_EQ(d->opens, d->closes) << d->name;
}

} // namespace
