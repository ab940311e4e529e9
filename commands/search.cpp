// search: the option-taking front end of the three device searches.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/optcall.h>
#include <lumo/search.h>

namespace {

// Gathers the options of one search command into a search kind, a key, a variable name and a flat
// list of device hints, then hands them to one of three search functions. cmd_search counts the
// hints with count_values, allocates exactly that many slots and fills them with append_values, so
// both passes must cover the same options. The enumerators index ctxt->state and must keep the
// order of the rows in the options table: a row added to one needs its place in the other.
enum {
  OPT_FILE,
  OPT_LABEL,
  OPT_FS_UUID,
  OPT_SET,
  OPT_NO_FLOPPY,
  OPT_HINT,
  OPT_HINT_IEEE1275,
  OPT_HINT_BIOS,
  OPT_HINT_BAREMETAL,
  OPT_HINT_EFI,
  OPT_HINT_ARC,
};

#define HINT_TAIL "If HINT ends in comma, also try subpartitions"

// The hints for firmware this loader never runs on are accepted and
// ignored, and not offered.

constexpr lumo_arg_option options[] = {
    {"file", 'f', 0, "Search devices by a file.", nullptr, LUMO_ARG_TYPE_NONE},
    {"label", 'l', 0, "Search devices by a filesystem label.", nullptr,
     LUMO_ARG_TYPE_NONE},
    {"fs-uuid", 'u', 0, "Search devices by a filesystem UUID.", nullptr,
     LUMO_ARG_TYPE_NONE},
    {"set", 's', LUMO_OPTION_VALUE_OPTIONAL, "Set a variable to the first device found.",
     "VARNAME", LUMO_ARG_TYPE_STRING},
    {"no-floppy", 'n', 0, "Do not probe any floppy drive.", nullptr, LUMO_ARG_TYPE_NONE},
    {"hint", 'h', LUMO_OPTION_REPEATABLE, "First try the device HINT. " HINT_TAIL, "HINT",
     LUMO_ARG_TYPE_STRING},
    {"hint-ieee1275", 0, LUMO_OPTION_REPEATABLE | LUMO_OPTION_HIDDEN,
     "First try the device HINT if currently running on IEEE1275. " HINT_TAIL, "HINT",
     LUMO_ARG_TYPE_STRING},
    {"hint-bios", 0, LUMO_OPTION_REPEATABLE | LUMO_OPTION_HIDDEN,
     "First try the device HINT if currently running on BIOS. " HINT_TAIL, "HINT",
     LUMO_ARG_TYPE_STRING},
    {"hint-baremetal", 0, LUMO_OPTION_REPEATABLE,
     "First try the device HINT if direct hardware access is supported. " HINT_TAIL,
     "HINT", LUMO_ARG_TYPE_STRING},
    {"hint-efi", 0, LUMO_OPTION_REPEATABLE,
     "First try the device HINT if currently running on EFI. " HINT_TAIL, "HINT",
     LUMO_ARG_TYPE_STRING},
    {"hint-arc", 0, LUMO_OPTION_REPEATABLE | LUMO_OPTION_HIDDEN,
     "First try the device HINT if currently running on ARC. " HINT_TAIL, "HINT",
     LUMO_ARG_TYPE_STRING},
    {nullptr, 0, 0, nullptr, nullptr, 0},
};

unsigned count_values(const lumo_arg_list &opt) {
  unsigned n = 0;
  if (opt.set)
    for (char **v = opt.args; *v; v++)
      n++;
  return n;
}

// Continues at n and moves it on, so that successive calls lay their hints end to end: with two
// --hint and one --hint-efi, n goes 0, 2, 3. Only the pointers are stored; the strings stay with
// the option state.
void append_values(const lumo_arg_list &opt, char **hints, unsigned &n) {
  if (opt.set)
    for (char **v = opt.args; *v; v++)
      hints[n++] = *v;
}

lumo_err_t cmd_search(lumo_optcall_context *ctxt, int argc, char **argv) {
  const lumo_arg_list *state = ctxt->state;
  unsigned nhints = count_values(state[OPT_HINT]) + count_values(state[OPT_HINT_EFI]) +
                    count_values(state[OPT_HINT_BAREMETAL]);
  char **hints = nullptr;
  // Without hints no array is allocated, and the search gets a null pointer with a count of 0.
  if (nhints) {
    hints = static_cast<char **>(lumo_calloc(nhints, sizeof(char *)));
    if (!hints)
      return lumo_errno;
    unsigned n = 0;
    // Plain hints come first, then EFI, then bare-metal ones, whatever their order on the command
    // line.
    append_values(state[OPT_HINT], hints, n);
    append_values(state[OPT_HINT_EFI], hints, n);
    append_values(state[OPT_HINT_BAREMETAL], hints, n);
  }

  // Hint options of other platforms may arrive as plain words.
  int i = 0;
  while (i < argc && lumo_strncmp(argv[i], "--hint-", 7) == 0)
    i++;

  // The first word left is the key; var stays null unless --set was given.
  const char *var = nullptr, *key = i < argc ? argv[i] : nullptr;
  if (state[OPT_SET].set) {
    var = state[OPT_SET].arg ? state[OPT_SET].arg : "root";
    // A value given to --set with no key after it is taken as the key: `search --label --set=data`
    // looks for the label data and sets root.
    if (state[OPT_SET].arg && !key) {
      key = state[OPT_SET].arg;
      var = "root";
    }
  }

  lumo_err_t err;
  int no_floppy = state[OPT_NO_FLOPPY].set;
  // With several kinds given, label wins over UUID and UUID over file. Each branch, errors
  // included, falls through to the release of the hints.
  if (!key)
    err = lumo_error(LUMO_ERR_BAD_ARGUMENT, "one argument expected");
  else if (state[OPT_LABEL].set)
    err = lumo_locbyname(key, var, no_floppy, hints, nhints);
  else if (state[OPT_FS_UUID].set)
    err = lumo_locbyid(key, var, no_floppy, hints, nhints);
  else if (state[OPT_FILE].set)
    err = lumo_locbypath(key, var, no_floppy, hints, nhints);
  else
    err = lumo_error(LUMO_ERR_INVALID_COMMAND, "unspecified search type");
  lumo_free(hints);
  return err;
}

constinit lumo_optcall_t registered;

} // namespace

LUMO_MOD_INIT(search) {
  registered = lumo_register_optcall(
      "search", cmd_search, LUMO_COMMAND_FLAG_DASH_ARGS | LUMO_COMMAND_FLAG_EXTRACTOR,
      "[-f|-l|-u|-s|-n] [--hint HINT [--hint HINT] ...] NAME",
      "Search devices by file, filesystem label or filesystem UUID. If --set is "
      "specified, the first device found is set to a variable. If no variable name is "
      "specified, `root' is used.",
      options);
}

LUMO_MOD_FINI(search) { lumo_unregister_optcall(registered); }
