// Text to every active output with the pager: each terminal stops after a
// screenful, "--MORE--" asks for a key, and the rest of the text waits in
// the terminal's state until the user has answered.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal_term.h>

namespace {

// One entry per terminal name, created on first use and kept until lumo_pager_fini().
lumo_term_state *term_states;
bool more_on;

void set_state_all(lumo_term_color_state state) {
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next)
    if (term->setcolorstate)
      term->setcolorstate(term, state);
}

// Terminals without a name share the entry for the empty name. The result is null when memory runs
// out.
lumo_term_state *state_of(lumo_term_output_t term) {
  return lumo_get_term_state(term->name ? term->name : "");
}

// Shows the prompt on every output, waits for a key and takes the prompt
// away again; Enter lets one more line through, any other key a page.
void wait_for_more() {
  uint32_t *prompt, *last;
  if (lumo_utf8_to_ucs4_alloc(lumo_lingua("--MORE--"), &prompt, &last) < 0) {
    // Without memory for the prompt the error is dropped and the line counts restart, so the text
    // goes on without a pause.
    lumo_errno = LUMO_ERR_NONE;
    lumo_normal_reset_more();
    return;
  }
  lumo_term_coordinate *pos = lumo_term_save_pos();
  set_state_all(LUMO_TERM_COLOR_HIGHLIGHT);
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next)
    lumo_print_ucs4(prompt, last, 0, 0, term);
  set_state_all(LUMO_TERM_COLOR_NORMAL);
  lumo_free(prompt);
  int key = lumo_getkey();
  lumo_term_restore_pos(pos);
  // Eight spaces cover the eight characters of "--MORE--". The position is restored once to
  // overwrite the prompt and again so that the text continues where it stood.
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next)
    lumo_print_spaces(term, 8);
  lumo_term_restore_pos(pos);
  lumo_free(pos);
  if ((key & 0xff) == '\r' || (key & 0xff) == '\n') {
    // One line less on the count leaves room for one more before the page is full again.
    for (lumo_term_state *s = term_states; s; s = s->next)
      s->num_lines--;
  } else {
    lumo_normal_reset_more();
  }
}

// Prints what the last page left over; true when a page filled up again.
bool continue_backlogs() {
  bool full = false;
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next) {
    lumo_term_state *state = state_of(term);
    if (!state)
      continue;
    const uint32_t *text = state->backlog_ucs4;
    const lumo_unicode_glyph *glyphs = state->backlog_glyphs;
    lumo_size_t len = state->backlog_len;
    if (!text && !glyphs)
      continue;
    // Cleared before printing, because a terminal that stops again stores its new rest in these
    // same fields.
    state->backlog_ucs4 = nullptr;
    state->backlog_glyphs = nullptr;
    state->backlog_len = 0;
    int stopped =
        text ? lumo_print_ucs4_terminal(text, text + len, 0, 0, term, state, 0,
                                        state->backlog_fixed_tab, 0, -1, 0, 0, 0, nullptr)
             : lumo_put_glyphs_terminal(glyphs, len, 0, 0, term, state,
                                        state->backlog_fixed_tab, 0, 0);
    if (stopped) {
      full = true;
    } else {
      // Only a finished backlog gives up its buffer; a stopped one still needs it.
      lumo_free(state->free);
      state->free = nullptr;
    }
  }
  return full;
}

// Only the first character counts: "1" turns the pager on, while "0", "yes" or an empty value
// turns it off.
char *write_pager(lumo_env_var *, const char *val) {
  lumo_set_more(val[0] == '1');
  return lumo_strdup(val);
}

} // namespace

extern "C" {

// Finds the entry or adds a zeroed one, which means no lines counted and no backlog. The list
// keeps ownership, so callers must not free it.
struct lumo_term_state *lumo_get_term_state(const char *name) {
  for (lumo_term_state *s = term_states; s; s = s->next)
    if (lumo_strcmp(s->term_name, name) == 0)
      return s;
  lumo_term_state *s = static_cast<lumo_term_state *>(lumo_zalloc(sizeof(*s)));
  if (!s)
    return nullptr;
  s->term_name = lumo_strdup(name);
  if (!s->term_name) {
    lumo_free(s);
    return nullptr;
  }
  s->next = term_states;
  term_states = s;
  return s;
}

// Counting starts afresh, so lines printed under the old setting do not shorten the next page.
void lumo_set_more(int on) {
  more_on = on != 0;
  lumo_normal_reset_more();
}

void lumo_normal_reset_more(void) {
  for (lumo_term_state *s = term_states; s; s = s->next)
    s->num_lines = 0;
}

void lumo_xnputs(const char *str, lumo_size_t len) {
  uint32_t *text = static_cast<uint32_t *>(lumo_calloc(len ? len : 1, sizeof(uint32_t)));
  // Without memory the bytes go out undecoded and unpaged, and the error is cleared, so the text
  // still appears.
  if (!text) {
    lumo_errno = LUMO_ERR_NONE;
    for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next)
      lumo_put_bytes(str, len, term);
    return;
  }
  lumo_size_t count =
      lumo_utf8_to_ucs4(text, len, reinterpret_cast<const uint8_t *>(str), len, nullptr);
  bool full = false;
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next)
    if (lumo_print_ucs4_real(text, text + count, 0, 0, term, more_on, 0, 0, 0, -1, 0, 0,
                             nullptr))
      full = true;
  // Each round asks once for all terminals and then continues each backlog, until none fills its
  // page. The text is freed only afterwards, so a backlog that points into it stays valid.
  while (full) {
    wait_for_more();
    full = continue_backlogs();
  }
  lumo_free(text);
}

void lumo_pager_init(void) {
  lumo_register_variable_hook("pager", nullptr, write_pager);
  lumo_env_export("pager");
}

// Frees every state with any buffer its backlog left behind, so pointers from
// lumo_get_term_state() end here.
void lumo_pager_fini(void) {
  lumo_register_variable_hook("pager", nullptr, nullptr);
  more_on = false;
  while (term_states) {
    lumo_term_state *s = term_states;
    term_states = s->next;
    lumo_free(s->free);
    lumo_free(s->term_name);
    lumo_free(s);
  }
}

} // extern "C"
