// Host files of a test: a directory of its own, removed with all it holds
// when the test is done, and the whole contents of a file.
#ifndef LUMO_TESTS_SUPPORT_TEMP_DIR_H
#define LUMO_TESTS_SUPPORT_TEMP_DIR_H 1

#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

class TempDir {
public:
  // A new directory /tmp/lumo-<name>-XXXXXX; throws, failing the test,
  // when none can be made.
  explicit TempDir(const std::string &name) : dir("/tmp/lumo-" + name + "-XXXXXX") {
    if (!mkdtemp(dir.data()))
      throw std::runtime_error("cannot make " + dir + ": " + std::strerror(errno));
  }
  ~TempDir() { std::filesystem::remove_all(dir); }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  std::string dir;
};

// Empty when the file cannot be read.
inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

#endif
