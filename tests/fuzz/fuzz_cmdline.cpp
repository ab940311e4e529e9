// The Linux command line from arbitrary arguments (the input split at NUL
// bytes), built into a buffer of a size the first byte chooses.  The line
// must end inside the buffer and read back, by its own quoting rules, as
// the leading arguments that fitted, each whole and unchanged.
#include <lumo/err.h>
#include <lumo/linux.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/fuzz_words.h"

namespace {

// Splits a line at unquoted single spaces; a backslash takes the next byte
// as it is, double quotes group.
std::vector<std::string> read_back(const char *line) {
  std::vector<std::string> words(1);
  bool quoted = false;
  for (const char *p = line; *p; p++) {
    if (*p == '\\') {
      if (!p[1])
        abort();
      words.back() += *++p;
    } else if (*p == '"') {
      quoted = !quoted;
    } else if (*p == ' ' && !quoted) {
      words.emplace_back();
    } else {
      words.back() += *p;
    }
  }
  if (quoted)
    abort();
  return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  std::vector<std::string> args = lumo_fuzz_words(data, size);
  std::vector<char *> argv = lumo_fuzz_argv(args);
  const int argc = int(args.size());

  const lumo_size_t needed = lumo_loader_cmdline_size(argc, argv.data());
  // Sizes around what the whole line needs, and small ones.
  const lumo_size_t buf_size = data[0] & 0x80 ? needed : lumo_size_t(data[0]);
  char *buf = static_cast<char *>(malloc(buf_size ? buf_size : 1));
  lumo_errno = LUMO_ERR_NONE;
  lumo_create_loader_cmdline(argc, argv.data(), buf, buf_size,
                             LUMO_VERIFY_KERNEL_CMDLINE);
  lumo_errno = LUMO_ERR_NONE;
  if (buf_size == 0) {
    free(buf);
    return 0;
  }
  if (!memchr(buf, 0, buf_size))
    abort();

  std::vector<std::string> words = read_back(buf);
  // An empty line is no argument or one empty one.
  if (words.size() == 1 && words[0].empty() && (argc == 0 || !args[0].empty()))
    words.clear();
  if (words.size() > args.size())
    abort();
  for (size_t i = 0; i < words.size(); i++)
    if (words[i] != args[i])
      abort();
  // With the size it asked for, every argument fits.
  if (buf_size == needed && words.size() != args.size() &&
      !(args.size() == 1 && args[0].empty()))
    abort();
  free(buf);
  return 0;
}
