// ext2/3/4 images made by tests/fixtures/make-ext2-images with mke2fs -d
// and debugfs, with the source trees they were filled from and the crafted
// copies named crafted-*.img.  Made once into the build tree and shared by
// every test process from then on.
#ifndef LUMO_TESTS_SUPPORT_EXT2_FIXTURES_H
#define LUMO_TESTS_SUPPORT_EXT2_FIXTURES_H 1

#include <string>

// The path of an image or of a source file ("tree/...", "large/...",
// "large4/...", "fragsrc"); empty when making the images failed.
std::string lumo_ext2_fixture(const std::string &name);

#endif
