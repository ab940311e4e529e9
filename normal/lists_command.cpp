// command.lst: lines "name: module", or "*name: module" for a command
// that its plug-in registers with priority, become placeholder commands.
// usage.lst beside it: lines "name: USAGE" give those placeholders the
// usage line of the real command, so that help lists them with it before
// their plug-ins are loaded.
#include <lumo/err.h>
#include <lumo/normal.h>

#include "lists_internal.h"

namespace {

// Splits each line of the list in place and registers a placeholder from a name pointer, its
// length and the rest of the line as the module. A list that opens replaces the earlier
// placeholders, while one that cannot be opened leaves them as they were.
void read_line(const char *line) {
  lumo::lists::line_cursor c(line);
  c.skip_space();
  int prio = 0;
  if (c.peek() == '*') {
    prio = 1;
    c.advance();
  }
  const char *name = c.position();
  if (!lumo::lists::is_printable(c.peek()) || !c.find(':') || c.position() == name)
    return;
  lumo_size_t name_len = lumo_size_t(c.position() - name);
  c.advance();
  c.skip_blanks();
  if (!lumo::lists::is_printable(c.peek()))
    return;
  const char *modname = c.position();
  if (lumo::lists::module_loaded(modname))
    return;
  // A failed registration costs only this line: the error is cleared and reading goes on.
  if (lumo::lists::register_placeholder(name, name_len, modname, prio))
    lumo_errno = LUMO_ERR_NONE;
}

// The usage line runs from after the blanks behind the ':' to the end of
// the line; it may be empty.
void read_usage_line(const char *line) {
  lumo::lists::line_cursor c(line);
  c.skip_space();
  const char *name = c.position();
  if (!lumo::lists::is_printable(c.peek()) || !c.find(':'))
    return;
  lumo_size_t name_len = lumo_size_t(c.position() - name);
  c.advance();
  c.skip_blanks();
  lumo::lists::set_placeholder_usage(name, name_len, c.position());
}

} // namespace

void read_command_list(const char *prefix) {
  lumo::lists::read_list(prefix, "command.lst", lumo::lists::remove_placeholders,
                         read_line);
  lumo::lists::read_list(
      prefix, "usage.lst", [] {}, read_usage_line);
}
