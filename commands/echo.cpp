// The echo command: prints its arguments separated by spaces.
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/optcall.h>
#include <lumo/term.h>

namespace {

// Copies each argument into a heap buffer of its own, replacing escapes when asked, and prints it
// before turning to the next. The enumerators index the parsed option state, so they must keep the
// order of the option table. One newline flag serves the whole call: it starts out from -n, and an
// escape in an argument can still clear it.
enum { OPTION_NO_NEWLINE, OPTION_ESCAPES };

constexpr lumo_arg_option options[] = {
    {nullptr, 'n', 0, "Do not output the trailing newline.", nullptr, LUMO_ARG_TYPE_NONE},
    {nullptr, 'e', 0, "Enable interpretation of backslash escapes.", nullptr,
     LUMO_ARG_TYPE_NONE},
    {},
};

lumo_optcall_t cmd;

// Replaces the backslash sequences of src into dest, which has room for
// src; \c turns the trailing newline off.
void unescape(char *dest, const char *src, bool *newline) {
  while (*src) {
    if (*src != '\\') {
      *dest++ = *src++;
      continue;
    }
    char c = src[1];
    // A lone backslash at the end is dropped; stepping over two bytes here would carry src past
    // the terminating NUL.
    if (!c)
      break;
    src += 2;
    switch (c) {
    case '\\':
      *dest++ = '\\';
      break;
    case 'a':
      *dest++ = '\a';
      break;
    case 'f':
      *dest++ = '\f';
      break;
    case 'n':
      *dest++ = '\n';
      break;
    case 'r':
      *dest++ = '\r';
      break;
    case 't':
      *dest++ = '\t';
      break;
    case 'v':
      *dest++ = '\v';
      break;
    // Only the flag changes: the rest of this argument and the ones after it are still printed.
    case 'c':
      *newline = false;
      break;
    // An unknown sequence leaves nothing behind, so a\qb becomes ab.
    default:
      break;
    }
  }
  *dest = 0;
}

lumo_err_t cmd_echo(lumo_optcall_context *ctxt, int argc, char **argv) {
  bool newline = !ctxt->state[OPTION_NO_NEWLINE].set;
  bool escapes = ctxt->state[OPTION_ESCAPES].set;

  for (int i = 0; i < argc; i++) {
    lumo_size_t len = lumo_strlen(argv[i]);
    // The argument's length plus the NUL is enough in both cases, as a two-byte sequence shrinks
    // to one byte or none.
    auto *buf = static_cast<char *>(lumo_malloc(len + 1));
    if (!buf)
      return lumo_errno;
    if (escapes)
      unescape(buf, argv[i], &newline);
    else
      lumo_memmove(buf, argv[i], len + 1);
    lumo_xputs(buf);
    lumo_free(buf);
    if (i + 1 < argc)
      lumo_printf(" ");
  }
  if (newline)
    lumo_printf("\n");
  lumo_refresh();
  return LUMO_ERR_NONE;
}

} // namespace

LUMO_MOD_INIT(echo) {
  cmd = lumo_register_optcall(
      "echo", cmd_echo, LUMO_COMMAND_FLAG_DASH_ARGS | LUMO_COMMAND_FLAG_OPTIONS_FIRST,
      "[-e|-n] STRING", "Display a line of text.", options);
}

LUMO_MOD_FINI(echo) {
  lumo_unregister_optcall(cmd);
  cmd = nullptr;
}
