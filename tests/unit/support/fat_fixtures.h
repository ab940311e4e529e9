// FAT images made by tests/fixtures/make-fat-images with mkfs.fat and
// mtools, with the source tree they were filled from.  They are made once
// into the build tree, in a directory named after the script's contents,
// and shared by every test process from then on.
#ifndef LUMO_TESTS_SUPPORT_FAT_FIXTURES_H
#define LUMO_TESTS_SUPPORT_FAT_FIXTURES_H 1

#include <gtest/gtest.h>
#include <lumo/dl.h>
#include <lumo/err.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/image_disk.h"

LUMO_EXTERN_C void lumo_mod_init_fat(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_fat(void);

// The path of an image or of a file under "tree/" (or "large/"); empty
// when making the images failed.
std::string lumo_fat_fixture(const std::string &name);

// Tests over the images named, each on a disk of its name ("fat16" is
// "(fat16)"), with the fat plug-in started.
class FatImagesTest : public ::testing::Test {
protected:
  explicit FatImagesTest(std::vector<std::string> names) : names_(std::move(names)) {}

  void SetUp() override {
    ASSERT_FALSE(lumo_fat_fixture("").empty()) << "making the FAT images failed";
    for (const std::string &image : names_)
      disks.add(image, lumo_fat_fixture(image + ".img"));
    lumo_mod_init_fat(nullptr);
    lumo_errno = LUMO_ERR_NONE;
  }
  void TearDown() override {
    lumo_mod_fini_fat();
    lumo_errno = LUMO_ERR_NONE;
  }

  ImageDiskDriver disks;

private:
  std::vector<std::string> names_;
};

#endif
