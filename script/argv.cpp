// Growable argument vectors: the slots that word expansion fills.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/safemath.h>
#include <lumo/script.h>

#include "execute_internal.h"

namespace {

// What all live vectors hold (LUMO_SCRIPT_WORDS_MAX, LUMO_SCRIPT_BYTES_MAX).
uint32_t live_words;
lumo_size_t live_bytes;

// Whether a vector may take words and bytes more; past a bound the error
// is raised and the script stops.
bool may_grow(uint32_t words, lumo_size_t bytes) {
  if (live_words + words > LUMO_SCRIPT_WORDS_MAX) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE,
               "too many arguments: running commands hold more than %u words",
               unsigned(LUMO_SCRIPT_WORDS_MAX));
  } else if (bytes > LUMO_SCRIPT_BYTES_MAX - live_bytes) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE,
               "too many arguments: running commands hold more than %u bytes",
               unsigned(LUMO_SCRIPT_BYTES_MAX));
  } else {
    return true;
  }
  lumo::script::stop_runaway();
  return false;
}

bool is_field_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Slots are allocated in powers of two, so that a vector of n words costs
// O(n) copying however often it grows; the capacity follows from argc.
uint32_t capacity(uint32_t slots) {
  uint32_t cap = 4;
  // The second test stops the doubling at 0x80000000, since one more would wrap cap to 0 and the
  // loop would never end.
  while (cap < slots && cap <= 0x7fffffffU)
    cap *= 2;
  return cap;
}

} // namespace

// An unallocated last slot is empty and taken again by the next word.
int lumo_script_argv_next(lumo_script_argv *argv) {
  if (argv->argc > 0 && !argv->args[argv->argc - 1])
    return 0;
  uint32_t count;
  lumo_size_t size;
  if (lumo::add_overflow(argv->argc, 2U, &count) ||
      lumo::mul_overflow(lumo_size_t(capacity(count)), sizeof(char *), &size))
    return 1;
  if (!argv->args || capacity(count) != capacity(count - 1)) {
    auto *grown = static_cast<char **>(lumo_realloc(argv->args, size));
    if (!grown)
      return 1;
    argv->args = grown;
  }
  argv->args[argv->argc++] = nullptr;
  argv->args[argv->argc] = nullptr;
  return 0;
}

int lumo_script_argv_append(lumo_script_argv *argv, const char *text,
                            lumo_size_t length) {
  if (!text)
    return 0;
  if (argv->argc == 0 && lumo_script_argv_next(argv))
    return 1;
  char *slot = argv->args[argv->argc - 1];
  lumo_size_t old = slot ? lumo_strlen(slot) : 0;
  uint32_t words = slot ? 0 : 1;
  lumo_size_t added, size;
  if (lumo::add_overflow(length, lumo_size_t(words), &added) ||
      lumo::add_overflow(old, length, &size) ||
      lumo::add_overflow(size, lumo_size_t(1), &size)) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
    return 1;
  }
  if (!may_grow(words, added))
    return 1;
  auto *grown = static_cast<char *>(lumo_realloc(slot, size));
  if (!grown)
    return 1;
  lumo_memmove(grown + old, text, length);
  grown[old + length] = 0;
  argv->args[argv->argc - 1] = grown;
  argv->words += words;
  argv->bytes += added;
  live_words += words;
  live_bytes += added;
  return 0;
}

// Joins the first field to the current slot and opens a slot for each later one: "b c" added to a
// slot holding "a" gives "ab" and "c".
int lumo_script_argv_split_append(lumo_script_argv *argv, const char *text) {
  if (!text)
    return 0;
  while (is_field_space(*text))
    text++;
  while (*text) {
    lumo_size_t n = 0;
    while (text[n] && !is_field_space(text[n]))
      n++;
    if (lumo_script_argv_append(argv, text, n))
      return 1;
    text += n;
    while (is_field_space(*text))
      text++;
    // Opened only when another field follows, so trailing spaces add no argument.
    if (*text && lumo_script_argv_next(argv))
      return 1;
  }
  return 0;
}

int lumo_script_argv_make(lumo_script_argv *argv, int argc, char **args) {
  *argv = {};
  for (int i = 0; i < argc; i++)
    if (lumo_script_argv_next(argv) ||
        lumo_script_argv_append(argv, args[i], lumo_strlen(args[i]))) {
      lumo_script_argv_free(argv);
      return 1;
    }
  return 0;
}

void lumo_script_argv_free(lumo_script_argv *argv) {
  if (argv->args)
    for (uint32_t i = 0; i < argv->argc; i++)
      lumo_free(argv->args[i]);
  lumo_free(argv->args);
  live_words -= argv->words;
  live_bytes -= argv->bytes;
  *argv = {};
}
