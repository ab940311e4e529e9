// The command-line splitter: quoting, escapes and $variables, one state
// machine driven by an ordered transition table.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/parser.h>

namespace {

// An input of ' ' stands for every character that cannot be part of a
// variable name; 0 stands for any character.
struct transition {
  lumo_parser_state_t from;
  char input;
  lumo_parser_state_t to;
  // Whether the character is passed on as text; if not, the caller gets 0.
  bool keep;
};

// The first match wins, so order matters: '{' after a dollar must precede the catch-all entry, and
// the closing '"' of PS_DQ_NAME must precede ' ', which would match it too. A backslash has no
// entry inside quotes and so stays an ordinary character there.
constexpr transition transitions[] = {
    {PS_TEXT, '\'', PS_SQUOTE, false},
    {PS_TEXT, '"', PS_DQUOTE, false},
    {PS_TEXT, '$', PS_DOLLAR, false},
    {PS_TEXT, '\\', PS_ESCAPE, false},
    {PS_ESCAPE, 0, PS_TEXT, true},
    {PS_SQUOTE, '\'', PS_TEXT, false},
    {PS_DQUOTE, '"', PS_TEXT, false},
    {PS_DQUOTE, '$', PS_DQ_DOLLAR, false},
    {PS_DOLLAR, '{', PS_BRACED_NAME, false},
    {PS_DOLLAR, 0, PS_NAME, true},
    {PS_NAME, ' ', PS_TEXT, true},
    {PS_NAME, '\t', PS_TEXT, true},
    {PS_BRACED_NAME, '}', PS_TEXT, false},
    {PS_DQ_DOLLAR, '{', PS_DQ_BRACED_NAME, false},
    {PS_DQ_DOLLAR, 0, PS_DQ_NAME, true},
    {PS_DQ_NAME, '"', PS_TEXT, false},
    {PS_DQ_NAME, ' ', PS_DQUOTE, true},
    {PS_DQ_NAME, '\t', PS_DQUOTE, true},
    {PS_DQ_BRACED_NAME, '}', PS_DQUOTE, false},
};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_';
}

bool is_white(char c) { return lumo_isspace(static_cast<unsigned char>(c)); }

bool is_name_state(lumo_parser_state_t s) {
  return s == PS_NAME || s == PS_BRACED_NAME || s == PS_DQ_NAME || s == PS_DQ_BRACED_NAME;
}

struct splitter {
  lumo_bytebuf_t args = nullptr;
  lumo_bytebuf_t varname = nullptr;
  int argc = 0;

  // Does nothing if no text has come since the last NUL, so neither repeated blanks nor an empty
  // pair of quotes makes a word.
  lumo_err_t end_word() {
    if (args->used == 0 || args->data[args->used - 1] == 0)
      return LUMO_ERR_NONE;
    lumo_err_t err = lumo_bytebuf_append(args, "", 1);
    if (err == LUMO_ERR_NONE)
      argc++;
    return err;
  }

  lumo_err_t end_name() {
    lumo_err_t err = lumo_bytebuf_append(varname, "", 1);
    if (err)
      return err;
    const char *value = lumo_env_get(reinterpret_cast<const char *>(varname->data));
    lumo_bytebuf_reset(varname);
    return value ? lumo_bytebuf_append(args, value, lumo_strlen(value)) : LUMO_ERR_NONE;
  }

  lumo_err_t step(lumo_parser_state_t &state, char c) {
    char out;
    lumo_parser_state_t next = lumo_parser_cmdline_state(state, c, &out);
    lumo_err_t err = LUMO_ERR_NONE;
    // The value must go in before the character that ended the name: for "$a/b" it is added on
    // reaching '/', and the '/' follows it.
    if (is_name_state(state) && !is_name_state(next))
      err = end_name();
    if (err)
      return err;
    if (is_name_state(next)) {
      if (out)
        err = lumo_bytebuf_append(varname, &out, 1);
    } else if (state != PS_ESCAPE && next == PS_TEXT && is_white(out)) {
      // Only a bare blank ends a word. An escaped one comes from PS_ESCAPE, and a quoted one
      // leaves the state inside the quotes, so both are added as text.
      err = end_word();
    } else if (out) {
      err = lumo_bytebuf_append(args, &out, 1);
    }
    state = next;
    return err;
  }
};

} // namespace

lumo_parser_state_t lumo_parser_cmdline_state(lumo_parser_state_t state, char c,
                                              char *result) {
  for (const transition &t : transitions) {
    if (t.from != state)
      continue;
    bool match = t.input == c || t.input == 0 || (is_white(t.input) && !is_name_char(c));
    if (!match)
      continue;
    *result = t.keep ? c : 0;
    return t.to;
  }
  *result = c;
  return state;
}

// On success the caller owns the array and the text that argv[0] points to. A line without words
// gives success with argc 0 and a null argv.
lumo_err_t lumo_parser_split_cmdline(const char *cmdline, lumo_getline_fn getline,
                                     void *getline_data, int *argc, char ***argv) {
  *argv = nullptr;
  *argc = 0;
  splitter sp;
  char *owned_line = nullptr; // last continuation line read, if any
  lumo_err_t err = LUMO_ERR_NONE;
  lumo_parser_state_t state = PS_TEXT;
  const char *line = cmdline;
  char **words = nullptr;

  sp.args = lumo_bytebuf_new(1024);
  if (!sp.args)
    goto fail;
  sp.varname = lumo_bytebuf_new(200);
  if (!sp.varname)
    goto fail;

  for (;;) {
    // Reached with no line when the input is missing or empty, or when the last line left a quote
    // or escape open.
    if (!line || !*line) {
      lumo_free(owned_line);
      owned_line = nullptr;
      line = nullptr;
      if (getline) {
        getline(&owned_line, 1, getline_data);
        line = owned_line;
      }
      // With no more input, an open quote is not an error; what was gathered so far becomes the
      // words.
      if (!line)
        break;
    }
    for (const char *p = line; *p; p++)
      if ((err = sp.step(state, *p)))
        goto fail;
    if (state == PS_TEXT || is_name_state(state))
      break;
    line = nullptr; // the command goes on in the next line
  }

  // A name at the very end has no following character to trigger its expansion in step, so it is
  // expanded here.
  if (is_name_state(state) && (err = sp.end_name()))
    goto fail;
  if ((err = sp.end_word()))
    goto fail;
  lumo_free(owned_line);
  owned_line = nullptr;

  if (sp.argc == 0) {
    lumo_bytebuf_free(sp.args);
    lumo_bytebuf_free(sp.varname);
    lumo_errno = LUMO_ERR_NONE;
    return LUMO_ERR_NONE;
  }

  // The extra zeroed slot ends the array with a null pointer.
  words = static_cast<char **>(lumo_calloc(lumo_size_t(sp.argc) + 1, sizeof(char *)));
  if (!words)
    goto fail;
  {
    char *base = reinterpret_cast<char *>(sp.args->data);
    char *w = base;
    // For "ls -l" the text is "ls", NUL, "-l", NUL, so the words start at offsets 0 and 3.
    // Pointers are taken only now because appending may move the data.
    for (int i = 0; i < sp.argc; i++) {
      words[i] = w;
      w += lumo_strlen(w) + 1;
    }
  }
  // Detached first, so that freeing the buffer leaves the text the words point into.
  lumo_bytebuf_detach(sp.args);
  lumo_bytebuf_free(sp.args);
  lumo_bytebuf_free(sp.varname);
  *argc = sp.argc;
  *argv = words;
  lumo_errno = LUMO_ERR_NONE;
  return LUMO_ERR_NONE;

fail:
  // Failed allocations jump here without setting err, so their code is taken from lumo_errno.
  if (!err)
    err = lumo_errno;
  lumo_free(words);
  lumo_bytebuf_free(sp.args);
  lumo_bytebuf_free(sp.varname);
  lumo_free(owned_line);
  return err;
}
