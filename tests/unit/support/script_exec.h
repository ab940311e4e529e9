// Running script text in tests: a fresh variable context and command
// registry with the language's built-in commands, test and a few small
// commands that show what they were given, and a check that the heap is
// as full afterwards as before (the sector cache emptied).
#ifndef LUMO_TESTS_SUPPORT_SCRIPT_EXEC_H
#define LUMO_TESTS_SUPPORT_SCRIPT_EXEC_H 1

#include <gtest/gtest.h>
#include <lumo/command.h>
#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/script.h>

#include <cstdlib>
#include <vector>

#include <string>

#include "support/env_scope.h"
#include "support/output_capture.h"
#include "tests/support/heap_usage.h"

LUMO_EXTERN_C void lumo_mod_init_test(lumo_dl_t mod);
LUMO_EXTERN_C void lumo_mod_fini_test(void);

struct ExecOutcome {
  lumo_err_t result;
  std::string output; // printed text, error messages included
  std::string status; // the variable ?, "-" when unset
};

// args prints each argument in brackets and a newline; true and false
// succeed and fail; fail N raises error N "failed".
inline lumo_err_t script_test_args(lumo_command_t, int argc, char **argv) {
  std::string line;
  for (int i = 0; i < argc; i++)
    line += "[" + std::string(argv[i]) + "]";
  lumo_printf("%s\n", line.c_str());
  return LUMO_ERR_NONE;
}
inline lumo_err_t script_test_true(lumo_command_t, int, char **) { return 0; }
inline lumo_err_t script_test_false(lumo_command_t, int, char **) {
  return LUMO_ERR_TEST_FAILURE;
}
inline lumo_err_t script_test_fail(lumo_command_t, int argc, char **argv) {
  return lumo_error(argc ? atoi(argv[0]) : 1, "failed");
}

// Runs the source with lumo_script_execute_sourcecode, or, with params,
// with lumo_script_execute_new_scope; before is called once the commands
// are in place.
template <typename Setup>
ExecOutcome script_exec_checked(const std::string &source, Setup before,
                                std::vector<std::string> params = {},
                                bool scope = false) {
  ExecOutcome r{};
  // Sectors cached by file tests are not the script's to release.
  lumo_disk_cache_invalidate_all();
  size_t heap_before = lumo_test_heap_free_bytes();
  {
    EnvScope env;
    lumo_script_init();
    lumo_mod_init_test(nullptr);
    lumo_register_command("args", script_test_args, "", "");
    lumo_register_command("true", script_test_true, "", "");
    lumo_register_command("false", script_test_false, "", "");
    lumo_register_command("fail", script_test_fail, "", "");
    before();
    {
      OutputCapture out;
      std::vector<char *> argv;
      for (std::string &p : params)
        argv.push_back(p.data());
      argv.push_back(nullptr);
      r.result = scope ? lumo_script_execute_new_scope(source.c_str(), int(params.size()),
                                                       argv.data())
                       : lumo_script_execute_sourcecode(source.c_str());
      r.output = out.text();
    }
    const char *status = lumo_env_get("?");
    r.status = status ? status : "-";
    lumo_mod_fini_test();
    lumo_script_fini();
    while (lumo_script_function *f = lumo_script_function_list)
      lumo_script_function_remove(f->name);
  }
  lumo_errno = LUMO_ERR_NONE;
  lumo_disk_cache_invalidate_all();
  EXPECT_EQ(lumo_test_heap_free_bytes(), heap_before)
      << "heap blocks lost: " << source.substr(0, 80);
  return r;
}

inline ExecOutcome script_exec_checked(const std::string &source) {
  return script_exec_checked(source, [] {});
}

#endif
