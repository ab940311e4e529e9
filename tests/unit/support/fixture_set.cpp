/*
 * Maps a list of scripts to a build-tree directory whose name carries a hash of their joined text,
 * and runs the first script to fill it if it is not there yet. The directory's existence is the
 * only sign that the set is complete, so it is tested once without the lock, again under it, and
 * once more for the result.
 */
#include "support/fixture_set.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <sys/file.h>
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

  // Test processes start in parallel: one makes the set while the others
  // wait for it, instead of each making a copy (the ISO set writes a
  // 4 GiB image before digging its holes).
  std::filesystem::create_directories(LUMO_BUILD_DIR "/tests/fixtures");
  // O_CLOEXEC keeps the script from inheriting the descriptor and holding the lock through it.
  int lock = open((dir.str() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    std::perror("fixture lock");
    return "";
  }
  // Closing the descriptor gives up the flock, whichever return is taken below.
  struct unlock_on_return {
    int fd;
    ~unlock_on_return() { close(fd); }
  } unlock{lock};
  // A process that had to wait finds the set already made by the lock's previous holder.
  if (std::filesystem::exists(dir.str()))
    return dir.str();

  std::string temp = dir.str() + ".tmp" + std::to_string(getpid());
  std::string command = "sh '" + fixtures + scripts.front() + "' '" + temp + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "%s failed\n", command.c_str());
    return "";
  }
  std::error_code ignored;
  // A failed rename shows in the existence test below; after a successful one there is nothing
  // left at temp to remove.
  std::filesystem::rename(temp, dir.str(), ignored);
  std::filesystem::remove_all(temp, ignored);
  return std::filesystem::exists(dir.str()) ? dir.str() : "";
}
