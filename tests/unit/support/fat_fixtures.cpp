/*
 * Maps a name to its path in the FAT set, made on first use.
 */
#include "support/fat_fixtures.h"

#include "support/fixture_set.h"

std::string lumo_fat_fixture(const std::string &name) {
  static const std::string dir = lumo_fixture_set("fat", {"make-fat-images"});
  return dir.empty() ? "" : dir + "/" + name;
}
