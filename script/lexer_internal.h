// What the token scanner uses of the lexer state's buffers.
#ifndef LUMO_SCRIPT_LEXER_INTERNAL_H
#define LUMO_SCRIPT_LEXER_INTERNAL_H 1

#include <lumo/script.h>

namespace lumo::script {

// Empties the text of the part being built.
void part_reset(lumo_lexer_state *lexer);

// Appends n bytes to the part being built; false when the buffer could not
// grow (reported, the error count raised, the text dropped).
bool part_append(lumo_parse_state *state, const char *text, lumo_size_t n);

// Appends n bytes of matched text to the block recording, if one is on.
void record_bytes(lumo_parse_state *state, const char *text, lumo_size_t n);

} // namespace lumo::script

#endif
