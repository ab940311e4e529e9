// FAT images made by tests/fixtures/make-fat-images with mkfs.fat and
// mtools, with the source tree they were filled from.  They are made once
// into the build tree, in a directory named after the script's contents,
// and shared by every test process from then on.
#ifndef LUMO_TESTS_SUPPORT_FAT_FIXTURES_H
#define LUMO_TESTS_SUPPORT_FAT_FIXTURES_H 1

#include <string>

// The path of an image or of a file under "tree/" (or "large/"); empty
// when making the images failed.
std::string lumo_fat_fixture(const std::string &name);

#endif
