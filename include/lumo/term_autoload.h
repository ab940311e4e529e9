// Terminals whose plug-in is loaded on first use: pairs of a terminal
// name and the plug-in that provides it, read from terminal.lst.
#ifndef LUMO_TERM_AUTOLOAD_H
#define LUMO_TERM_AUTOLOAD_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

struct lumo_term_autoload {
  struct lumo_term_autoload *next;
  // A name ending in '*' stands for every name with that prefix.
  char *name;
  char *modname;
};

// Later lines of the file come first.
LUMO_EXPORT extern struct lumo_term_autoload *lumo_term_input_autoload;
LUMO_EXPORT extern struct lumo_term_autoload *lumo_term_output_autoload;

LUMO_END_DECLS

#endif
