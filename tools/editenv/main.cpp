// lumo-editenv FILE create|list|set NAME=VALUE...|unset NAME...: the
// environment block of load_env and save_env from Linux.  The block is
// changed by the varblock plug-in's own block library, built for the host,
// so that sizes, padding, escapes and refusals are the loader's.  Nothing
// is written unless every change fits; a new or changed block replaces the
// file at once (a temporary file beside it, then a rename), so a crash
// leaves the old file or the new one, never half of one.
#include <lumo/envblk.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

#include "tools/common/host_heap.h"
#include "tools/common/usage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr char tool[] = "lumo-editenv";
constexpr char usage_line[] = "FILE create|list|set NAME=VALUE...|unset NAME...";
// The size of a new block: two sectors.
constexpr lumo_size_t new_block_size = 1024;

int fail(const std::string &file, const std::string &message) {
  std::fprintf(stderr, "%s: %s: %s\n", tool, file.c_str(), message.c_str());
  return 1;
}

// The pending error of the block library as a message, cleared.
std::string loader_error() {
  std::string message = lumo_errmsg;
  lumo_errno = LUMO_ERR_NONE;
  return message;
}

// Replaces path with the bytes, keeping the mode of the file it replaces;
// a symbolic link keeps pointing at the new block.
bool replace_file(const std::string &named, const char *bytes, size_t size,
                  std::string *error) {
  std::string path = named;
  if (char *target = realpath(named.c_str(), nullptr)) {
    path = target;
    free(target);
  }
  struct stat old;
  mode_t mode = stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644;
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return false;
  }
  bool ok = fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < size;) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    done += ok ? size_t(n) : 0;
  }
  ok = ok && fsync(fd) == 0;
  int saved = errno;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    *error = std::string("cannot write: ") + std::strerror(saved ? saved : errno);
    unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with its directory.
  std::string dir = path.find('/') == std::string::npos
                        ? std::string(".")
                        : path.substr(0, path.rfind('/') + 1);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

// The block of the file, or nullptr with the message.
lumo_envblk_t read_block(const std::string &path, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return nullptr;
  }
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) {
    *error = "cannot read";
    return nullptr;
  }
  auto *buf = static_cast<char *>(lumo_malloc(bytes.size() ? bytes.size() : 1));
  if (!buf) {
    *error = loader_error();
    return nullptr;
  }
  std::memcpy(buf, bytes.data(), bytes.size());
  lumo_envblk_t blk = lumo_envblk_open(buf, lumo_size_t(bytes.size()));
  if (!blk) {
    lumo_free(buf);
    *error = loader_error();
  }
  return blk;
}

int print_variable(const char *name, const char *value, void *) {
  std::printf("%s=%s\n", name, value);
  return 0;
}

// A name the block can hold and give back as the same name.
bool usable_name(const std::string &name) {
  return !name.empty() && name[0] != '#' && name.find('\n') == std::string::npos &&
         name.find('=') == std::string::npos;
}

int create(const std::string &path) {
  std::string block = LUMO_ENVBLK_SIGNATURE;
  block.resize(new_block_size, '#');
  std::string error;
  if (!replace_file(path, block.data(), block.size(), &error))
    return fail(path, error);
  return 0;
}

int list(const std::string &path) {
  std::string error;
  lumo_envblk_t blk = read_block(path, &error);
  if (!blk)
    return fail(path, error);
  lumo_envblk_iterate(blk, nullptr, print_variable);
  lumo_envblk_close(blk);
  return 0;
}

// set and unset: every change is made in memory first; one that cannot be
// made leaves the file as it was.
int change(const std::string &path, bool set, int count, char **words) {
  for (int i = 0; i < count; i++) {
    std::string word = words[i];
    size_t eq = word.find('=');
    if (set && eq == std::string::npos)
      return fail(path, "`" + word + "' is not NAME=VALUE");
    std::string name = set ? word.substr(0, eq) : word;
    if (!usable_name(name))
      return fail(path, "invalid variable name `" + name + "'");
  }
  std::string error;
  lumo_envblk_t blk = read_block(path, &error);
  if (!blk)
    return fail(path, error);
  for (int i = 0; i < count && error.empty(); i++) {
    std::string word = words[i];
    size_t eq = word.find('=');
    if (!set)
      lumo_envblk_delete(blk, word.c_str());
    else if (!lumo_envblk_set(blk, word.substr(0, eq).c_str(), word.c_str() + eq + 1))
      error = "environment block too small";
  }
  bool ok = error.empty() && replace_file(path, blk->buf, blk->size, &error);
  lumo_envblk_close(blk);
  return ok ? 0 : fail(path, error);
}

void help() {
  std::printf("Usage: %s %s\n"
              "Edit the environment block FILE that load_env reads and save_env writes.\n"
              "  create              write a new, empty block of %u bytes\n"
              "  list                print every variable as NAME=VALUE\n"
              "  set NAME=VALUE...   set variables; the block keeps its size\n"
              "  unset NAME...       remove variables\n"
              "Nothing is written when a change does not fit or a name cannot be\n"
              "stored; the file is replaced whole, never left half written.\n",
              tool, usage_line, unsigned(new_block_size));
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    help();
    return 0;
  }
  if (argc < 3)
    return lumo_tools::usage_error(tool, usage_line,
                                   argc < 2 ? "no file given" : "no command given");
  if (argv[1][0] == '-')
    return lumo_tools::usage_error(tool, usage_line,
                                   std::string("unknown option ") + argv[1]);
  std::string path = argv[1];
  std::string command = argv[2];
  int rest = argc - 3;
  if ((command == "create" || command == "list") && rest != 0)
    return lumo_tools::usage_error(tool, usage_line, command + " takes no arguments");
  if ((command == "set" || command == "unset") && rest == 0)
    return lumo_tools::usage_error(tool, usage_line, command + " needs a variable");
  if (command != "create" && command != "list" && command != "set" && command != "unset")
    return lumo_tools::usage_error(tool, usage_line, "unknown command " + command);

  if (!lumo_tools::add_heap(tool))
    return 1;
  if (command == "create")
    return create(path);
  if (command == "list")
    return list(path);
  return change(path, command == "set", rest, argv + 3);
}
