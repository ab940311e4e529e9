// Running syntax trees: the status wrapper around every node, command
// lines, lists, conditionals, loops and function calls.
#include <lumo/command.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/optcall.h>
#include <lumo/script.h>
#include <lumo/verify.h>

#include "execute_internal.h"

namespace lumo::script {

exec_state exec;

bool is_positional(const char *name) {
  return (name[0] >= '0' && name[0] <= '9') ||
         ((name[0] == '#' || name[0] == '*' || name[0] == '@') && !name[1]);
}

lumo_err_t set_variable(const char *name, const char *value) {
  if (is_positional(name))
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "invalid variable name `%s'", name);
  return lumo_env_set(name, value);
}

void scope_release(lumo_param_scope *scope) {
  if (!scope)
    return;
  scope->argv.args -= scope->shifted;
  scope->argv.argc += scope->shifted;
  scope->shifted = 0;
  if (scope->flags & LUMO_SCRIPT_SCOPE_OWN_ARGV)
    lumo_script_argv_free(&scope->argv);
  if (scope->flags & LUMO_SCRIPT_SCOPE_OWN_RECORD)
    lumo_free(scope);
}

void scope_end(lumo_param_scope *saved) {
  scope_release(exec.scope);
  exec.scope = saved;
}

} // namespace lumo::script

int lumo_extractor_level;

namespace {

using lumo::script::exec;

uint32_t nesting;

// Why no node may start until the outermost one returns.  A stop asked
// for from outside is never contained below a script (execute_line).
enum class stop { none, runaway, asked };
stop stopped;

// Runaway stops contained by lines below a running script since the
// outermost node started.  Each lets the rest of a file run, which may
// start the same descent again: a file that sources itself twice would
// redo it an exponential number of times, so after this many the stop
// reaches the outermost node.
constexpr uint32_t contained_max = 16;
uint32_t contained;

bool aborting() { return stopped != stop::none; }

bool stopping() { return exec.returning || aborting(); }

void set_status(lumo_err_t result) {
  char digits[12];
  lumo_snprintf(digits, sizeof digits, "%d", int(result));
  lumo_env_set("?", digits);
}

lumo_err_t run_node(lumo_script_cmd *cmd);

// Every node runs through here: it is counted against the nesting limit
// and its result becomes the status.  On the i386 target build
// (-fstack-usage) the node operations are inlined into this function,
// whose frame is 96 bytes; a function call adds 80 (its own frame, the
// scope record included).  A recursive function takes two levels per call
// (its body's list and the calling line), so the limit of 256 levels
// holds the executor to about 36 KiB of stack, leaving room for the
// commands it runs on a firmware stack of 64 KiB or more.
lumo_err_t run_wrapped(lumo_script_cmd *cmd) {
  if (!cmd)
    return LUMO_ERR_NONE;
  if (aborting())
    return LUMO_ERR_OUT_OF_RANGE;
  if (nesting >= LUMO_SCRIPT_NESTING_MAX) {
    // Printed here: the nodes around may be no command line that would.
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "maximum recursion depth exceeded");
    lumo_print_error();
    lumo::script::stop_runaway();
    return LUMO_ERR_OUT_OF_RANGE;
  }
  nesting++;
  lumo_err_t result = run_node(cmd);
  if (--nesting == 0) {
    stopped = stop::none;
    contained = 0;
  }
  set_status(result);
  return result;
}

// The command text offered to the verifiers: the arguments joined by
// single spaces.
char *join_arguments(const lumo_script_argv *argv) {
  lumo_size_t size = 0;
  for (uint32_t i = 0; i < argv->argc; i++)
    size += lumo_strlen(argv->args[i]) + 1;
  auto *text = static_cast<char *>(lumo_malloc(size));
  if (!text)
    return nullptr;
  char *p = text;
  for (uint32_t i = 0; i < argv->argc; i++) {
    if (i)
      *p++ = ' ';
    lumo_size_t n = lumo_strlen(argv->args[i]);
    lumo_memmove(p, argv->args[i], n);
    p += n;
  }
  *p = 0;
  return text;
}

// A command, else a script function, else name=value.
lumo_err_t run_named(int argc, char **args, lumo_script *script) {
  lumo_command_t cmd = lumo_command_find(args[0]);
  if (cmd) {
    if (lumo_extractor_level > 0 && !(cmd->flags & LUMO_COMMAND_FLAG_EXTRACTOR))
      return lumo_error(LUMO_ERR_EXTRACTOR, "%s isn't allowed to execute in an extractor",
                        args[0]);
    if ((cmd->flags & LUMO_COMMAND_FLAG_OPTIONS) &&
        (cmd->flags & LUMO_COMMAND_FLAG_TAKES_BLOCK))
      return lumo_optcall_dispatcher(cmd, argc - 1, args + 1, script);
    return cmd->func(cmd, argc - 1, args + 1);
  }
  lumo_errno = LUMO_ERR_NONE;
  if (lumo_script_function *func = lumo_script_function_find(args[0]))
    return lumo_script_function_call(func, argc - 1, args + 1);

  if (char *eq = lumo_strchr(args[0], '=')) {
    lumo_errno = LUMO_ERR_NONE;
    *eq = 0;
    lumo::script::set_variable(args[0], eq + 1);
    *eq = '=';
  }
  lumo_print_error();
  return LUMO_ERR_NONE;
}

lumo_err_t run_arguments(lumo_script_argv *argv) {
  char *text = join_arguments(argv);
  if (!text)
    return lumo_error(LUMO_ERR_OUT_OF_MEMORY, "cannot allocate command buffer");
  lumo_err_t verdict = lumo_verify_string(text, LUMO_VERIFY_COMMAND);
  lumo_free(text);
  if (verdict != LUMO_ERR_NONE) {
    lumo_print_error();
    return verdict;
  }

  int argc = int(argv->argc);
  char **args = argv->args;
  bool invert = lumo_strcmp(args[0], "!") == 0;
  if (invert) {
    if (argc < 2)
      return lumo_error(LUMO_ERR_BAD_ARGUMENT, "no command is specified");
    argc--;
    args++;
  }
  lumo_err_t result = run_named(argc, args, argv->script);
  if (!invert)
    return result;
  if (result == LUMO_ERR_TEST_FAILURE) {
    lumo_errno = LUMO_ERR_NONE;
    return LUMO_ERR_NONE;
  }
  if (result == LUMO_ERR_NONE)
    return lumo_error(LUMO_ERR_TEST_FAILURE, "false");
  lumo_print_error();
  return LUMO_ERR_NONE;
}

lumo_err_t run_cmdline(lumo_script_cmdline *line) {
  lumo_script_argv argv;
  if (lumo_script_expand_words(line->words, &argv))
    return lumo_errno;
  if (argv.argc == 0) {
    lumo_script_argv_free(&argv);
    return lumo_errno;
  }
  lumo_err_t result = run_arguments(&argv);
  lumo_script_argv_free(&argv);
  if (lumo_errno == LUMO_ERR_TEST_FAILURE)
    lumo_errno = LUMO_ERR_NONE;
  lumo_print_error();
  set_status(result);
  return result;
}

lumo_err_t run_list(lumo_script_cmd *list) {
  lumo_err_t result = LUMO_ERR_NONE;
  for (lumo_script_cmd *c = list->next; c && !exec.pending_breaks; c = c->next) {
    result = run_wrapped(c);
    if (stopping())
      break;
  }
  return result;
}

lumo_err_t run_if(lumo_script_cmdif *node) {
  lumo_err_t result = run_wrapped(node->condition);
  if (stopping())
    return result;
  const char *status = lumo_env_get("?");
  bool holds = status && lumo_strcmp(status, "0") == 0;
  lumo_errno = LUMO_ERR_NONE;
  return run_wrapped(holds ? node->then_part : node->else_part);
}

// A continue of one level resumes the loop; it is consumed here.
bool take_continue() {
  if (exec.pending_breaks != 1 || !exec.break_is_continue)
    return false;
  exec.pending_breaks = 0;
  return true;
}

void leave_loop() {
  if (exec.pending_breaks)
    exec.pending_breaks--;
  exec.loop_depth--;
}

lumo_err_t run_for(lumo_script_cmdfor *node) {
  lumo_script_argv items;
  if (lumo_script_expand_words(node->items, &items))
    return lumo_errno;
  exec.loop_depth++;
  lumo_err_t result = LUMO_ERR_NONE;
  for (uint32_t i = 0; i < items.argc; i++) {
    if (!take_continue() && exec.pending_breaks)
      break;
    lumo::script::set_variable(node->variable->text, items.args[i]);
    result = run_wrapped(node->body);
    if (stopping())
      break;
  }
  leave_loop();
  lumo_script_argv_free(&items);
  return result;
}

lumo_err_t run_while(lumo_script_cmdwhile *node) {
  exec.loop_depth++;
  lumo_err_t result;
  for (;;) {
    result = run_wrapped(node->condition);
    if (stopping() || (node->is_until ? result == 0 : result != 0))
      break;
    result = run_wrapped(node->body);
    if (stopping() || (!take_continue() && exec.pending_breaks))
      break;
  }
  leave_loop();
  return result;
}

lumo_err_t run_node(lumo_script_cmd *cmd) {
  switch (cmd->kind) {
  case LUMO_SCRIPT_CMD_LINE:
    return run_cmdline(reinterpret_cast<lumo_script_cmdline *>(cmd));
  case LUMO_SCRIPT_CMD_LIST:
    return run_list(cmd);
  case LUMO_SCRIPT_CMD_IF:
    return run_if(reinterpret_cast<lumo_script_cmdif *>(cmd));
  case LUMO_SCRIPT_CMD_FOR:
    return run_for(reinterpret_cast<lumo_script_cmdfor *>(cmd));
  case LUMO_SCRIPT_CMD_WHILE:
    return run_while(reinterpret_cast<lumo_script_cmdwhile *>(cmd));
  }
  return LUMO_ERR_NONE;
}

} // namespace

uint32_t lumo_script_contained_stops;

void lumo::script::stop_runaway() {
  if (nesting && stopped == stop::none)
    stopped = stop::runaway;
}

lumo_err_t lumo::script::execute_line(lumo_script *script) {
  bool below_script = nesting > 0;
  lumo_err_t result = lumo_script_execute(script);
  if (below_script && stopped == stop::runaway && contained < contained_max) {
    stopped = stop::none;
    contained++;
    lumo_script_contained_stops++;
  }
  return result;
}

void lumo_script_abort(void) {
  if (nesting)
    stopped = stop::asked;
}

lumo_err_t lumo_script_execute(lumo_script *script) {
  if (!script)
    return LUMO_ERR_NONE;
  return run_wrapped(script->root);
}

lumo_err_t lumo_script_function_call(lumo_script_function *func, int argc, char **args) {
  lumo_param_scope *saved = exec.scope;
  uint32_t loops = exec.loop_depth;
  exec.loop_depth = 0;
  lumo_param_scope scope = {0, 0, {uint32_t(argc), args, nullptr}};
  exec.scope = &scope;
  func->executing++;
  lumo_err_t result = lumo_script_execute(func->func);
  exec.loop_depth = loops;
  func->executing--;
  exec.returning = false;
  lumo::script::scope_end(saved);
  return result;
}
