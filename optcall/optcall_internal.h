// Shared by the parts of the option layer; not offered to other plug-ins.
#ifndef LUMO_OPTCALL_INTERNAL_H
#define LUMO_OPTCALL_INTERNAL_H 1

#include <lumo/optcall.h>

// help and usage, in that order: appended to every table.
extern const lumo_arg_option lumo_optcall_builtins[2];

bool lumo_optcall_is_end(const lumo_arg_option *opt);
// The table's own option with that short character, or nothing.
const lumo_arg_option *lumo_optcall_table_short(const lumo_arg_option *options,
                                                int shortarg);

void lumo_arg_show_usage(lumo_optcall_t optcall);

// Registers like lumo_register_optcall, but every call of the command is
// refused: what lockdown registration does while lockdown is enforced.
lumo_optcall_t lumo_optcall_register_refusing(const char *name, lumo_optcall_fn func,
                                              unsigned flags, const char *summary,
                                              const char *description,
                                              const lumo_arg_option *options);

#endif
