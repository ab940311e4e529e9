/*
 * Builds the image set on the first call and joins the name to its directory.
 */
#include "support/iso9660_fixtures.h"

#include "support/fixture_set.h"

std::string lumo_iso9660_fixture(const std::string &name) {
  static const std::string dir = lumo_fixture_set("iso9660", {"make-iso9660-images"});
  return dir.empty() ? "" : dir + "/" + name;
}
