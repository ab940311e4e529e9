// Parsing command words against an option table.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/safemath.h>

#include "optcall_internal.h"

namespace {

const lumo_arg_option *const help_option = &lumo_optcall_builtins[0];
const lumo_arg_option *const usage_option = &lumo_optcall_builtins[1];

bool takes_value(const lumo_arg_option *opt) { return opt->type != LUMO_ARG_TYPE_NONE; }

bool value_optional(const lumo_arg_option *opt) {
  return opt->flags & LUMO_OPTION_VALUE_OPTIONAL;
}

const lumo_arg_option *find_long(const lumo_arg_option *options, const char *name,
                                 lumo_size_t len) {
  auto matches = [&](const lumo_arg_option *opt) {
    return opt->longarg && lumo_strncmp(opt->longarg, name, len) == 0 &&
           opt->longarg[len] == 0;
  };
  for (const lumo_arg_option *opt = options; !lumo_optcall_is_end(opt); opt++)
    if (matches(opt))
      return opt;
  for (const lumo_arg_option &opt : lumo_optcall_builtins)
    if (matches(&opt))
      return &opt;
  return nullptr;
}

const lumo_arg_option *find_short(const lumo_arg_option *options, char c) {
  int shortarg = static_cast<unsigned char>(c);
  if (const lumo_arg_option *opt = lumo_optcall_table_short(options, shortarg))
    return opt;
  for (const lumo_arg_option &opt : lumo_optcall_builtins)
    if (opt.shortarg == shortarg)
      return &opt;
  return nullptr;
}

bool all_known(const lumo_arg_option *options, const char *group) {
  for (; *group; group++)
    if (!find_short(options, *group))
      return false;
  return true;
}

// A whole number for lumo_strtoull in base 0 with nothing after it.  A
// pending error of the caller's survives the attempt.
bool is_integer(const char *text) {
  lumo_err_t saved = lumo_errno;
  lumo_errno = LUMO_ERR_NONE;
  const char *end;
  lumo_strtoull(text, &end, 0);
  if (lumo_errno != LUMO_ERR_NONE || *end)
    return false;
  lumo_errno = saved;
  return true;
}

// A repeatable option occurs at most once per word, except in a group of
// short options, where every character may be one occurrence ("-vvv"); its
// array has room for that many values and the ending entry.
bool value_slots(int argc, char **argv, lumo_size_t *slots) {
  lumo_size_t n = 1;
  for (int i = 0; i < argc; i++) {
    const char *word = argv[i];
    bool group = word[0] == '-' && word[1] && word[1] != '-';
    if (lumo::add_overflow(n, group ? lumo_strlen(word) - 1 : 1, &n))
      return false;
  }
  *slots = n;
  return true;
}

enum class outcome { next, shown, failed };

struct parser {
  const lumo_optcall_t optcall;
  const lumo_arg_option *const options;
  lumo_arg_list *const usr;
  char **args;
  int num;

  // Appends an ordinary argument, keeping the array ended by an empty
  // entry.
  outcome add_ordinary(char *word) {
    lumo_size_t entries, size;
    if (lumo::add_overflow(num, 2, &entries) ||
        lumo::mul_overflow(entries, sizeof(char *), &size)) {
      lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
      return outcome::failed;
    }
    auto **grown = static_cast<char **>(lumo_realloc(args, size));
    if (!grown)
      return outcome::failed;
    args = grown;
    args[num++] = word;
    args[num] = nullptr;
    return outcome::next;
  }

  outcome record(const lumo_arg_option *opt, char *value, const char *word) {
    if (!takes_value(opt) && value) {
      lumo_error(LUMO_ERR_BAD_ARGUMENT,
                 "a value was assigned to the argument `%s' while it doesn't "
                 "require an argument",
                 word);
      return outcome::failed;
    }
    if (takes_value(opt) && !value && !value_optional(opt))
      return missing_value(opt);
    if (opt->type == LUMO_ARG_TYPE_INT && value && !is_integer(value)) {
      lumo_error(LUMO_ERR_BAD_ARGUMENT, "the argument `%s' requires an integer", value);
      return outcome::failed;
    }
    if (opt == help_option) {
      lumo_arg_show_help(optcall);
      return outcome::shown;
    }
    if (opt == usage_option) {
      lumo_arg_show_usage(optcall);
      return outcome::shown;
    }
    lumo_arg_list *entry = &usr[opt - options];
    if (opt->flags & LUMO_OPTION_REPEATABLE) {
      entry->args[entry->set++] = value;
    } else {
      entry->set = 1;
      entry->arg = value;
    }
    return outcome::next;
  }

  outcome missing_value(const lumo_arg_option *opt) {
    char shortname[3] = {'-', static_cast<char>(opt->shortarg), 0};
    lumo_error(LUMO_ERR_BAD_ARGUMENT, "missing mandatory option for `%s'",
               opt->longarg ? opt->longarg : shortname);
    return outcome::failed;
  }

  // "--name" or "--name=value"; a value may also be the next word.
  outcome long_option(int argc, char **argv, int *i) {
    char *word = argv[*i];
    const char *name = word + 2;
    char *eq = lumo_strchr(name, '=');
    lumo_size_t len = eq ? static_cast<lumo_size_t>(eq - name) : lumo_strlen(name);
    const lumo_arg_option *opt = find_long(options, name, len);
    if (!opt) {
      if (optcall->cmd->flags & LUMO_COMMAND_FLAG_DASH_ARGS)
        return add_ordinary(word);
      lumo_error(LUMO_ERR_BAD_ARGUMENT, "unknown argument `%s'", word);
      return outcome::failed;
    }
    char *value = eq ? eq + 1 : nullptr;
    if (!eq && takes_value(opt) && *i + 1 < argc && argv[*i + 1][0] != '-')
      value = argv[++*i];
    return record(opt, value, word);
  }

  // "-abc": only the last option of a group may take a value, and only
  // from the next word.
  outcome short_group(int argc, char **argv, int *i) {
    char *word = argv[*i];
    const char *group = word + 1;
    if ((optcall->cmd->flags & LUMO_COMMAND_FLAG_DASH_ARGS) && !all_known(options, group))
      return add_ordinary(word);
    for (const char *c = group; *c; c++) {
      const lumo_arg_option *opt = find_short(options, *c);
      if (!opt) {
        char unknown[3] = {'-', *c, 0};
        lumo_error(LUMO_ERR_BAD_ARGUMENT, "unknown argument `%s'", unknown);
        return outcome::failed;
      }
      char *value = nullptr;
      if (!c[1] && takes_value(opt) && *i + 1 < argc) {
        const char *next = argv[*i + 1];
        if (!(value_optional(opt) && next[0] == '-' && next[1]))
          value = argv[++*i];
      }
      outcome o = record(opt, value, word);
      if (o != outcome::next)
        return o;
    }
    return outcome::next;
  }
};

} // namespace

lumo_arg_list *lumo_arg_list_alloc(lumo_optcall_t optcall, int argc, char **argv) {
  const lumo_arg_option *options = optcall->options;
  if (!options)
    return nullptr;

  // The pairs, then an array for each repeatable option.
  lumo_size_t count = 0;
  while (!lumo_optcall_is_end(&options[count]))
    count++;
  lumo_size_t size, slots, array;
  bool overflow = lumo::mul_overflow(count, sizeof(lumo_arg_list), &size) ||
                  !value_slots(argc, argv, &slots) ||
                  lumo::mul_overflow(slots, sizeof(char *), &array);
  for (lumo_size_t i = 0; i < count && !overflow; i++)
    if (options[i].flags & LUMO_OPTION_REPEATABLE)
      overflow = lumo::add_overflow(size, array, &size);
  if (overflow) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
    return nullptr;
  }

  auto *list = static_cast<lumo_arg_list *>(lumo_zalloc(size));
  if (!list)
    return nullptr;
  auto **arrays = reinterpret_cast<char **>(list + count);
  for (lumo_size_t i = 0; i < count; i++)
    if (options[i].flags & LUMO_OPTION_REPEATABLE) {
      list[i].args = arrays;
      arrays += slots;
    }
  return list;
}

int lumo_arg_parse(lumo_optcall_t optcall, int argc, char **argv, lumo_arg_list *usr,
                   char ***args, int *argnum) {
  parser p = {optcall, optcall->options, usr, nullptr, 0};
  bool options_first = optcall->cmd->flags & LUMO_COMMAND_FLAG_OPTIONS_FIRST;
  bool options_ended = false;
  outcome o = outcome::next;

  for (int i = 0; i < argc && o == outcome::next; i++) {
    char *word = argv[i];
    if (options_ended || (options_first && p.num > 0) || word[0] != '-' || !word[1])
      o = p.add_ordinary(word);
    else if (word[1] == '-' && !word[2])
      options_ended = true;
    else if (word[1] == '-')
      o = p.long_option(argc, argv, &i);
    else
      o = p.short_group(argc, argv, &i);
  }

  if (o != outcome::next) {
    lumo_free(p.args);
    return 0;
  }
  *args = p.args;
  *argnum = p.num;
  return 1;
}
