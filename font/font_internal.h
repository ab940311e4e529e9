// Shared inside the font plug-in.
#ifndef LUMO_FONT_INTERNAL_H
#define LUMO_FONT_INTERNAL_H 1

#include <lumo/font.h>

// Reads a PF2 header from an open file, which the font then owns (closed
// on failure); the font is not put on the list.
lumo_font_t lumo_font_read(lumo_file_t file);
// Closes the file and frees the index, the glyphs read and the font.
void lumo_font_free(lumo_font *font);
// Frees every font loaded, on the list or dropped from it.
void lumo_font_free_all(void);
// Frees the scratch glyphs of composition.
void lumo_font_compose_fini(void);

#endif
