// Terminal measures: size with defaults, and the width of one glyph.  The
// normal plug-in compiles this file too, because these are not among the
// kernel's exports.
#include <lumo/term.h>

unsigned lumo_term_width(lumo_term_output_t term) {
  unsigned w = term->getwh(term).x;
  return w ? w : 80;
}

unsigned lumo_term_height(lumo_term_output_t term) {
  unsigned h = term->getwh(term).y;
  return h ? h : 24;
}

// Combining marks take no column on terminals that compose glyphs.
namespace {

bool is_combining(uint32_t code) {
  return (code >= 0x0300 && code <= 0x036f) || (code >= 0x1ab0 && code <= 0x1aff) ||
         (code >= 0x1dc0 && code <= 0x1dff) || (code >= 0x20d0 && code <= 0x20ff) ||
         (code >= 0xfe20 && code <= 0xfe2f);
}

} // namespace

lumo_size_t lumo_term_getcharwidth(lumo_term_output_t term,
                                   const struct lumo_unicode_glyph *c) {
  if (c->base == '\t')
    return 8;
  if (term->getcharwidth)
    return term->getcharwidth(term, c);
  switch (term->flags & LUMO_TERM_CODE_TYPE_MASK) {
  case LUMO_TERM_CODE_TYPE_UTF8_LOGICAL:
  case LUMO_TERM_CODE_TYPE_UTF8_VISUAL:
  case LUMO_TERM_CODE_TYPE_VISUAL_GLYPHS:
    return is_combining(c->base) ? 0 : 1;
  default:
    return 1;
  }
}
