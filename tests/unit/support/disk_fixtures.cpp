/*
 * Asks for the fixture set once; a failed, empty result is kept too.
 */
#include "support/disk_fixtures.h"

#include "support/fixture_set.h"

std::string lumo_disk_fixture(const std::string &name) {
  static const std::string dir =
      lumo_fixture_set("disks", {"make_disks.sh", "patch_disk.py"});
  return dir.empty() ? "" : dir + "/" + name;
}
