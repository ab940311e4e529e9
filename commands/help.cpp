// The help command: without arguments a two-column list of the active
// commands with their summaries; with patterns the usage of every command
// whose name begins with one of them.
#include <lumo/command.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/normal_term.h>
#include <lumo/optcall.h>
#include <lumo/term.h>
#include <lumo/unicode.h>

namespace {

lumo_optcall_t cmd;

const char *translated(const char *text) { return lumo_lingua(text ? text : ""); }

// The end of the glyphs that fill up to a column half the terminal wide,
// less two; the last glyph may reach past that.  *width gets their width.
const uint32_t *column_end(const uint32_t *text, const uint32_t *last,
                           lumo_term_output_t term, int limit, int *width) {
  *width = 0;
  const uint32_t *p = text;
  while (p < last && *width < limit) {
    lumo_unicode_glyph glyph;
    lumo_size_t used = lumo_unicode_aglomerate_comb(p, lumo_size_t(last - p), &glyph);
    *width += int(lumo_term_getcharwidth(term, &glyph));
    lumo_unicode_destroy_glyph(&glyph);
    if (!used)
      break;
    p += used;
  }
  return p;
}

void list_commands() {
  int listed = 0;
  for (lumo_command_t c = lumo_command_list; c; c = c->next) {
    if (!(c->prio & LUMO_COMMAND_ACTIVE))
      continue;
    char *text = lumo_xasprintf("%s %s", c->name, translated(c->summary));
    if (!text)
      break;
    uint32_t *ucs4, *last;
    if (lumo_utf8_to_ucs4_alloc(text, &ucs4, &last) < 0) {
      lumo_free(text);
      break;
    }
    for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next) {
      int half = int(lumo_term_width(term) / 2);
      int width;
      const uint32_t *end = column_end(ucs4, last, term, half - 2, &width);
      lumo_print_ucs4(ucs4, end, 0, 0, term);
      if (listed % 2 == 0)
        for (int i = width; i < half; i++)
          lumo_putcode(' ', term);
    }
    if (listed % 2 == 1)
      lumo_printf("\n");
    listed++;
    lumo_free(text);
    lumo_free(ucs4);
  }
  if (listed % 2 == 1)
    lumo_printf("\n");
  lumo_errno = LUMO_ERR_NONE;
}

void show_usage(lumo_command_t c) {
  if ((c->flags & LUMO_COMMAND_FLAG_OPTIONS) &&
      !(c->flags & LUMO_COMMAND_FLAG_PLACEHOLDER)) {
    lumo_arg_show_help(static_cast<lumo_optcall_t>(c->data));
    return;
  }
  lumo_printf("%s %s %s\n%s\n", lumo_lingua("Usage:"), c->name, translated(c->summary),
              translated(c->description));
}

// Showing a placeholder loads its plug-in, which changes the table; the
// walk goes on from the entry after it.  False when no command matches.
bool show_matching(const char *pattern, int *shown) {
  lumo_size_t len = lumo_strlen(pattern);
  bool matched = false;
  lumo_command_t next;
  for (lumo_command_t c = lumo_command_list; c; c = next) {
    next = c->next;
    if (!(c->prio & LUMO_COMMAND_ACTIVE) || lumo_strncmp(c->name, pattern, len) != 0)
      continue;
    matched = true;
    if (c->flags & LUMO_COMMAND_FLAG_PLACEHOLDER) {
      c = lumo_dyncmd_get_cmd(c);
      if (!c) {
        lumo_print_error();
        continue;
      }
    }
    if (*shown > 0)
      lumo_printf("\n\n");
    show_usage(c);
    (*shown)++;
  }
  return matched;
}

lumo_err_t cmd_help(lumo_optcall_context *, int argc, char **argv) {
  if (argc == 0) {
    list_commands();
    return LUMO_ERR_NONE;
  }
  // A name that matches nothing is an error, reported once the others
  // are shown.
  int shown = 0;
  const char *unmatched = nullptr;
  for (int i = 0; i < argc; i++)
    if (!show_matching(argv[i], &shown) && !unmatched)
      unmatched = argv[i];
  if (unmatched)
    return lumo_error(LUMO_ERR_UNKNOWN_COMMAND, "no command matches `%s'", unmatched);
  return LUMO_ERR_NONE;
}

} // namespace

LUMO_MOD_INIT(help) {
  cmd = lumo_register_optcall("help", cmd_help, 0, "[PATTERN ...]",
                              "Show a help message.", nullptr);
}

LUMO_MOD_FINI(help) {
  lumo_unregister_optcall(cmd);
  cmd = nullptr;
}
