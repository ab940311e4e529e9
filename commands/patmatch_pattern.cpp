// Wildcard components as regular expressions.  A name is matched against
// an anchored extended expression in which every character of the
// component that is not a wildcard stands for itself: it is copied, with a
// backslash before it only when it is special in an extended expression,
// so nothing depends on what an engine makes of an escaped ordinary
// character.  Runs of * become one .*, which keeps the expression small
// (the engine's matcher is polynomial in any case).
#include <lumo/mm.h>

#include "patmatch_internal.h"

namespace lumo::patmatch {

namespace {

bool is_special(char c) {
  switch (c) {
  case '.':
  case '[':
  case ']':
  case '(':
  case ')':
  case '*':
  case '+':
  case '?':
  case '{':
  case '}':
  case '|':
  case '^':
  case '$':
  case '\\':
    return true;
  default:
    return false;
  }
}

// What a bracket expression may hold: letters, digits and a few
// punctuation characters that mean nothing inside brackets, so that the
// expression is copied as it is; a - stands between two of them.
bool in_bracket(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '.' || c == ',' || c == '+' || c == '~';
}

char *literal(char *p, char c) {
  if (is_special(c))
    *p++ = '\\';
  *p++ = c;
  return p;
}

} // namespace

lumo_size_t wildcard_length(const char *text, lumo_size_t n) {
  if (n == 0)
    return 0;
  if (text[0] == '*' || text[0] == '?')
    return 1;
  if (text[0] != '[')
    return 0;
  lumo_size_t i = 1;
  if (i < n && (text[i] == '!' || text[i] == '^'))
    i++;
  lumo_size_t first = i;
  while (i < n && in_bracket(text[i])) {
    i++;
    if (i + 1 < n && text[i] == '-' && in_bracket(text[i + 1]))
      i += 2;
  }
  if (i == first || i >= n || text[i] != ']')
    return 0;
  return i + 1;
}

char *component_regex(const char *text, lumo_size_t n) {
  if (n > component_max)
    return nullptr;
  // Each byte gives at most two: ^ and $ and the NUL around them.
  auto *out = static_cast<char *>(lumo_malloc(2 * n + 3));
  if (!out)
    return nullptr;
  char *p = out;
  *p++ = '^';
  for (lumo_size_t i = 0; i < n; i++) {
    char c = text[i];
    if (c == '\\') {
      // A backslash at the end of the component is itself.
      p = literal(p, i + 1 < n ? text[++i] : '\\');
    } else if (c == '*') {
      while (i + 1 < n && text[i + 1] == '*')
        i++;
      *p++ = '.';
      *p++ = '*';
    } else if (c == '?') {
      *p++ = '.';
    } else if (lumo_size_t k = wildcard_length(text + i, n - i)) {
      *p++ = '[';
      lumo_size_t j = i + 1;
      if (text[j] == '!' || text[j] == '^') {
        *p++ = '^';
        j++;
      }
      for (; j < i + k; j++)
        *p++ = text[j];
      i += k - 1;
    } else {
      p = literal(p, c);
    }
  }
  *p++ = '$';
  *p = 0;
  return out;
}

char *unescape(const char *text, lumo_size_t n) {
  auto *out = static_cast<char *>(lumo_malloc(n + 1));
  if (!out)
    return nullptr;
  char *p = out;
  for (lumo_size_t i = 0; i < n; i++) {
    if (text[i] == '\\' && ++i == n)
      break;
    *p++ = text[i];
  }
  *p = 0;
  return out;
}

} // namespace lumo::patmatch
