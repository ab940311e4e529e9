// Wildcard expansion of command arguments: the script engine asks the
// translator installed in its hook to expand each argument into the device
// and file names it matches.  The patmatch plug-in installs one.
#ifndef LUMO_WILDCARD_H
#define LUMO_WILDCARD_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

struct lumo_filename_translator {
  // Stores in *out nothing (the word has no wildcard, or it matched
  // nothing) or a new list of new strings ended by an empty entry.  An
  // error fails the expansion of the whole command line.
  lumo_err_t (*expand)(const char *word, char ***out);
};

// Held by the script engine (the normal plug-in); none while no translator
// is loaded.
LUMO_EXPORT extern struct lumo_filename_translator *lumo_wildcard_translator;

LUMO_END_DECLS

#endif
