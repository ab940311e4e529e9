// Ctrl-x in the entry editor: the edited lines run as a script in a scope
// of its own, a submenu's in a variable context with an empty menu, and a
// loaded system boots afterwards.  The stored entry is left as it was.
#include <lumo/command.h>
#include <lumo/err.h>
#include <lumo/loader.h>
#include <lumo/menu.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/normal_term.h>
#include <lumo/safemath.h>
#include <lumo/script.h>
#include <lumo/unicode.h>

#include "menu_entry_editor.h"
#include "menu_internal.h"

namespace lumo::editor {

namespace {

// Every line as UTF-8 followed by a newline; none when memory is short.
char *script_text(const lumo_editor *ed) {
  lumo_size_t size = 1;
  for (int i = 0; i < ed->num_lines; i++) {
    const lumo_editor_line &line = ed->lines[i];
    if (lumo::add_overflow(
            size, lumo_get_num_of_utf8_bytes(line.buf, lumo_size_t(line.len)), &size) ||
        lumo::add_overflow(size, 1, &size)) {
      lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
      return nullptr;
    }
  }
  char *script = static_cast<char *>(lumo_malloc(size));
  if (!script)
    return nullptr;
  char *out = script;
  for (int i = 0; i < ed->num_lines; i++) {
    const lumo_editor_line &line = ed->lines[i];
    out += lumo_ucs4_to_utf8(line.buf, lumo_size_t(line.len),
                             reinterpret_cast<uint8_t *>(out),
                             size - lumo_size_t(out - script));
    *out++ = '\n';
  }
  *out = '\0';
  return script;
}

void boot_loaded(void) {
  lumo_command_t boot = lumo_command_find("boot");
  if (!boot)
    return;
  char *argv[] = {nullptr};
  boot->func(boot, 0, argv);
}

} // namespace

void run_text(lumo_editor *ed) {
  lumo_cls();
  lumo_printf("  ");
  lumo_printf_("Booting a command list");
  lumo_printf("\n\n");
  unsigned printed = lumo_err_printed_errors;
  if (ed->submenu && !lumo::menu::open_submenu(false)) {
    lumo_print_error();
    return;
  }
  char *script = script_text(ed);
  if (!script) {
    if (ed->submenu)
      lumo_env_context_close();
    lumo_print_error();
    return;
  }
  char *no_args[] = {nullptr};
  lumo_script_execute_new_scope(script, 0, no_args);
  lumo_free(script);
  if (lumo_err_printed_errors != printed)
    lumo_wait_after_message();
  if (lumo_errno == LUMO_ERR_NONE && lumo_loader_is_loaded())
    boot_loaded();
  if (ed->submenu)
    lumo::menu::close_submenu(false);
  if (lumo_errno != LUMO_ERR_NONE) {
    lumo_print_error();
    lumo_wait_after_message();
  }
}

} // namespace lumo::editor
