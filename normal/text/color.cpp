// Colour names: "foreground/background" pairs of palette names, and the
// variables "color_normal" and "color_highlight" that set the terminals'
// colour bytes.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal_term.h>

namespace {

// In palette order: a name's index is its colour number.
constexpr const char *kColorNames[16] = {
    "black",     "blue",          "green",     "cyan",       "red",         "magenta",
    "brown",     "light-gray",    "dark-gray", "light-blue", "light-green", "light-cyan",
    "light-red", "light-magenta", "yellow",    "white",
};

// The name must match exactly; -1 means that it is unknown.
int color_index(const char *name) {
  for (int i = 0; i < 16; i++)
    if (lumo_strcmp(kColorNames[i], name) == 0)
      return i;
  return -1;
}

// Warns about the text, lets the user read it, and fails.
lumo_err_t reject(const char *fmt, const char *text) {
  lumo_printf_(fmt, text);
  lumo_wait_after_message();
  return LUMO_ERR_BAD_ARGUMENT;
}

// Cuts text in two at the slash, so it needs a writable copy. The colour is stored only after both
// names are found, with the background in the high four bits: "light-gray/black" gives 0x07 and
// "black/light-gray" gives 0x70.
lumo_err_t parse_pair(uint8_t *color, char *text) {
  char *slash = lumo_strchr(text, '/');
  if (!slash)
    return reject("Warning: syntax error (missing slash) in `%s'\n", text);
  *slash = '\0';
  int fg = color_index(text);
  if (fg < 0)
    return reject("Warning: invalid foreground color `%s'\n", text);
  int bg = color_index(slash + 1);
  if (bg < 0)
    return reject("Warning: invalid background color `%s'\n", slash + 1);
  *color = uint8_t(bg << 4 | fg);
  return LUMO_ERR_NONE;
}

// A bad value returns null and leaves the colour byte and the terminals alone. Otherwise the
// normal state is set again on each terminal that supports it, after the byte has changed.
char *write_color(uint8_t *color, const char *val) {
  if (lumo_parse_color_name_pair(color, val) != LUMO_ERR_NONE)
    return nullptr;
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next)
    if (term->setcolorstate)
      term->setcolorstate(term, LUMO_TERM_COLOR_NORMAL);
  return lumo_strdup(val);
}

struct ColorVariable {
  const char *name;
  lumo_env_write_hook_t hook;
  const char *initial;
};

constexpr ColorVariable kVariables[] = {
    {"color_normal", lumo_env_write_color_normal, "light-gray/black"},
    {"color_highlight", lumo_env_write_color_highlight, "black/light-gray"},
};

} // namespace

extern "C" {

// A failure without a pending error: the warning has been shown already.
lumo_err_t lumo_parse_color_name_pair(uint8_t *color, const char *name) {
  if (!name)
    return LUMO_ERR_BAD_ARGUMENT;
  // parse_pair() writes into its text, and name is const.
  char *text = lumo_strdup(name);
  if (!text) {
    lumo_wait_after_message();
    return LUMO_ERR_OUT_OF_MEMORY;
  }
  lumo_err_t err = parse_pair(color, text);
  lumo_free(text);
  return err;
}

char *lumo_env_write_color_normal(struct lumo_env_var *, const char *val) {
  return write_color(&lumo_term_normal_color, val);
}

char *lumo_env_write_color_highlight(struct lumo_env_var *, const char *val) {
  return write_color(&lumo_term_highlight_color, val);
}

// The hook has to be in place before the variable is set, because the initial value reaches the
// colour byte only through the hook.
void lumo_color_init(void) {
  for (const ColorVariable &v : kVariables) {
    lumo_register_variable_hook(v.name, nullptr, v.hook);
    lumo_env_export(v.name);
    lumo_env_set(v.name, v.initial);
  }
}

// Removes only the hooks; the variables and the colour bytes keep their values.
void lumo_color_fini(void) {
  for (const ColorVariable &v : kVariables)
    lumo_register_variable_hook(v.name, nullptr, nullptr);
}

} // extern "C"
