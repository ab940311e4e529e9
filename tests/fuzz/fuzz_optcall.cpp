// Command words against option tables: the first byte chooses one of three
// commands (the tables and flags of the kinds that commands use), the rest
// is the words, split at NUL bytes.  What the command receives must point
// into the words it was given: every ordinary argument one whole word, in
// order; every value inside a word; a repeatable option's values counted
// and ended by an empty entry.  Nothing may stay allocated.
#include <lumo/command.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/optcall.h>
#include <lumo/term.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/fuzz_heap.h"
#include "support/fuzz_words.h"

namespace {

const lumo_arg_option search_like[] = {
    {"file", 'f', 0, "By file.", nullptr, LUMO_ARG_TYPE_NONE},
    {"set", 's', LUMO_OPTION_VALUE_OPTIONAL, "Set a variable.", "VARNAME",
     LUMO_ARG_TYPE_STRING},
    {"hint", 'h', LUMO_OPTION_REPEATABLE, "Hint.", "HINT", LUMO_ARG_TYPE_STRING},
    {"count", 'c', 0, "A number.", "N", LUMO_ARG_TYPE_INT},
    {0, 0, 0, nullptr, nullptr, 0}};

const lumo_arg_option menu_like[] = {
    {"class", 1, LUMO_OPTION_REPEATABLE, "Class.", "CLASS", LUMO_ARG_TYPE_STRING},
    {"users", 2, 0, "Users.", "USERS", LUMO_ARG_TYPE_STRING},
    {"hotkey", 3, 0, "Key.", "KEY", LUMO_ARG_TYPE_STRING},
    {"verbose", 'v', LUMO_OPTION_REPEATABLE, "More.", nullptr, LUMO_ARG_TYPE_NONE},
    {"id", 0, 0, "Id.", "ID", LUMO_ARG_TYPE_PATH},
    {0, 0, 0, nullptr, nullptr, 0}};

const lumo_arg_option dash_like[] = {{"number", 'n', 0, "Count.", "N", LUMO_ARG_TYPE_INT},
                                     {"extra", 'e',
                                      LUMO_OPTION_VALUE_OPTIONAL | LUMO_OPTION_REPEATABLE,
                                      "Extra.", "E", LUMO_ARG_TYPE_STRING},
                                     {0, 0, 0, nullptr, nullptr, 0}};

struct table {
  const char *name;
  const lumo_arg_option *options;
  unsigned flags;
};

const table tables[] = {
    {"fz_search", search_like, 0},
    {"fz_menu", menu_like, LUMO_COMMAND_FLAG_OPTIONS_FIRST},
    {"fz_dash", dash_like, LUMO_COMMAND_FLAG_DASH_ARGS},
};
constexpr size_t table_count = sizeof tables / sizeof tables[0];

lumo_command_t commands[table_count];

// The words of the current call.
std::vector<std::string> *words;
std::vector<char *> *given;
size_t total_bytes;

bool inside_a_word(const char *p) {
  for (size_t i = 0; i < words->size(); i++) {
    const char *w = (*given)[i];
    if (p >= w && p <= w + (*words)[i].size())
      return true;
  }
  return false;
}

lumo_err_t check(lumo_optcall_context *ctxt, int argc, char **argv) {
  if (argc < 0 || size_t(argc) > words->size() || (argc > 0) != (argv != nullptr))
    abort();
  size_t next = 0;
  for (int i = 0; i < argc; i++) {
    while (next < given->size() && (*given)[next] != argv[i])
      next++;
    if (next == given->size())
      abort();
    next++;
  }
  if (argc && argv[argc])
    abort();
  const lumo_arg_option *options = ctxt->optcall->options;
  for (size_t i = 0; options[i].doc && options[i].doc[0]; i++) {
    const lumo_arg_list &entry = ctxt->state[i];
    if (entry.set < 0 || size_t(entry.set) > total_bytes + 1)
      abort();
    if (options[i].flags & LUMO_OPTION_REPEATABLE) {
      for (int k = 0; k < entry.set; k++)
        if (entry.args[k] && !inside_a_word(entry.args[k]))
          abort();
      if (entry.args[entry.set])
        abort();
    } else if (entry.set && entry.arg && !inside_a_word(entry.arg)) {
      abort();
    } else if (entry.set > 1) {
      abort();
    }
  }
  return LUMO_ERR_NONE;
}

void discard(const char *) {}

void setup() {
  static bool done;
  if (done)
    return;
  done = true;
  lumo_fuzz_heap_init();
  lumo_xputs = discard;
  for (size_t i = 0; i < table_count; i++) {
    lumo_optcall_t o = lumo_register_optcall(tables[i].name, check, tables[i].flags,
                                             "[OPTIONS]", "Fuzzed.", tables[i].options);
    if (!o)
      abort();
    commands[i] = o->cmd;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  if (size < 1)
    return 0;
  std::vector<std::string> w = lumo_fuzz_words(data, size);
  std::vector<char *> argv = lumo_fuzz_argv(w);
  words = &w;
  total_bytes = size - 1;
  given = &argv;

  size_t before = lumo_fuzz_heap_free_bytes();
  lumo_command_t cmd = commands[data[0] % table_count];
  lumo_errno = LUMO_ERR_NONE;
  cmd->func(cmd, int(w.size()), argv.data());
  lumo_errno = LUMO_ERR_NONE;
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  // The words themselves are the caller's and must be as they were.
  for (size_t i = 0; i < w.size(); i++)
    if (strlen(argv[i]) != w[i].size())
      abort();
  return 0;
}
