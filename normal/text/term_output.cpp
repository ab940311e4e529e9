// Delivering glyphs and code points to terminals of each code type, and
// the routine that prints code points with margins, wrapping and backlog.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal_term.h>

namespace {

unsigned code_type(lumo_term_output_t term) {
  return term->flags & LUMO_TERM_CODE_TYPE_MASK;
}

bool is_visual(lumo_term_output_t term) {
  unsigned t = code_type(term);
  return t == LUMO_TERM_CODE_TYPE_UTF8_VISUAL || t == LUMO_TERM_CODE_TYPE_VISUAL_GLYPHS;
}

void send_code(lumo_term_output_t term, uint32_t code, int width) {
  lumo_unicode_glyph g = {};
  g.base = code;
  g.estimated_width = width;
  term->putchar(term, &g);
}

void send_utf8(lumo_term_output_t term, uint32_t code, int *width) {
  uint8_t bytes[4];
  int n = lumo_encode_utf8_character(bytes, bytes + 4, code);
  if (n < 0) {
    bytes[0] = '?';
    n = 1;
  }
  for (int i = 0; i < n; i++) {
    send_code(term, bytes[i], *width);
    *width = 0;
  }
}

struct Fallback {
  uint16_t code;
  uint8_t ascii;
  uint8_t cp437;
};

constexpr Fallback kFallbacks[] = {
    {0x2190, '<', 27},  {0x2191, '^', 24},  {0x2192, '>', 26},  {0x2193, 'v', 25},
    {0x2195, '?', 18},  {0x2501, '-', 196}, {0x2503, '|', 179}, {0x250f, '+', 218},
    {0x2513, '+', 191}, {0x2517, '+', 192}, {0x251b, '+', 217},
};

lumo_size_t term_width_of(const lumo_unicode_glyph *g, void *term) {
  return lumo_term_getcharwidth(static_cast<lumo_term_output_t>(term), g);
}

} // namespace

extern "C" {

void lumo_putglyph(const struct lumo_unicode_glyph *glyph, lumo_term_output_t term,
                   int fixed_tab) {
  if (glyph->base == '\t') {
    int n = 0;
    if (fixed_tab)
      n = 8;
    else if (term->getxy)
      n = 8 - term->getxy(term).x % 8;
    if (n) {
      while (n--)
        send_code(term, ' ', 1);
      return;
    }
  }
  unsigned type = code_type(term);
  if (type == LUMO_TERM_CODE_TYPE_UTF8_LOGICAL ||
      type == LUMO_TERM_CODE_TYPE_UTF8_VISUAL) {
    int width = lumo_term_getcharwidth(term, glyph);
    uint32_t base = glyph->base;
    if (type == LUMO_TERM_CODE_TYPE_UTF8_VISUAL) {
      if (glyph->attributes & LUMO_UNICODE_GLYPH_ATTRIBUTE_MIRROR)
        base = lumo_unicode_mirror_code(base);
      base = lumo_unicode_shape_code(base, glyph->attributes);
    }
    send_utf8(term, base, &width);
    const lumo_unicode_combining *marks = lumo_unicode_get_comb_const(glyph);
    for (unsigned i = 0; i < glyph->ncomb; i++)
      send_utf8(term, marks[i].code, &width);
  } else {
    term->putchar(term, glyph);
  }
  if (glyph->base == '\n')
    send_code(term, '\r', 1);
}

void lumo_putcode_real(uint32_t code, lumo_term_output_t term, int fixed_tab) {
  unsigned type = code_type(term);
  if (code >= 0x80 &&
      (type == LUMO_TERM_CODE_TYPE_ASCII || type == LUMO_TERM_CODE_TYPE_CP437)) {
    uint32_t replacement = '?';
    for (const Fallback &f : kFallbacks)
      if (f.code == code)
        replacement = type == LUMO_TERM_CODE_TYPE_ASCII ? f.ascii : f.cp437;
    code = replacement;
  }
  lumo_unicode_glyph g = {};
  g.base = code;
  g.estimated_width = 1;
  lumo_putglyph(&g, term, fixed_tab);
}

void lumo_putcode(uint32_t code, lumo_term_output_t term) {
  if (lumo_unicode_get_comb_type(code))
    return;
  lumo_putcode_real(code, term, 0);
}

int lumo_term_get_maxwidth(lumo_term_output_t term, int margin_left, int margin_right) {
  lumo_unicode_glyph space = {};
  space.base = ' ';
  space.estimated_width = 1;
  int w = int(lumo_term_width(term)) - 1 -
          int(lumo_term_getcharwidth(term, &space)) * (margin_left + margin_right);
  return w > 0 ? w : 1;
}

void lumo_print_spaces(lumo_term_output_t term, int n) {
  while (n-- > 0)
    lumo_putcode(' ', term);
}

void lumo_fill_right(lumo_term_output_t term, int margin_right) {
  if (!term->getwh || !term->getxy)
    return;
  lumo_print_spaces(term,
                    int(term->getwh(term).x) - int(term->getxy(term).x) - margin_right);
}

int lumo_put_glyphs_terminal(const struct lumo_unicode_glyph *glyphs, lumo_size_t count,
                             int margin_left, int margin_right, lumo_term_output_t term,
                             struct lumo_term_state *state, int fixed_tab,
                             uint32_t contchar, int fill_right) {
  bool line_empty = true;
  for (lumo_size_t i = 0; i < count; i++) {
    lumo_unicode_glyph g = glyphs[i];
    if (g.base == '\n' && fill_right)
      lumo_fill_right(term, margin_right);
    lumo_putglyph(&g, term, fixed_tab);
    lumo_unicode_destroy_glyph(&g);
    line_empty = false;
    if (g.base != '\n')
      continue;
    line_empty = true;
    if (state && ++state->num_lines >= int(lumo_term_height(term)) - 2) {
      state->backlog_glyphs = glyphs + i + 1;
      state->backlog_len = count - i - 1;
      state->backlog_fixed_tab = fixed_tab;
      return 1;
    }
    if (contchar && term->gotoxy && term->getxy)
      term->gotoxy(term, {uint16_t(margin_left), term->getxy(term).y});
    else
      lumo_print_spaces(term, margin_left);
  }
  // An empty text is a row too: it is padded over like any other.
  if (fill_right && (!line_empty || count == 0))
    lumo_fill_right(term, margin_right);
  return 0;
}

int lumo_print_ucs4_real(const uint32_t *str, const uint32_t *last, int margin_left,
                         int margin_right, lumo_term_output_t term, int backlog,
                         int dry_run, int fixed_tab, unsigned skip_lines, int max_lines,
                         uint32_t contchar, int fill_right, struct lumo_term_pos *pos) {
  lumo_term_state *state = nullptr;
  int column = 0;
  if (!dry_run) {
    if (backlog) {
      state = lumo_get_term_state(term->name ? term->name : "");
      if (!state)
        lumo_errno = LUMO_ERR_NONE;
    }
    column = term->getxy ? term->getxy(term).x : 0;
    if (column < margin_left) {
      if (contchar && term->gotoxy && term->getxy)
        term->gotoxy(term, {uint16_t(margin_left), term->getxy(term).y});
      else
        lumo_print_spaces(term, margin_left - column);
      column = margin_left;
    }
  }
  if (!is_visual(term))
    return lumo_print_ucs4_terminal(str, last, margin_left, margin_right, term, state,
                                    dry_run, fixed_tab, skip_lines, max_lines, contchar,
                                    contchar != 0, fill_right, pos);

  lumo_unicode_glyph *visual = nullptr;
  lumo_ssize_t n = lumo_bidi_logical_to_visual(
      str, last - str, &visual, term_width_of, term,
      lumo_term_get_maxwidth(term, margin_left, margin_right),
      dry_run ? 0 : column - margin_left, contchar, pos, contchar != 0);
  if (n < 0) {
    lumo_print_error();
    return 0;
  }
  lumo_size_t begin = 0;
  for (; skip_lines && begin < lumo_size_t(n); begin++)
    if (visual[begin].base == '\n')
      skip_lines--;
  lumo_size_t end = begin;
  lumo_size_t lines = 0;
  for (; end < lumo_size_t(n); end++)
    if (visual[end].base == '\n' && ++lines == lumo_size_t(max_lines)) {
      end++;
      break;
    }
  for (lumo_size_t i = 0; i < begin; i++)
    lumo_unicode_destroy_glyph(&visual[i]);
  for (lumo_size_t i = end; i < lumo_size_t(n); i++)
    lumo_unicode_destroy_glyph(&visual[i]);
  if (dry_run) {
    if (end > begin && visual[end - 1].base != '\n')
      lines++;
    for (lumo_size_t i = begin; i < end; i++)
      lumo_unicode_destroy_glyph(&visual[i]);
    lumo_free(visual);
    return lines;
  }
  if (lumo_put_glyphs_terminal(visual + begin, end - begin, margin_left, margin_right,
                               term, state, fixed_tab, contchar, fill_right)) {
    state->free = visual;
    return 1;
  }
  lumo_free(visual);
  return 0;
}

void lumo_print_ucs4(const uint32_t *str, const uint32_t *last, int margin_left,
                     int margin_right, lumo_term_output_t term) {
  lumo_print_ucs4_real(str, last, margin_left, margin_right, term, 0, 0, 1, 0, -1, 0, 0,
                       nullptr);
}

void lumo_print_ucs4_menu(const uint32_t *str, const uint32_t *last, int margin_left,
                          int margin_right, lumo_term_output_t term, int skip_lines,
                          int max_lines, uint32_t contchar, struct lumo_term_pos *pos) {
  lumo_print_ucs4_real(str, last, margin_left, margin_right, term, 0, 0, 1, skip_lines,
                       max_lines, contchar, 1, pos);
}

lumo_size_t lumo_ucs4_count_lines(const uint32_t *str, const uint32_t *last,
                                  int margin_left, int margin_right,
                                  lumo_term_output_t term) {
  return lumo_print_ucs4_real(str, last, margin_left, margin_right, term, 0, 1, 1, 0, -1,
                              0, 0, nullptr);
}

int lumo_print_message_indented(const char *msg, int margin_left, int margin_right,
                                lumo_term_output_t term) {
  uint32_t *text, *last;
  if (lumo_utf8_to_ucs4_alloc(msg, &text, &last) < 0) {
    lumo_errno = LUMO_ERR_NONE;
    return 0;
  }
  lumo_print_ucs4_menu(text, last, margin_left, margin_right, term, 0, -1, 0, nullptr);
  lumo_free(text);
  return 0;
}

lumo_size_t lumo_getstringwidth(const uint32_t *str, const uint32_t *last,
                                lumo_term_output_t term) {
  bool composes = code_type(term) != LUMO_TERM_CODE_TYPE_ASCII &&
                  code_type(term) != LUMO_TERM_CODE_TYPE_CP437;
  lumo_size_t width = 0;
  while (str < last) {
    lumo_unicode_glyph g;
    lumo_size_t used = lumo_unicode_aglomerate_comb(str, last - str, &g);
    if (g.base == '\t')
      width += 8;
    else if (composes && lumo_unicode_get_comb_type(g.base))
      ;
    else if (term->getcharwidth)
      width += term->getcharwidth(term, &g);
    else
      width += 1;
    lumo_unicode_destroy_glyph(&g);
    str += used;
  }
  return width;
}

void lumo_put_bytes(const char *str, lumo_size_t len, lumo_term_output_t term) {
  for (lumo_size_t i = 0; i < len; i++) {
    send_code(term, uint8_t(str[i]), 1);
    if (str[i] == '\n')
      send_code(term, '\r', 1);
  }
}

void lumo_puts_terminal(const char *str, lumo_term_output_t term) {
  uint32_t *text, *last;
  if (lumo_utf8_to_ucs4_alloc(str, &text, &last) < 0) {
    lumo_errno = LUMO_ERR_NONE;
    lumo_put_bytes(str, lumo_strlen(str), term);
    return;
  }
  lumo_print_ucs4_real(text, last, 0, 0, term, 0, 0, 0, 0, -1, 0, 0, nullptr);
  lumo_free(text);
}

} // extern "C"
