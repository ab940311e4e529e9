// The eval command: joins its arguments with spaces and runs the text as
// script in the caller's scope.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/script.h>

namespace {

lumo_command_t cmd;

lumo_err_t cmd_eval(lumo_command_t, int argc, char **argv) {
  if (argc == 0)
    return LUMO_ERR_NONE;
  // Each word is followed by a space; the last one's becomes the NUL.
  lumo_size_t size = lumo_size_t(argc);
  for (int i = 0; i < argc; i++)
    size += lumo_strlen(argv[i]);
  auto *text = static_cast<char *>(lumo_malloc(size));
  if (!text)
    return lumo_errno;
  char *p = text;
  for (int i = 0; i < argc; i++) {
    lumo_size_t len = lumo_strlen(argv[i]);
    lumo_memmove(p, argv[i], len);
    p += len;
    *p++ = ' ';
  }
  p[-1] = '\0';
  lumo_err_t err = lumo_script_execute_sourcecode(text);
  lumo_free(text);
  return err;
}

} // namespace

LUMO_MOD_INIT(eval) {
  cmd = lumo_register_command_prio("eval", cmd_eval, "STRING ...",
                                   "Evaluate arguments as LUMO commands", 0);
}

LUMO_MOD_FINI(eval) {
  if (cmd)
    lumo_unregister_command(cmd);
  cmd = nullptr;
}
