// The read command: stores a line typed at the keyboard in a variable.
// There is no line editing: every byte but the line end is kept.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/term.h>

namespace {

// Room kept beyond the stored bytes, the terminating NUL among it.
constexpr lumo_size_t spare = 5;

lumo_command_t cmd;

lumo_err_t cmd_read(lumo_command_t, int argc, char **argv) {
  auto *line = static_cast<char *>(lumo_malloc(spare));
  if (!line)
    return lumo_errno;
  lumo_size_t len = 0;
  for (;;) {
    char c = char(lumo_getkey() & 0xff);
    if (c == '\n' || c == '\r')
      break;
    line[len++] = c;
    if (c >= 0x20 && c <= 0x7e)
      lumo_printf("%c", c);
    auto *grown = static_cast<char *>(lumo_realloc(line, len + spare));
    if (!grown) {
      lumo_free(line);
      return lumo_errno;
    }
    line = grown;
  }
  line[len] = '\0';
  if (argc > 0)
    lumo_env_set(argv[0], line);
  lumo_free(line);
  return LUMO_ERR_NONE;
}

} // namespace

LUMO_MOD_INIT(read) {
  cmd = lumo_register_command_prio("read", cmd_read, "[ENVVAR]",
                                   "Set variable with user input.", 0);
}

LUMO_MOD_FINI(read) {
  if (cmd)
    lumo_unregister_command(cmd);
  cmd = nullptr;
}
