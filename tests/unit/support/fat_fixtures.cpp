#include "support/fat_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace {

std::string make_images() {
  const std::string script = LUMO_SOURCE_DIR "/tests/fixtures/make-fat-images";
  std::ifstream in(script, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ostringstream dir;
  dir << LUMO_BUILD_DIR "/tests/fixtures/fat-" << std::hex << std::hash<std::string>{}(text);
  if (std::filesystem::exists(dir.str()))
    return dir.str();

  // Made aside and renamed into place, so that test processes running at
  // the same time never see a half-made set.
  std::string temp = dir.str() + ".tmp" + std::to_string(getpid());
  std::string command = "sh '" + script + "' '" + temp + "'";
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

std::string lumo_fat_fixture(const std::string &name) {
  static const std::string dir = make_images();
  return dir.empty() ? "" : dir + "/" + name;
}
