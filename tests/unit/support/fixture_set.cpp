#include "support/fixture_set.h"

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
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

} // namespace

std::string lumo_fixture_set(const std::string &name,
                             const std::vector<std::string> &scripts) {
  const std::string fixtures = LUMO_SOURCE_DIR "/tests/fixtures/";
  std::string text;
  for (const std::string &s : scripts)
    text += read_file(fixtures + s);
  std::ostringstream dir;
  dir << LUMO_BUILD_DIR "/tests/fixtures/" << name << "-" << std::hex
      << std::hash<std::string>{}(text);
  if (std::filesystem::exists(dir.str()))
    return dir.str();

  std::string temp = dir.str() + ".tmp" + std::to_string(getpid());
  std::string command = "sh '" + fixtures + scripts.front() + "' '" + temp + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "%s failed\n", command.c_str());
    return "";
  }
  std::error_code ignored;
  std::filesystem::rename(temp, dir.str(), ignored);
  std::filesystem::remove_all(temp, ignored);
  return std::filesystem::exists(dir.str()) ? dir.str() : "";
}
