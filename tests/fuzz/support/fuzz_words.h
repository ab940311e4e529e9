// The words of a fuzz input: the bytes after the first, split at NUL bytes,
// and an argument vector over them ending in a null pointer, as commands
// receive it.
#ifndef LUMO_FUZZ_WORDS_H
#define LUMO_FUZZ_WORDS_H 1

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

inline std::vector<std::string> lumo_fuzz_words(const uint8_t *data, size_t size) {
  std::vector<std::string> words;
  if (size < 1)
    return words;
  std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  size_t at = 0;
  while (at < rest.size()) {
    size_t nul = rest.find('\0', at);
    if (nul == std::string::npos)
      nul = rest.size();
    words.push_back(rest.substr(at, nul - at));
    at = nul + 1;
  }
  return words;
}

// Points into words, which must outlive it.
inline std::vector<char *> lumo_fuzz_argv(std::vector<std::string> &words) {
  std::vector<char *> argv;
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

#endif
