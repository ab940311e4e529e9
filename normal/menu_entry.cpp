// The commands "menuentry" and "submenu": an entry from a block or from
// --source, with the entry's title and arguments made its positional
// parameters through a "setparams" line in front of the block.
#include <lumo/command.h>
#include <lumo/err.h>
#include <lumo/menu.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/optcall.h>
#include <lumo/safemath.h>

namespace {

// Turns a call of either command into one entry for lumo_normal_add_menu_entry. define_entry
// serves both commands, insists on exactly one source for the body, a block or --source, and reads
// the options through the OPT_ indexes, which must therefore follow the order of the options
// table. For a block, make_prefix builds the line that sets the parameters; text from --source is
// passed on without one.
enum { OPT_CLASS, OPT_USERS, OPT_HOTKEY, OPT_SOURCE, OPT_ID, OPT_UNRESTRICTED };

constexpr lumo_arg_option options[] = {
    {"class", 0, LUMO_OPTION_REPEATABLE, "Menu entry type.", "STRING",
     LUMO_ARG_TYPE_STRING},
    {"users", 0, 0, "List of users allowed to boot this entry.", "USERNAME[,USERNAME]",
     LUMO_ARG_TYPE_STRING},
    {"hotkey", 0, 0, "Keyboard key to quickly boot this entry.", "KEYBOARD_KEY",
     LUMO_ARG_TYPE_STRING},
    {"source", 0, 0, "Use STRING as menu entry body.", "STRING", LUMO_ARG_TYPE_STRING},
    {"id", 0, 0, "Menu entry identifier.", "STRING", LUMO_ARG_TYPE_STRING},
    {"unrestricted", 0, 0, "This entry can be booted by any user.", nullptr,
     LUMO_ARG_TYPE_NONE},
    {},
};

constexpr char setparams[] = "setparams";

// "setparams" and each argument in single quotes, a quote inside written
// as '\'' (close, escaped quote, reopen), then a newline.
char *make_prefix(int argc, char **argv) {
  // sizeof counts the NUL and the 1 is for the newline, so the base is 11. Each argument adds 3
  // for a space and two quotes, then 1 per character or 4 for a quote: "it's" adds 3 + 3 + 4 = 10,
  // giving 21 bytes. The second pass writes exactly what is counted here, so the two must change
  // together.
  lumo_size_t size = sizeof(setparams) + 1;
  bool overflow = false;
  // Counting stops at the first overflow, since a wrapped size would give a buffer too small for
  // the second pass.
  for (int i = 0; i < argc && !overflow; i++) {
    overflow = lumo::add_overflow(size, 3, &size);
    for (const char *p = argv[i]; *p && !overflow; p++)
      overflow = lumo::add_overflow(size, *p == '\'' ? 4 : 1, &size);
  }
  if (overflow) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
    return nullptr;
  }
  char *prefix = static_cast<char *>(lumo_malloc(size));
  if (!prefix)
    return nullptr;
  char *out = prefix;
  for (const char *p = setparams; *p; p++)
    *out++ = *p;
  for (int i = 0; i < argc; i++) {
    *out++ = ' ';
    *out++ = '\'';
    for (const char *p = argv[i]; *p; p++) {
      if (*p == '\'') {
        for (const char *q = "'\\''"; *q; q++)
          *out++ = *q;
      } else {
        *out++ = *p;
      }
    }
    *out++ = '\'';
  }
  *out++ = '\n';
  *out = '\0';
  return prefix;
}

lumo_err_t define_entry(lumo_optcall_context *ctxt, int argc, char **argv) {
  lumo_arg_list *state = ctxt->state;
  if (argc == 0)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "missing arguments");
  bool from_source = state[OPT_SOURCE].set;
  if (from_source && ctxt->script)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "multiple menuentry definitions");
  if (!from_source && !ctxt->script)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "no menuentry definition");

  const char *users = state[OPT_USERS].set          ? state[OPT_USERS].arg
                      : state[OPT_UNRESTRICTED].set ? nullptr
                                                    : "";
  char **classes = state[OPT_CLASS].set ? state[OPT_CLASS].args : nullptr;
  const char *id = state[OPT_ID].set ? state[OPT_ID].arg : nullptr;
  const char *hotkey = state[OPT_HOTKEY].set ? state[OPT_HOTKEY].arg : nullptr;
  int submenu = lumo_strcmp(ctxt->optcall->cmd->name, "submenu") == 0;

  if (from_source)
    return lumo_normal_add_menu_entry(argc, const_cast<const char **>(argv), classes, id,
                                      users, hotkey, nullptr, state[OPT_SOURCE].arg,
                                      submenu);

  // The block arrives as the last argument, "{" text "}".
  const char *block = argv[argc - 1];
  lumo_size_t len = lumo_strlen(block);
  if (len < 2 || block[0] != '{' || block[len - 1] != '}')
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "no menuentry definition");
  argc--;
  char *body = lumo_strndup(block + 1, len - 2);
  char *prefix = body ? make_prefix(argc, argv) : nullptr;
  lumo_err_t err = lumo_errno;
  if (prefix)
    err = lumo_normal_add_menu_entry(argc, const_cast<const char **>(argv), classes, id,
                                     users, hotkey, prefix, body, submenu);
  lumo_free(prefix);
  lumo_free(body);
  return err;
}

constexpr unsigned flags = LUMO_COMMAND_FLAG_TAKES_BLOCK | LUMO_COMMAND_FLAG_DASH_ARGS |
                           LUMO_COMMAND_FLAG_EXTRACTOR;

lumo_optcall_t cmd_menuentry, cmd_submenu;

} // namespace

void lumo_menu_commands_init(void) {
  cmd_menuentry = lumo_register_optcall("menuentry", define_entry, flags, "BLOCK",
                                        "Define a menu entry.", options);
  cmd_submenu = lumo_register_optcall("submenu", define_entry, flags, "BLOCK",
                                      "Define a submenu.", options);
}

void lumo_menu_commands_fini(void) {
  lumo_unregister_optcall(cmd_menuentry);
  lumo_unregister_optcall(cmd_submenu);
  cmd_menuentry = cmd_submenu = nullptr;
}
