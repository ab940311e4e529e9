#include "support/disk_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Made aside and renamed into place, so that test processes running at the
// same time never see a half-made set.
std::string make_fixtures() {
  const std::string fixtures = LUMO_SOURCE_DIR "/tests/fixtures/";
  std::size_t key = std::hash<std::string>{}(read_file(fixtures + "make_disks.sh") +
                                             read_file(fixtures + "patch_disk.py"));
  std::ostringstream dir;
  dir << LUMO_BUILD_DIR "/tests/fixtures/disks-" << std::hex << key;
  if (std::filesystem::exists(dir.str()))
    return dir.str();

  std::string temp = dir.str() + ".tmp" + std::to_string(getpid());
  std::string command = "sh '" + fixtures + "make_disks.sh' '" + temp + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "%s failed\n", command.c_str());
    return "";
  }
  std::error_code ignored;
  std::filesystem::rename(temp, dir.str(), ignored);
  std::filesystem::remove_all(temp, ignored);
  return std::filesystem::exists(dir.str()) ? dir.str() : "";
}

} // namespace

std::string lumo_disk_fixture(const std::string &name) {
  static const std::string dir = make_fixtures();
  return dir.empty() ? "" : dir + "/" + name;
}
