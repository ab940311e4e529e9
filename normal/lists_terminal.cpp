// terminal.lst: lines "iNAME: module" and "oNAME: module" name the plug-in
// that provides an input or output terminal; a name ending in '*' covers
// every name with that prefix.
#include <lumo/err.h>
#include <lumo/normal.h>
#include <lumo/term_autoload.h>

#include "lists_internal.h"

// Turns each line into an entry owning two heap strings and pushes it onto the input or output
// list, chosen by its first letter. Both list heads are globals, so the entries outlast the read;
// they are freed together, at shutdown or once a newly opened file replaces them.
lumo_term_autoload *lumo_term_input_autoload;
lumo_term_autoload *lumo_term_output_autoload;

namespace {

void free_list(lumo_term_autoload **list) {
  while (lumo_term_autoload *entry = *list) {
    *list = entry->next;
    lumo_free(entry->name);
    lumo_free(entry->modname);
    lumo_free(entry);
  }
}

void read_line(const char *line) {
  lumo::lists::line_cursor c(line);
  c.skip_space();
  lumo_term_autoload **list;
  if (c.peek() == 'i')
    list = &lumo_term_input_autoload;
  else if (c.peek() == 'o')
    list = &lumo_term_output_autoload;
  else
    return;
  // The letter is not part of the name: "ifoo: bar" stores "foo" and "bar" in the input list,
  // while "i: bar" has no name and is dropped.
  c.advance();
  const char *name = c.position();
  if (!c.find(':') || c.position() == name)
    return;
  const char *name_end = c.position();
  c.advance();
  c.skip_blanks();
  if (c.done())
    return;
  auto *entry =
      static_cast<lumo_term_autoload *>(lumo_zalloc(sizeof(lumo_term_autoload)));
  if (entry) {
    entry->name = lumo_strndup(name, lumo_size_t(name_end - name));
    entry->modname = c.copy_rest();
  }
  if (!entry || !entry->name || !entry->modname) {
    if (entry) {
      lumo_free(entry->name);
      lumo_free(entry->modname);
    }
    lumo_free(entry);
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  // Pushed at the head, so later lines of the file come first.
  entry->next = *list;
  *list = entry;
}

} // namespace

namespace lumo::lists {

void free_terminal_lists() {
  free_list(&lumo_term_input_autoload);
  free_list(&lumo_term_output_autoload);
}

} // namespace lumo::lists

void read_terminal_list(const char *prefix) {
  // When the file cannot be opened, the previous lists stay in place.
  lumo::lists::read_list(prefix, "terminal.lst", lumo::lists::free_terminal_lists,
                         read_line);
}
