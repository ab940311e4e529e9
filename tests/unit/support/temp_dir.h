// Host files of a test: a directory of its own, removed with all it holds
// when the test is done, and the whole contents of a file.
#ifndef LUMO_TESTS_SUPPORT_TEMP_DIR_H
#define LUMO_TESTS_SUPPORT_TEMP_DIR_H 1

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class TempDir {
public:
  // A new directory /tmp/lumo-<name>-XXXXXX.
  explicit TempDir(const std::string &name) {
    std::string tmpl = "/tmp/lumo-" + name + "-XXXXXX";
    if (mkdtemp(tmpl.data()))
      dir = tmpl;
  }
  ~TempDir() {
    if (!dir.empty())
      std::filesystem::remove_all(dir);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  std::string dir; // empty when it could not be made
};

// Empty when the file cannot be read.
inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

#endif
