// Commands with options: a command declares its options as a table, and
// the dispatcher parses the arguments against it before the command's own
// function runs.
#ifndef LUMO_OPTCALL_H
#define LUMO_OPTCALL_H 1

#include <lumo/command.h>
#include <lumo/types.h>

// Option flags.
#define LUMO_OPTION_VALUE_OPTIONAL 2
#define LUMO_OPTION_REPEATABLE 4
// Parsed like any other but neither shown by --help nor offered by
// completion: accepted so that configurations written for other machines
// still run.
#define LUMO_OPTION_HIDDEN 8

// Value types; any type other than NONE and INT is taken as a string.
#define LUMO_ARG_TYPE_NONE 0
#define LUMO_ARG_TYPE_STRING 1
#define LUMO_ARG_TYPE_INT 2
#define LUMO_ARG_TYPE_PATH 6

LUMO_BEGIN_DECLS

// A parsed script, passed through to commands that read a block.
struct lumo_script;

// One option; a table ends with an entry whose doc is empty.
struct lumo_arg_option {
  const char *longarg;
  int shortarg;
  int flags;
  const char *doc;
  const char *arg;
  int type;
};

// The parsed value of option i of the table is entry i.  set counts the
// occurrences (0 or 1 unless repeatable); a repeatable option's values are
// collected in args, ended by an empty entry.  The texts point into the
// argument words.
struct lumo_arg_list {
  int set;
  union {
    char *arg;
    char **args;
  };
};

struct lumo_optcall_context;
typedef lumo_err_t (*lumo_optcall_fn)(struct lumo_optcall_context *ctxt, int argc,
                                      char **argv);

struct lumo_optcall {
  lumo_command_t cmd;
  lumo_optcall_fn func;
  const struct lumo_arg_option *options;
  void *data;
  // Registered while lockdown was enforced: every call is refused.
  int refused;
};
typedef struct lumo_optcall *lumo_optcall_t;

struct lumo_optcall_context {
  lumo_optcall_t optcall;
  struct lumo_arg_list *state;
  struct lumo_script *script;
};

LUMO_EXPORT lumo_optcall_t lumo_register_optcall_prio(
    const char *name, lumo_optcall_fn func, unsigned flags, const char *summary,
    const char *description, const struct lumo_arg_option *options, int prio);
LUMO_EXPORT lumo_optcall_t lumo_register_optcall(const char *name, lumo_optcall_fn func,
                                                 unsigned flags, const char *summary,
                                                 const char *description,
                                                 const struct lumo_arg_option *options);
LUMO_EXPORT lumo_optcall_t lumo_register_optcall_lockdown(
    const char *name, lumo_optcall_fn func, unsigned flags, const char *summary,
    const char *description, const struct lumo_arg_option *options);
// Accepts nothing, so that a finalisation need not check its registration.
LUMO_EXPORT void lumo_unregister_optcall(lumo_optcall_t optcall);

LUMO_EXPORT lumo_err_t lumo_optcall_dispatcher(lumo_command_t cmd, int argc, char **argv,
                                               struct lumo_script *script);

LUMO_EXPORT struct lumo_arg_list *lumo_arg_list_alloc(lumo_optcall_t optcall, int argc,
                                                      char **argv);
// Returns 1 with the ordinary arguments in *args (freed by the caller) and
// their number in *argnum; 0 on failure (the error is pending) or after
// the built-in help or usage was shown.
LUMO_EXPORT int lumo_arg_parse(lumo_optcall_t optcall, int argc, char **argv,
                               struct lumo_arg_list *usr, char ***args, int *argnum);
LUMO_EXPORT void lumo_arg_show_help(lumo_optcall_t optcall);

LUMO_END_DECLS

#endif
