// The parts of the patmatch plug-in: the command (patmatch.cpp), wildcard
// components and their regular expressions (patmatch_pattern.cpp) and the
// expansion of words into device and file names (patmatch_expand.cpp).
#ifndef LUMO_COMMANDS_PATMATCH_INTERNAL_H
#define LUMO_COMMANDS_PATMATCH_INTERNAL_H 1

#include <lumo/types.h>

namespace lumo::patmatch {

// Bounds of one word's expansion: the bytes of one wildcard component (so
// that its expression stays small), the names and bytes of the result and
// the directories listed.  Past the last three the word fails with an error
// rather than exhaust the heap or the time.
constexpr lumo_size_t component_max = 1024;
constexpr uint32_t matches_max = 65536;
constexpr lumo_size_t text_max = 4 << 20;
constexpr uint32_t listings_max = 256;

// The length of the wildcard at text (n bytes left): 1 for * or ?, the
// whole of a bracket expression such as [a-z0-9] or [!.], 0 for none.
lumo_size_t wildcard_length(const char *text, lumo_size_t n);

// The anchored extended expression matching the names that the component
// of n bytes matches; nothing when it is longer than component_max or
// memory is short.
char *component_regex(const char *text, lumo_size_t n);

// A new copy of n bytes of text with each backslash escape removed (the
// byte after a backslash taken literally, a lone trailing one dropped).
char *unescape(const char *text, lumo_size_t n);

// The translator's operation (lumo_filename_translator).
lumo_err_t expand(const char *word, char ***out);

} // namespace lumo::patmatch

#endif
