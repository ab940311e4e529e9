// The option tables: the built-in options and the lookups the parser and
// the help text share.
#include "optcall_internal.h"

const lumo_arg_option lumo_optcall_builtins[2] = {
    {"help", 'h', 0, "Display this help and exit.", nullptr, LUMO_ARG_TYPE_NONE},
    {"usage", 'u', 0, "Display the usage of this command and exit.", nullptr,
     LUMO_ARG_TYPE_NONE},
};

bool lumo_optcall_is_end(const lumo_arg_option *opt) { return !opt->doc || !opt->doc[0]; }

const lumo_arg_option *lumo_optcall_table_short(const lumo_arg_option *options,
                                                int shortarg) {
  for (const lumo_arg_option *opt = options; !lumo_optcall_is_end(opt); opt++)
    if (opt->shortarg == shortarg)
      return opt;
  return nullptr;
}
