// Printing code points in logical order: breaking lines at spaces inside
// the margins, repeating embedding controls on continuation lines, and
// stopping when a page is full.
#include <lumo/normal_term.h>

namespace {

bool is_embedding(uint32_t c) {
  return c == 0x202a || c == 0x202b || c == 0x202d || c == 0x202e;
}

void track_embedding(lumo_term_state *state, uint32_t c) {
  if (is_embedding(c)) {
    if (state->bidi_stack_depth < LUMO_BIDI_MAX_EXPLICIT_LEVEL)
      state->bidi_stack[state->bidi_stack_depth++] = c & 0xff;
    else
      state->bidi_stack_overflow++;
  } else if (c == 0x202c) {
    if (state->bidi_stack_overflow)
      state->bidi_stack_overflow--;
    else if (state->bidi_stack_depth)
      state->bidi_stack_depth--;
  } else if (c == '\n') {
    state->bidi_stack_depth = 0;
    state->bidi_stack_overflow = 0;
  }
}

void resend_embedding(const lumo_term_state *state, lumo_term_output_t term,
                      int fixed_tab) {
  for (int i = 0; i < state->bidi_stack_depth; i++)
    lumo_putcode_real(0x2000 + state->bidi_stack[i], term, fixed_tab);
}

void send_range(const uint32_t *from, const uint32_t *to, lumo_term_output_t term,
                int fixed_tab) {
  bool marks =
      (term->flags & LUMO_TERM_CODE_TYPE_MASK) == LUMO_TERM_CODE_TYPE_UTF8_LOGICAL;
  for (const uint32_t *p = from; p < to; p++)
    if (marks || !lumo_unicode_get_comb_type(*p))
      lumo_putcode_real(*p, term, fixed_tab);
}

void indent(lumo_term_output_t term, int margin_left, uint32_t contchar) {
  if (contchar && term->gotoxy && term->getxy)
    term->gotoxy(term, {uint16_t(margin_left), term->getxy(term).y});
  else
    lumo_print_spaces(term, margin_left);
}

void record(lumo_term_pos *pos, lumo_size_t index, int column, int line) {
  if (pos) {
    pos[index].x = column * 2 + 1;
    pos[index].y = line;
  }
}

} // namespace

extern "C" int lumo_print_ucs4_terminal(const uint32_t *str, const uint32_t *last,
                                        int margin_left, int margin_right,
                                        lumo_term_output_t term,
                                        struct lumo_term_state *state, int dry_run,
                                        int fixed_tab, unsigned skip_lines, int max_lines,
                                        uint32_t contchar, int primitive_wrap,
                                        int fill_right, struct lumo_term_pos *pos) {
  lumo_term_state scratch = {};
  bool persistent = state != nullptr;
  if (!state)
    state = &scratch;
  int line_width = 0;
  if (!dry_run && term->getxy) {
    line_width = int(term->getxy(term).x) - margin_left;
    if (line_width < 0)
      line_width = 0;
  }
  const int max_width = lumo_term_get_maxwidth(term, margin_left, margin_right);
  if (!dry_run)
    resend_embedding(state, term, fixed_tab);

  const uint32_t *line_start = str;
  const uint32_t *space = nullptr;
  int space_width = line_width;
  int lines = 0;
  bool stopped = false;
  for (const uint32_t *ptr = str; ptr < last;) {
    const uint32_t *cur = ptr++;
    uint32_t c = *cur;
    track_embedding(state, c);
    if (!lumo_unicode_get_comb_type(c)) {
      record(pos, cur - str, line_width, lines);
      lumo_unicode_glyph g = {};
      g.base = c;
      g.estimated_width = 1;
      line_width += lumo_term_getcharwidth(term, &g);
    }
    if (c == ' ' && !primitive_wrap) {
      space = cur;
      space_width = line_width;
      if (line_width <= max_width)
        continue;
    } else if (line_width <= max_width && c != '\n') {
      continue;
    }

    bool overflow = line_width > max_width;
    const uint32_t *brk = cur;
    if (overflow && space && space > line_start)
      brk = space;
    else if (lines == 0 && line_start == str && overflow && str < cur &&
             line_width - space_width < max_width - 5)
      brk = str;
    else if (brk == line_start && c != ' ' && c != '\n')
      // A character wider than the whole line still takes a line of its
      // own, with its marks; otherwise the line would never advance.
      brk = lumo_unicode_get_comb_end(last, cur + 1);
    lines++;
    if (!skip_lines && !dry_run) {
      send_range(line_start, brk, term, fixed_tab);
      if (brk < last && *brk != '\n' && contchar)
        lumo_putcode(contchar, term);
      if (fill_right)
        lumo_fill_right(term, margin_right);
      if (!(contchar && max_lines == 1))
        lumo_putcode('\n', term);
      if (persistent && ++state->num_lines >= int(lumo_term_height(term)) - 2) {
        const uint32_t *rest =
            brk < last && (*brk == ' ' || *brk == '\n') ? brk + 1 : brk;
        state->backlog_ucs4 = rest;
        state->backlog_len = last - rest;
        state->backlog_fixed_tab = fixed_tab;
        return 1;
      }
    }
    const uint32_t *next = brk;
    if (next < last && (*next == ' ' || *next == '\n'))
      next++;
    line_start = next;
    ptr = next;
    line_width = 0;
    space = nullptr;
    space_width = 0;
    if (skip_lines) {
      skip_lines--;
    } else if (max_lines != -1 && --max_lines == 0) {
      stopped = true;
      break;
    }
    if (!skip_lines && !dry_run) {
      indent(term, margin_left, contchar);
      resend_embedding(state, term, fixed_tab);
    }
  }
  record(pos, last - str, line_width, lines);
  if (dry_run)
    return lines + (line_start < last ? 1 : 0);
  if (!stopped && !skip_lines) {
    send_range(line_start, last, term, fixed_tab);
    if (fill_right)
      lumo_fill_right(term, margin_right);
  }
  return 0;
}
