// The escape-sequence terminal layer: turns a byte stream into an output
// and an input terminal.  The owner supplies a byte writer and a byte
// reader; this layer tracks the cursor, sends the escape strings of a
// terminal type and decodes the key sequences terminals send.
#ifndef LUMO_TTYSEQ_H
#define LUMO_TTYSEQ_H 1

#include <lumo/term.h>
#include <lumo/types.h>

#define LUMO_TTYSEQ_PENDING_MAX 6

LUMO_BEGIN_DECLS

// Held in an output terminal's data field; owned by the terminal's owner.
// The escape strings are owned copies and may be none.
struct lumo_ttyseq_output_state {
  struct lumo_term_output *next;
  char *name;
  char *gotoxy;
  char *cls;
  char *reverse_video_on;
  char *reverse_video_off;
  char *cursor_on;
  char *cursor_off;
  char *setcolor;
  struct lumo_term_coordinate size;
  struct lumo_term_coordinate pos;
  void (*put)(struct lumo_term_output *term, uint8_t c);
  void *owner;
};

// Held in an input terminal's data field.
struct lumo_ttyseq_input_state {
  int input_buf[LUMO_TTYSEQ_PENDING_MAX];
  int npending;
  int (*readkey)(struct lumo_term_input *term);
  void *owner;
};

LUMO_EXPORT lumo_err_t lumo_ttyseq_output_register(struct lumo_term_output *term,
                                                   const char *type);
LUMO_EXPORT lumo_err_t lumo_ttyseq_output_unregister(struct lumo_term_output *term);
LUMO_EXPORT lumo_err_t lumo_ttyseq_set_current(struct lumo_term_output *term,
                                               const char *type);
LUMO_EXPORT const char *lumo_ttyseq_get_current(struct lumo_term_output *term);
// Expands a parameterised string with nparams integer parameters (at most
// nine are used; the others are 0); none in gives "" out.  The result
// stays valid until the next call.
LUMO_EXPORT const char *lumo_ttyseq_tparm(const char *str, unsigned nparams, ...);

LUMO_EXPORT lumo_err_t lumo_ttyseq_output_init(struct lumo_term_output *term);
LUMO_EXPORT void lumo_ttyseq_putchar(struct lumo_term_output *term,
                                     const struct lumo_unicode_glyph *c);
LUMO_EXPORT struct lumo_term_coordinate lumo_ttyseq_getwh(struct lumo_term_output *term);
LUMO_EXPORT struct lumo_term_coordinate lumo_ttyseq_getxy(struct lumo_term_output *term);
LUMO_EXPORT void lumo_ttyseq_gotoxy(struct lumo_term_output *term,
                                    struct lumo_term_coordinate pos);
LUMO_EXPORT void lumo_ttyseq_cls(struct lumo_term_output *term);
LUMO_EXPORT void lumo_ttyseq_setcolorstate(struct lumo_term_output *term,
                                           lumo_term_color_state state);
LUMO_EXPORT void lumo_ttyseq_setcursor(struct lumo_term_output *term, int on);

LUMO_EXPORT lumo_err_t lumo_ttyseq_input_init(struct lumo_term_input *term);
LUMO_EXPORT int lumo_ttyseq_getkey(struct lumo_term_input *term);

LUMO_END_DECLS

#endif
