// The help text of a command with options: usage line, description and
// one line per option.
#include <lumo/err.h>
#include <lumo/misc.h>

#include "optcall_internal.h"

namespace {

// The long-name part of an option line is padded to this width, with at
// least MIN_GAP spaces before the description.
constexpr lumo_size_t DOC_COLUMN = 20;
constexpr lumo_size_t MIN_GAP = 3;
constexpr char spaces[DOC_COLUMN + 1] = "                    ";

bool visible(int c) { return c >= 33 && c <= 126; }

// prefix: the four characters before the long name.
void show_option(const char *prefix, const lumo_arg_option *opt) {
  lumo_size_t len = 0;
  lumo_printf("%s", prefix);
  if (opt->longarg) {
    len += lumo_printf("--%s", opt->longarg);
    if (opt->arg)
      len += lumo_printf("=%s", opt->arg);
  }
  lumo_size_t gap = len + MIN_GAP < DOC_COLUMN ? DOC_COLUMN - len : MIN_GAP;
  lumo_printf("%s%s\n", spaces + DOC_COLUMN - gap, lumo_lingua(opt->doc));
}

// The built-in option keeps its short form unless the table took it.
void show_builtin(const lumo_arg_option *options, const lumo_arg_option *opt) {
  char prefix[5] = "    ";
  if (!lumo_optcall_table_short(options, opt->shortarg)) {
    prefix[0] = '-';
    prefix[1] = static_cast<char>(opt->shortarg);
    prefix[2] = ',';
  }
  show_option(prefix, opt);
}

} // namespace

void lumo_arg_show_usage(lumo_optcall_t optcall) {
  lumo_printf("%s %s %s\n", lumo_lingua("Usage:"), optcall->cmd->name,
              lumo_lingua(optcall->cmd->summary));
}

void lumo_arg_show_help(lumo_optcall_t optcall) {
  static constexpr lumo_arg_option no_options[1] = {};
  const lumo_arg_option *options = optcall->options ? optcall->options : no_options;

  lumo_arg_show_usage(optcall);
  lumo_printf("%s\n\n", lumo_lingua(optcall->cmd->description));
  for (const lumo_arg_option *opt = options; !lumo_optcall_is_end(opt); opt++) {
    if (opt->flags & LUMO_OPTION_HIDDEN)
      continue;
    char prefix[5] = "    ";
    if (visible(opt->shortarg)) {
      prefix[0] = '-';
      prefix[1] = static_cast<char>(opt->shortarg);
      prefix[2] = opt->longarg ? ',' : ' ';
    }
    show_option(prefix, opt);
  }
  for (const lumo_arg_option &opt : lumo_optcall_builtins)
    show_builtin(options, &opt);
}
