// Shared between the files of the escape-sequence layer.
#ifndef LUMO_TERM_TTYSEQ_INTERNAL_H
#define LUMO_TERM_TTYSEQ_INTERNAL_H 1

#include <lumo/ttyseq.h>

LUMO_BEGIN_DECLS

// Frees the expansion buffer (at plug-in end).
void lumo_ttyseq_tparm_release(void);

// The output terminals registered with this layer, newest first.
extern struct lumo_term_output *lumo_ttyseq_outputs;

LUMO_END_DECLS

#endif
