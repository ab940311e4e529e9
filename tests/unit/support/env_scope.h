// Runs a test in a fresh, empty variable context and an empty command
// registry; both are put back afterwards.
#ifndef LUMO_TESTS_SUPPORT_ENV_SCOPE_H
#define LUMO_TESTS_SUPPORT_ENV_SCOPE_H 1

#include <lumo/command.h>
#include <lumo/env.h>
#include <lumo/err.h>

class EnvScope {
public:
  EnvScope() : saved_ctx_(lumo_current_context), saved_cmds_(lumo_command_list) {
    lumo_current_context = &ctx_;
    lumo_command_list = nullptr;
    lumo_errno = LUMO_ERR_NONE;
  }
  ~EnvScope() {
    for (lumo_env_var *&head : ctx_.vars)
      while (head) {
        head->read_hook = nullptr;
        head->write_hook = nullptr;
        lumo_env_unset(head->name);
      }
    while (lumo_command_list)
      lumo_unregister_command(lumo_command_list);
    lumo_current_context = saved_ctx_;
    lumo_command_list = saved_cmds_;
    lumo_errno = LUMO_ERR_NONE;
  }
  EnvScope(const EnvScope &) = delete;
  EnvScope &operator=(const EnvScope &) = delete;

private:
  lumo_env_context ctx_ = {};
  lumo_env_context *saved_ctx_;
  lumo_command_t saved_cmds_;
};

#endif
