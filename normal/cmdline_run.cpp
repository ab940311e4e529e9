// The interactive command line of normal mode: a help page on every
// terminal, then lines read with the editor and run by the script engine
// until an exit is asked for.
#include <lumo/auth.h>
#include <lumo/cmdline.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/normal_term.h>
#include <lumo/script.h>
#include <lumo/term.h>
#include <lumo/wipe.h>

namespace {

// Continuation lines of an unfinished command; once one is abandoned, no
// more are asked for.
lumo_err_t continuation_getline(char **line, int, void *data) {
  bool *abandoned = static_cast<bool *>(data);
  *line = *abandoned ? nullptr : lumo_cmdline_get(">");
  if (!*line)
    *abandoned = true;
  return LUMO_ERR_NONE;
}

void show_help(int nested) {
  char *help = lumo_xasprintf(
      lumo_lingua("Line editing: TAB lists possible completions: commands for the "
                  "first word, devices or files elsewhere. %s"),
      nested ? lumo_lingua("ESC at any time exits.") : "");
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next) {
    lumo_normal_init_page(term, 1);
    if (term->setcursor)
      term->setcursor(term, 1);
    if (help) {
      unsigned width = lumo_term_width(term);
      bool narrow = width < 30;
      lumo_print_message_indented(help, narrow ? 0 : 3, narrow ? 0 : 6, term);
    }
    for (int i = 0; i < 3; i++)
      lumo_putcode('\n', term);
  }
  lumo_free(help);
}

} // namespace

// Only the superusers get the command line; with force_auth (the command
// line that ends normal mode's start) the check is asked again until it
// passes, as there is nothing to go back to.
void lumo_cmdline_run(int nested, int force_auth) {
  while (lumo_auth_check_authentication(nullptr)) {
    lumo_print_error();
    lumo_errno = LUMO_ERR_NONE;
    if (!force_auth || lumo_normal_exit_level)
      return;
  }
  show_help(nested);
  while (!lumo_normal_exit_level) {
    lumo_print_error();
    lumo_errno = LUMO_ERR_NONE;
    char *line = lumo_cmdline_get(lumo_lingua("lumo>"));
    if (!line) {
      if (nested)
        break;
      continue;
    }
    bool abandoned = false;
    lumo_normal_parse_line(line, continuation_getline, &abandoned);
    // It may have held a secret (a password given to a user).
    lumo::wipe(line, lumo_strlen(line));
    lumo_free(line);
  }
}
