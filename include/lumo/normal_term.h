// The text output layer of normal mode (normal/text/): printing code points
// and glyphs to terminals with wrapping, margins and the pager.
#ifndef LUMO_NORMAL_TERM_H
#define LUMO_NORMAL_TERM_H 1

#include <lumo/env.h>
#include <lumo/term.h>
#include <lumo/types.h>
#include <lumo/unicode.h>

// What one output terminal still has to print when the pager stopped it.
struct lumo_term_state {
  struct lumo_term_state *next;
  const struct lumo_unicode_glyph *backlog_glyphs;
  const uint32_t *backlog_ucs4;
  int backlog_fixed_tab;
  lumo_size_t backlog_len;
  int bidi_stack_depth;
  uint8_t bidi_stack[LUMO_BIDI_MAX_EXPLICIT_LEVEL];
  int bidi_stack_overflow;
  void *free;
  int num_lines;
  char *term_name;
};

LUMO_BEGIN_DECLS

void lumo_putglyph(const struct lumo_unicode_glyph *glyph, lumo_term_output_t term,
                   int fixed_tab);
void lumo_putcode_real(uint32_t code, lumo_term_output_t term, int fixed_tab);
LUMO_EXPORT void lumo_putcode(uint32_t code, lumo_term_output_t term);

// Columns left between the margins; at least 1, so that every line can
// take a character.
int lumo_term_get_maxwidth(lumo_term_output_t term, int margin_left, int margin_right);
void lumo_print_spaces(lumo_term_output_t term, int n);
void lumo_fill_right(lumo_term_output_t term, int margin_right);

int lumo_print_ucs4_terminal(const uint32_t *str, const uint32_t *last, int margin_left,
                             int margin_right, lumo_term_output_t term,
                             struct lumo_term_state *state, int dry_run, int fixed_tab,
                             unsigned skip_lines, int max_lines, uint32_t contchar,
                             int primitive_wrap, int fill_right,
                             struct lumo_term_pos *pos);
int lumo_put_glyphs_terminal(const struct lumo_unicode_glyph *glyphs, lumo_size_t count,
                             int margin_left, int margin_right, lumo_term_output_t term,
                             struct lumo_term_state *state, int fixed_tab,
                             uint32_t contchar, int fill_right);
int lumo_print_ucs4_real(const uint32_t *str, const uint32_t *last, int margin_left,
                         int margin_right, lumo_term_output_t term, int backlog,
                         int dry_run, int fixed_tab, unsigned skip_lines, int max_lines,
                         uint32_t contchar, int fill_right, struct lumo_term_pos *pos);

LUMO_EXPORT void lumo_print_ucs4(const uint32_t *str, const uint32_t *last,
                                 int margin_left, int margin_right,
                                 lumo_term_output_t term);
void lumo_print_ucs4_menu(const uint32_t *str, const uint32_t *last, int margin_left,
                          int margin_right, lumo_term_output_t term, int skip_lines,
                          int max_lines, uint32_t contchar, struct lumo_term_pos *pos);
lumo_size_t lumo_ucs4_count_lines(const uint32_t *str, const uint32_t *last,
                                  int margin_left, int margin_right,
                                  lumo_term_output_t term);
int lumo_print_message_indented(const char *msg, int margin_left, int margin_right,
                                lumo_term_output_t term);
lumo_size_t lumo_getstringwidth(const uint32_t *str, const uint32_t *last,
                                lumo_term_output_t term);
void lumo_puts_terminal(const char *str, lumo_term_output_t term);
// Each byte as a glyph of its own, '\r' after '\n': the writer of last
// resort when memory is short.
void lumo_put_bytes(const char *str, lumo_size_t len, lumo_term_output_t term);
// UTF-8 text to every active output, through the pager.
void lumo_xnputs(const char *str, lumo_size_t len);
// Asks for a key and waits at most 10 s for it, so that the message just
// printed can be read before the screen changes.
LUMO_EXPORT void lumo_wait_after_message(void);

struct lumo_term_state *lumo_get_term_state(const char *name);

// The pager: on while "pager" starts with '1'.
void lumo_set_more(int on);
void lumo_normal_reset_more(void);
// The "pager" hook; fini also releases the terminal states.
void lumo_pager_init(void);
void lumo_pager_fini(void);

// Moves the cursor to (x, y) kept on the screen: layouts of small
// terminals can reach outside it, and drivers take coordinates as unsigned
// cells.
void lumo_term_go(lumo_term_output_t term, int x, int y);

// The cursor of every active output, in list order; none on failure.
struct lumo_term_coordinate *lumo_term_save_pos(void);
void lumo_term_restore_pos(struct lumo_term_coordinate *pos);

// "fg/bg" colour names to a colour byte.
lumo_err_t lumo_parse_color_name_pair(uint8_t *color, const char *name);
char *lumo_env_write_color_normal(struct lumo_env_var *var, const char *val);
char *lumo_env_write_color_highlight(struct lumo_env_var *var, const char *val);
// Hooks "color_normal" and "color_highlight" and gives them their first
// values; fini removes the hooks.
void lumo_color_init(void);
void lumo_color_fini(void);

LUMO_END_DECLS

#endif
