// The patmatch plug-in: the "patmatch" command, which matches a string
// against an extended regular expression and stores its groups in
// variables, and the wildcard translator of the script engine.
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/guard.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/optcall.h>
#include <lumo/regex.h>
#include <lumo/safemath.h>
#include <lumo/wildcard.h>

#include "patmatch_internal.h"

namespace {

enum { OPTION_SET };

constexpr lumo_arg_option options[] = {
    {"set", 's', LUMO_OPTION_REPEATABLE, "Store matched component NUMBER in VARNAME.",
     "[NUMBER:]VARNAME", LUMO_ARG_TYPE_STRING},
    {},
};

lumo_optcall_t cmd;

lumo_filename_translator translator = {lumo::patmatch::expand};

lumo_err_t regex_error(lumo_err_t code, int status, const lumo_regex_t *re) {
  char message[80];
  lumo_regerror(status, re, message, sizeof(message));
  return lumo_error(code, "%s", message);
}

// The group number of a --set value before its colon: decimal digits
// only; a number past the last group (however large) gives nslots.
bool parse_group(const char *text, lumo_size_t n, lumo_size_t nslots,
                 lumo_size_t *group) {
  if (n == 0)
    return false;
  lumo_size_t value = 0;
  for (lumo_size_t i = 0; i < n; i++) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    if (value < nslots)
      value = value * 10 + lumo_size_t(text[i] - '0');
  }
  *group = value < nslots ? value : nslots;
  return true;
}

// Sets the variable of one --set value to its group, or unsets it when the
// group does not exist or took no part in the match.
lumo_err_t store_group(const char *assignment, const char *subject,
                       const lumo_regmatch_t *slots, lumo_size_t nslots) {
  const char *colon = lumo_strchr(assignment, ':');
  const char *name = assignment;
  lumo_size_t group = 1;
  if (colon) {
    if (!parse_group(assignment, lumo_size_t(colon - assignment), nslots, &group))
      return lumo_error(LUMO_ERR_BAD_ARGUMENT, "invalid variable name format %s",
                        assignment);
    name = colon + 1;
  }
  if (group >= nslots || slots[group].rm_so < 0) {
    lumo_env_unset(name);
    return LUMO_ERR_NONE;
  }
  lumo::heap_ptr<char> value(
      lumo_strndup(subject + slots[group].rm_so,
                   lumo_size_t(slots[group].rm_eo - slots[group].rm_so)));
  if (!value)
    return lumo_errno;
  return lumo_env_set(name, value.get());
}

lumo_err_t cmd_patmatch(lumo_optcall_context *ctxt, int argc, char **argv) {
  if (argc != 2)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "two arguments expected");
  lumo_regex_t re;
  int status = lumo_regcomp(&re, argv[0], REG_EXTENDED);
  // A pattern that does not compile is a mistake worth showing, unlike a
  // string that does not match.
  if (status != REG_OK)
    return regex_error(LUMO_ERR_BAD_ARGUMENT, status, &re);
  auto free_re = lumo::scope_guard([&] { lumo_regfree(&re); });

  lumo_size_t nslots;
  lumo_size_t bytes;
  if (lumo::add_overflow(re.re_nsub, lumo_size_t(1), &nslots) ||
      lumo::mul_overflow(nslots, sizeof(lumo_regmatch_t), &bytes))
    return lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
  lumo::heap_ptr<lumo_regmatch_t> slots(
      static_cast<lumo_regmatch_t *>(lumo_malloc(bytes)));
  if (!slots)
    return lumo_errno;
  status = lumo_regexec(&re, argv[1], nslots, slots.get(), 0);
  if (status != REG_OK)
    return regex_error(LUMO_ERR_TEST_FAILURE, status, &re);

  const lumo_arg_list &set = ctxt->state[OPTION_SET];
  for (int i = 0; i < set.set; i++)
    if (lumo_err_t err = store_group(set.args[i], argv[1], slots.get(), nslots))
      return err;
  return LUMO_ERR_NONE;
}

} // namespace

LUMO_MOD_INIT(patmatch) {
  cmd = lumo_register_optcall("patmatch", cmd_patmatch, 0, "PATMATCH STRING",
                              "Test if PATMATCH matches STRING.", options);
  lumo_wildcard_translator = &translator;
}

LUMO_MOD_FINI(patmatch) {
  lumo_wildcard_translator = nullptr;
  lumo_unregister_optcall(cmd);
  cmd = nullptr;
}
