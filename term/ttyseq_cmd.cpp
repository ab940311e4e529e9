// The ttyseq command: lists the terminals of the escape-sequence layer and
// changes their type, encoding and geometry.
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/optcall.h>
#include <lumo/ttyseq.h>

#include "ttyseq_internal.h"

namespace {

// With no arguments the command prints the terminals linked from lumo_ttyseq_outputs; with a
// terminal name it changes that terminal in place. Option results arrive in ctxt->state and are
// indexed by these enumerators, so their order must match the options array. Geometry is parsed
// and the terminal looked up before anything is written, so a malformed size or an unknown name
// changes nothing. The handle kept in cmd lives from module init to fini, which unregisters the
// command before releasing the expansion buffer.
enum { OPTION_ASCII, OPTION_UTF8, OPTION_VISUAL_UTF8, OPTION_GEOMETRY };

constexpr lumo_arg_option options[] = {
    {"ascii", 'a', 0, "Terminal is ASCII-only [default].", nullptr, LUMO_ARG_TYPE_NONE},
    {"utf8", 'u', 0, "Terminal is logical-ordered UTF-8.", nullptr, LUMO_ARG_TYPE_NONE},
    {"visual-utf8", 'v', 0, "Terminal is visually-ordered UTF-8.", nullptr,
     LUMO_ARG_TYPE_NONE},
    {"geometry", 'g', 0, "Terminal has specified geometry.", "WIDTHxHEIGHT.",
     LUMO_ARG_TYPE_STRING},
    {},
};

constinit lumo_optcall_t cmd = nullptr;

lumo_ttyseq_output_state *state_of(lumo_term_output *term) {
  return static_cast<lumo_ttyseq_output_state *>(term->data);
}

const char *encoding_name(uint32_t flags) {
  switch (flags & LUMO_TERM_CODE_TYPE_MASK) {
  case LUMO_TERM_CODE_TYPE_ASCII:
    return "ASCII";
  case LUMO_TERM_CODE_TYPE_CP437:
    return "CP-437";
  case LUMO_TERM_CODE_TYPE_UTF8_LOGICAL:
    return "UTF-8";
  case LUMO_TERM_CODE_TYPE_UTF8_VISUAL:
    return "visually-ordered UTF-8";
  case LUMO_TERM_CODE_TYPE_VISUAL_GLYPHS:
    return "Glyph descriptors";
  default:
    return "Unknown encoding";
  }
}

void list_types() {
  lumo_printf("Current ttyseq types:\n");
  for (lumo_term_output *t = lumo_ttyseq_outputs; t; t = state_of(t)->next) {
    const lumo_ttyseq_output_state *st = state_of(t);
    lumo_printf("%s: %s\t%s\t%dx%d\n", t->name, st->name ? st->name : "",
                encoding_name(t->flags), int(st->size.x), int(st->size.y));
  }
}

// The name "ofconsole" is accepted as an alias for the terminal called "console".
bool matches(const lumo_term_output *t, const char *name) {
  return lumo_strcmp(t->name, name) == 0 ||
         (lumo_strcmp(name, "ofconsole") == 0 && lumo_strcmp(t->name, "console") == 0);
}

// Reads "WIDTHxHEIGHT"; a dimension beyond what a coordinate holds is
// refused like a malformed one.
lumo_err_t parse_geometry(const char *text, unsigned long *w, unsigned long *h) {
  // For "80x24" the first number stops at the 'x', giving 80, and the second is read from the
  // character after it, giving 24.
  const char *end;
  *w = lumo_strtoul(text, &end, 0);
  if (*end != 'x' || *w > 0xffff)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT,
                      "incorrect terminal dimensions specification");
  *h = lumo_strtoul(end + 1, &end, 0);
  if (*h > 0xffff)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT,
                      "incorrect terminal dimensions specification");
  return LUMO_ERR_NONE;
}

lumo_err_t cmd_ttyseq(lumo_optcall_context *ctxt, int argc, char **argv) {
  lumo_arg_list *state = ctxt->state;
  // Options given without a terminal name have no effect: the list is printed all the same.
  if (argc == 0) {
    list_types();
    return LUMO_ERR_NONE;
  }
  // Naming a terminal without an encoding option sets it to ASCII, whatever it had before. If both
  // -v and -u are given, -v wins.
  uint32_t encoding = LUMO_TERM_CODE_TYPE_ASCII;
  if (state[OPTION_VISUAL_UTF8].set)
    encoding = LUMO_TERM_CODE_TYPE_UTF8_VISUAL;
  else if (state[OPTION_UTF8].set)
    encoding = LUMO_TERM_CODE_TYPE_UTF8_LOGICAL;
  unsigned long w = 0, h = 0;
  if (state[OPTION_GEOMETRY].set) {
    lumo_err_t err = parse_geometry(state[OPTION_GEOMETRY].arg, &w, &h);
    if (err)
      return err;
  }
  lumo_term_output *term = lumo_ttyseq_outputs;
  while (term && !matches(term, argv[0]))
    term = state_of(term)->next;
  if (!term)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT,
                      "terminal %s isn't found or it's not handled by ttyseq", argv[0]);
  // Only the encoding bits are replaced; the other flags of the terminal survive.
  term->flags = (term->flags & ~LUMO_TERM_CODE_TYPE_MASK) | encoding;
  // Both values are 0 without -g, so the current size stays. The casts lose nothing because
  // parse_geometry has limited both to 0xffff.
  if (w && h)
    state_of(term)->size = {static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
  // The type change comes last and its error is the command's result, but the new encoding and
  // size remain even when it fails.
  if (argc > 1)
    return lumo_ttyseq_set_current(term, argv[1]);
  return LUMO_ERR_NONE;
}

} // namespace

LUMO_MOD_INIT(ttyseq) {
  cmd = lumo_register_optcall("ttyseq", cmd_ttyseq, 0,
                              "[[-a|-u|-v] [-g WxH] [TERM] [TYPE]]",
                              "Set ttyseq type of TERM to TYPE.\n", options);
}

LUMO_MOD_FINI(ttyseq) {
  lumo_unregister_optcall(cmd);
  cmd = nullptr;
  lumo_ttyseq_tparm_release();
}
