// The history ring shared by every call of the line editor.
#ifndef LUMO_NORMAL_CMDLINE_INTERNAL_H
#define LUMO_NORMAL_CMDLINE_INTERNAL_H 1

#include <lumo/types.h>

namespace lumo::cmdline {

// Entries in use; entry 0 is the newest.  0 while the ring has no slots.
int history_used();
// Entry i (0 <= i < history_used()); an entry that could not be stored
// reads as the empty line.
const uint32_t *history_entry(int i);
// Stores a copy of the len code points of line as entry i.
void history_replace(int i, const uint32_t *line, lumo_size_t len);
// Makes room for a new empty entry 0, dropping the oldest when full;
// does nothing while the ring has no slots.
void history_push_empty();

} // namespace lumo::cmdline

#endif
