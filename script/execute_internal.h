// The execution state shared by the executor and its built-in commands.
#ifndef LUMO_SCRIPT_EXECUTE_INTERNAL_H
#define LUMO_SCRIPT_EXECUTE_INTERNAL_H 1

#include <lumo/script.h>

namespace lumo::script {

struct exec_state {
  lumo_param_scope *scope; // none at top level
  uint32_t loop_depth;     // loops running in the current call
  uint32_t pending_breaks; // loop levels still to leave
  bool break_is_continue;  // the pending request came from continue
  bool returning;          // a return not yet consumed
};

extern exec_state exec;

// Names of positional parameters: starting with a digit, or #, * or @.
bool is_positional(const char *name);

// Sets a variable, refusing positional names.
lumo_err_t set_variable(const char *name, const char *value);

// Gives back a scope's shifted parameters and releases what it owns.
void scope_release(lumo_param_scope *scope);

// Ends the current scope: gives back the shifted parameters, releases
// what it owns and makes saved current.
void scope_end(lumo_param_scope *saved);

// A runaway limit was reached: the script being run stops (see
// lumo_script_abort) with the error pending.
void stop_runaway();

// Runs one line of a configuration file or of the command line.  Below a
// running script (a file run by source) a runaway stop inside the line
// ends only that line, as it does at the top of lumo.cfg.
lumo_err_t execute_line(lumo_script *script);

} // namespace lumo::script

#endif
