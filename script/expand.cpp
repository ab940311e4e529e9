// Word expansion: the parts of each word become argument text, with the
// characters that wildcard matching would take escaped by a backslash
// until the final pass removes the escapes.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/safemath.h>
#include <lumo/script.h>
#include <lumo/wildcard.h>

#include "execute_internal.h"

lumo_filename_translator *lumo_wildcard_translator;

namespace {

using lumo::script::exec;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_meta(char c) { return c == '*' || c == '?' || c == '\\'; }

// Room for n characters that each become at most `most` bytes, and the
// NUL; none when the size overflows or memory is short.
char *alloc_escaped(lumo_size_t n, lumo_size_t most) {
  lumo_size_t size;
  if (lumo::mul_overflow(n, most, &size) ||
      lumo::add_overflow(size, lumo_size_t(1), &size))
    return nullptr;
  return static_cast<char *>(lumo_malloc(size));
}

// Quoted text: every *, ? and \ gets a backslash before it.
char *escape_quoted(const char *text, lumo_size_t n) {
  char *out = alloc_escaped(n, 2);
  if (!out)
    return nullptr;
  char *p = out;
  for (lumo_size_t i = 0; i < n; i++) {
    if (is_meta(text[i]))
      *p++ = '\\';
    *p++ = text[i];
  }
  *p = 0;
  return out;
}

// An unquoted value: backslashes stay literal after unescaping, and a
// backslash before * or ? does not protect it from wildcard matching.
char *escape_unquoted(const char *text) {
  lumo_size_t n = lumo_strlen(text);
  char *out = alloc_escaped(n, 3);
  if (!out)
    return nullptr;
  char *p = out;
  for (lumo_size_t i = 0; i < n; i++) {
    if (text[i] == '\\') {
      *p++ = '\\';
      if (text[i + 1] == '?' || text[i + 1] == '*')
        *p++ = '\\';
    }
    *p++ = text[i];
  }
  *p = 0;
  return out;
}

bool append_escaped(lumo_script_argv *argv, const char *text, lumo_size_t n) {
  char *escaped = escape_quoted(text, n);
  if (!escaped)
    return false;
  bool ok = !lumo_script_argv_append(argv, escaped, lumo_strlen(escaped));
  lumo_free(escaped);
  return ok;
}

// The fields of one variable reference: the first joins the current
// argument, every further one starts a new argument.
class fields {
public:
  fields(lumo_script_argv *argv, bool quoted) : argv_(argv), quoted_(quoted) {}

  bool add(const char *text) {
    if (!first_ && lumo_script_argv_next(argv_))
      return false;
    first_ = false;
    if (quoted_)
      return append_escaped(argv_, text, lumo_strlen(text));
    char *escaped = escape_unquoted(text);
    if (!escaped)
      return false;
    bool ok = !lumo_script_argv_split_append(argv_, escaped);
    lumo_free(escaped);
    return ok;
  }

  bool add_number(uint32_t value) {
    char digits[12];
    lumo_snprintf(digits, sizeof digits, "%u", unsigned(value));
    return add(digits);
  }

private:
  lumo_script_argv *argv_;
  bool quoted_;
  bool first_ = true;
};

// Parameter n, counted from 1; 0 when there is none.
const char *parameter(const char *digits) {
  const lumo_script_argv &params = exec.scope->argv;
  uint32_t n = 0;
  for (; is_digit(*digits); digits++) {
    n = n * 10 + uint32_t(*digits - '0');
    if (n > params.argc)
      return nullptr;
  }
  return n == 0 ? nullptr : params.args[n - 1];
}

bool expand_positional(const char *name, fields *out, bool quoted) {
  if (!exec.scope)
    return true;
  const lumo_script_argv &params = exec.scope->argv;
  if (name[0] == '#')
    return out->add_number(params.argc);
  if (is_digit(name[0])) {
    const char *value = parameter(name);
    return !value || out->add(value);
  }
  if (name[0] == '*' && quoted) {
    lumo_size_t size = 1;
    for (uint32_t i = 0; i < params.argc; i++)
      if (lumo::add_overflow(size, lumo_strlen(params.args[i]) + 1, &size))
        return false;
    auto *joined = static_cast<char *>(lumo_malloc(size));
    if (!joined)
      return false;
    char *p = joined;
    for (uint32_t i = 0; i < params.argc; i++) {
      if (i)
        *p++ = ' ';
      lumo_size_t n = lumo_strlen(params.args[i]);
      lumo_memmove(p, params.args[i], n);
      p += n;
    }
    *p = 0;
    bool ok = out->add(joined);
    lumo_free(joined);
    return ok;
  }
  for (uint32_t i = 0; i < params.argc; i++)
    if (!out->add(params.args[i]))
      return false;
  return true;
}

bool expand_variable(lumo_script_argv *argv, const char *name, bool quoted) {
  fields out(argv, quoted);
  if (lumo::script::is_positional(name))
    return expand_positional(name, &out, quoted);
  const char *value = lumo_env_get(name);
  return !value || !*value || out.add(value);
}

// A reference after a $ in translated text: digits, a single # or ?, a
// name, or braces around anything.  Returns the bytes covered; 0 when none
// starts here; *unclosed for a ${ without its }.
lumo_size_t reference_at(const char *s, const char **name, lumo_size_t *name_length,
                         bool *unclosed) {
  *unclosed = false;
  lumo_size_t n = 0;
  if (s[0] == '{') {
    while (s[1 + n] && s[1 + n] != '}')
      n++;
    if (!s[1 + n]) {
      *unclosed = true;
      return 0;
    }
    *name = s + 1;
    *name_length = n;
    return n + 2;
  }
  if (s[0] == '#' || s[0] == '?') {
    n = 1;
  } else if (is_digit(s[0])) {
    while (is_digit(s[n]))
      n++;
  } else if (is_name_start(s[0])) {
    while (is_name_start(s[n]) || is_digit(s[n]))
      n++;
  }
  *name = s;
  *name_length = n;
  return n;
}

// Whether the untranslated text refers to the name.
bool refers_to(const char *text, const char *name, lumo_size_t length) {
  for (const char *p = lumo_strchr(text, '$'); p; p = lumo_strchr(p + 1, '$')) {
    const char *found;
    lumo_size_t found_length;
    bool unclosed;
    if (!reference_at(p + 1, &found, &found_length, &unclosed)) {
      if (unclosed)
        return false;
      continue;
    }
    if (found_length == length && lumo_memcmp(found, name, length) == 0)
      return true;
  }
  return false;
}

class substitution {
public:
  explicit substitution(char *out) : out_(out) {}

  bool put(const char *text, lumo_size_t n) {
    if (out_)
      lumo_memmove(out_ + used_, text, n);
    return !lumo::add_overflow(used_, n, &used_);
  }
  lumo_size_t used() const { return used_; }

private:
  char *out_;
  lumo_size_t used_ = 0;
};

// The translation with the references of the original substituted; out
// none only measures.  False on overflow.
bool substitute(const char *original, const char *translation, substitution *out) {
  const char *p = translation;
  while (*p) {
    if (p[0] == '\\' && (p[1] == '\\' || p[1] == '$')) {
      if (!out->put(p + 1, 1))
        return false;
      p += 2;
      continue;
    }
    if (p[0] != '$') {
      if (!out->put(p, 1))
        return false;
      p++;
      continue;
    }
    const char *name;
    lumo_size_t length;
    bool unclosed;
    lumo_size_t covered = reference_at(p + 1, &name, &length, &unclosed);
    if (unclosed)
      break;
    if (!covered) {
      if (!out->put(p, 1))
        return false;
      p++;
      continue;
    }
    p += 1 + covered;
    if (!refers_to(original, name, length))
      continue;
    if (length == 1 && name[0] == '#') {
      if (exec.scope) {
        char digits[12];
        lumo_snprintf(digits, sizeof digits, "%u", unsigned(exec.scope->argv.argc));
        if (!out->put(digits, lumo_strlen(digits)))
          return false;
      }
      continue;
    }
    char *key = lumo_strndup(name, length);
    if (!key)
      return false;
    const char *value = lumo_env_get(key);
    lumo_free(key);
    if (value && !out->put(value, lumo_strlen(value)))
      return false;
  }
  return true;
}

bool expand_translated(lumo_script_argv *argv, const char *text) {
  const char *translation = lumo_lingua ? lumo_lingua(text) : text;
  substitution measure(nullptr);
  if (!substitute(text, translation, &measure))
    return false;
  auto *result = static_cast<char *>(lumo_malloc(measure.used() + 1));
  if (!result)
    return false;
  substitution fill(result);
  substitute(text, translation, &fill);
  result[fill.used()] = 0;
  bool ok = append_escaped(argv, result, fill.used());
  lumo_free(result);
  return ok;
}

bool expand_part(lumo_script_argv *argv, const lumo_script_arg *part) {
  switch (part->kind) {
  case PART_TEXT:
    return !*part->text ||
           !lumo_script_argv_append(argv, part->text, lumo_strlen(part->text));
  case PART_DOUBLE_QUOTED:
  case PART_SINGLE_QUOTED:
    return append_escaped(argv, part->text, lumo_strlen(part->text));
  case PART_BLOCK:
    argv->script = part->block_script;
    return !lumo_script_argv_append(argv, "{", 1) &&
           append_escaped(argv, part->text, lumo_strlen(part->text)) &&
           !lumo_script_argv_append(argv, "}", 1);
  case PART_VARIABLE:
    return expand_variable(argv, part->text, false);
  case PART_QUOTED_VARIABLE:
    return expand_variable(argv, part->text, true);
  case PART_TRANSLATED:
    return expand_translated(argv, part->text);
  }
  return false;
}

// Each backslash goes and the byte after it is taken literally; a lone
// trailing backslash is dropped.
void unescape(char *s) {
  char *out = s;
  for (; *s; s++) {
    if (*s == '\\') {
      s++;
      if (!*s)
        break;
    }
    *out++ = *s;
  }
  *out = 0;
}

void free_matches(char **matches) {
  for (char **m = matches; *m; m++)
    lumo_free(*m);
  lumo_free(matches);
}

// The final pass: an argument the translator expands is replaced by its
// matches, taken as they are; every other argument loses its escapes.  On
// failure the vector is released.
int expand_wildcards(lumo_script_argv *argv) {
  if (!lumo_wildcard_translator) {
    for (uint32_t i = 0; i < argv->argc; i++)
      unescape(argv->args[i]);
    return 0;
  }
  lumo_script_argv out = {};
  out.script = argv->script;
  bool ok = true;
  for (uint32_t i = 0; ok && i < argv->argc; i++) {
    char **matches = nullptr;
    if (lumo_wildcard_translator->expand(argv->args[i], &matches) != LUMO_ERR_NONE) {
      ok = false;
    } else if (matches) {
      for (char **m = matches; ok && *m; m++)
        ok = !lumo_script_argv_next(&out) &&
             !lumo_script_argv_append(&out, *m, lumo_strlen(*m));
      free_matches(matches);
    } else {
      unescape(argv->args[i]);
      ok = !lumo_script_argv_next(&out) &&
           !lumo_script_argv_append(&out, argv->args[i], lumo_strlen(argv->args[i]));
    }
  }
  lumo_script_argv_free(argv);
  if (!ok) {
    lumo_script_argv_free(&out);
    if (lumo_errno == LUMO_ERR_NONE)
      lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
    return 1;
  }
  *argv = out;
  return 0;
}

} // namespace

int lumo_script_expand_words(lumo_script_arglist *words, lumo_script_argv *argv) {
  *argv = {};
  for (lumo_script_arglist *w = words; w; w = w->next) {
    bool ok = !lumo_script_argv_next(argv);
    for (const lumo_script_arg *part = w->word; ok && part; part = part->next)
      ok = expand_part(argv, part);
    if (!ok) {
      lumo_script_argv_free(argv);
      if (lumo_errno == LUMO_ERR_NONE)
        lumo_error(LUMO_ERR_OUT_OF_MEMORY, "out of memory");
      return 1;
    }
  }
  if (argv->argc > 0 && !argv->args[argv->argc - 1])
    argv->argc--;

  return expand_wildcards(argv);
}
