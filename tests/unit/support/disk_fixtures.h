// Disk images made by tests/fixtures/make_disks.sh with the real
// partitioning tools.  They are made once into the build tree, in a
// directory named after the script's contents, and shared by every test
// process from then on.
#ifndef LUMO_TESTS_SUPPORT_DISK_FIXTURES_H
#define LUMO_TESTS_SUPPORT_DISK_FIXTURES_H 1

#include <string>

// The path of the image; making the images failed when it is empty.
std::string lumo_disk_fixture(const std::string &name);

#endif
