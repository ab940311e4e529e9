// ISO 9660 images made by tests/fixtures/make-iso9660-images with xorriso,
// with the source tree they were made from.  They are made once into the
// build tree, in a directory named after the script's contents, and shared
// by every test process from then on.
#ifndef LUMO_TESTS_SUPPORT_ISO9660_FIXTURES_H
#define LUMO_TESTS_SUPPORT_ISO9660_FIXTURES_H 1

#include <string>

// The path of an image or of a file under "tree/" (or "large/"); empty
// when making the images failed.
std::string lumo_iso9660_fixture(const std::string &name);

#endif
