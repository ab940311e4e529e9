/*
 * Maps a name to its path in the ext2 set, made on first use.
 */
#include "support/ext2_fixtures.h"

#include "support/fixture_set.h"

std::string lumo_ext2_fixture(const std::string &name) {
  static const std::string dir = lumo_fixture_set("ext2", {"make-ext2-images"});
  return dir.empty() ? "" : dir + "/" + name;
}
