// Message catalogs: the lingua plug-in translates messages through the
// MO catalogs of the language `lang` and installs its lookup as the
// kernel's lumo_lingua hook.  A translation it returns lives until `lang`,
// `locale_dir`, `secondary_locale_dir` or the prefix changes; callers use
// it at once and never keep it.
#ifndef LUMO_LINGUA_H
#define LUMO_LINGUA_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

// Loads the primary catalog again for `lang` and `locale_dir` with the
// prefix given, which normal mode calls before a new prefix is stored; a
// failure is printed.
LUMO_EXPORT void lumo_lingua_reread_prefix(const char *prefix);

LUMO_END_DECLS

#endif
