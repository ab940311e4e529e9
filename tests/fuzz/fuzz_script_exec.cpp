// Arbitrary text parsed and run as a script with a few harmless commands
// (echo into a null sink, true, false, test and the language's own).
// Once the script, every function and every variable are released the
// heap must be as full as before.
//
// Bounded running time: every node the engine runs passes its status
// wrapper, which writes the variable ?; loops run their condition through
// it on every round and function calls run their body through it.  A write
// hook on ? counts the nodes of one input and, past a budget, stops the
// script with lumo_script_abort, after which no node runs until the
// outermost one returns.  Recursion is bounded by the engine's nesting
// limit.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/script.h>
#include <lumo/term.h>

#include <string.h>

#include "support/fuzz_heap.h"

LUMO_EXTERN_C void lumo_mod_init_test(lumo_dl_t mod);

namespace {

constexpr unsigned node_budget = 20000;
unsigned nodes_run;

lumo_err_t cmd_echo(lumo_command_t, int argc, char **argv) {
  for (int i = 0; i < argc; i++)
    lumo_printf("%s ", argv[i]);
  return LUMO_ERR_NONE;
}
lumo_err_t cmd_true(lumo_command_t, int, char **) { return LUMO_ERR_NONE; }
lumo_err_t cmd_false(lumo_command_t, int, char **) { return LUMO_ERR_TEST_FAILURE; }

char *count_status(lumo_env_var *, const char *value) {
  if (++nodes_run > node_budget)
    lumo_script_abort();
  return lumo_strdup(value);
}

void quiet(const char *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  lumo_fuzz_heap_init();
  lumo_xputs = quiet;
  static bool registered;
  if (!registered) {
    lumo_script_init();
    lumo_mod_init_test(nullptr);
    lumo_register_command("echo", cmd_echo, "", "");
    lumo_register_command("true", cmd_true, "", "");
    lumo_register_command(":", cmd_true, "", "");
    lumo_register_command("false", cmd_false, "", "");
    registered = true;
  }
  size_t before = lumo_fuzz_heap_free_bytes();
  lumo_env_context ctx = {};
  lumo_env_context *saved = lumo_current_context;
  lumo_current_context = &ctx;
  nodes_run = 0;
  lumo_register_variable_hook("?", nullptr, count_status);

  char *text = lumo_strndup(reinterpret_cast<const char *>(data), size);
  if (text)
    lumo_script_execute_sourcecode(text);
  lumo_free(text);

  while (lumo_script_function_list)
    lumo_script_function_remove(lumo_script_function_list->name);
  for (lumo_env_var *&head : ctx.vars)
    while (head) {
      head->read_hook = nullptr;
      head->write_hook = nullptr;
      lumo_env_unset(head->name);
    }
  lumo_current_context = saved;
  if (lumo_fuzz_heap_free_bytes() != before)
    __builtin_trap();
  lumo_errno = LUMO_ERR_NONE;
  return 0;
}
