// Memory and string helpers used in place of a C library.
#include <lumo/misc.h>
#include <lumo/mm.h>

namespace {

// Word access to memory of any declared type; the processor loads a word
// at any address.
typedef uint32_t __attribute__((may_alias)) lumo_word_t;
typedef uint32_t __attribute__((may_alias, aligned(1))) lumo_unaligned_word_t;

// Selects the address bits that are zero on a word boundary: 3 for the 4-byte word.
constexpr uintptr_t WORD_MASK = sizeof(lumo_word_t) - 1;

// Words are stored aligned and loaded from wherever the source falls.
void copy_forwards(unsigned char *d, const unsigned char *s, lumo_size_t n) {
  for (; n > 0 && (reinterpret_cast<uintptr_t>(d) & WORD_MASK); n--)
    *d++ = *s++;
  for (; n >= sizeof(lumo_word_t); n -= sizeof(lumo_word_t)) {
    *reinterpret_cast<lumo_word_t *>(d) =
        *reinterpret_cast<const lumo_unaligned_word_t *>(s);
    d += sizeof(lumo_word_t);
    s += sizeof(lumo_word_t);
  }
  for (; n > 0; n--)
    *d++ = *s++;
}

// d and s point one past the ends of the areas.
void copy_backwards(unsigned char *d, const unsigned char *s, lumo_size_t n) {
  for (; n > 0 && (reinterpret_cast<uintptr_t>(d) & WORD_MASK); n--)
    *--d = *--s;
  for (; n >= sizeof(lumo_word_t); n -= sizeof(lumo_word_t)) {
    d -= sizeof(lumo_word_t);
    s -= sizeof(lumo_word_t);
    *reinterpret_cast<lumo_word_t *>(d) =
        *reinterpret_cast<const lumo_unaligned_word_t *>(s);
  }
  for (; n > 0; n--)
    *--d = *--s;
}

int is_word_separator(char c) {
  return lumo_isspace(c) || c == ',' || c == ';' || c == '|' || c == '&';
}

} // namespace

void *lumo_memmove(void *dest, const void *src, lumo_size_t n) {
  auto *d = static_cast<unsigned char *>(dest);
  auto *s = static_cast<const unsigned char *>(src);
  if (reinterpret_cast<uintptr_t>(d) < reinterpret_cast<uintptr_t>(s))
    copy_forwards(d, s, n);
  else if (d != s)
    copy_backwards(d + n, s + n, n);
  return dest;
}

void *lumo_memset(void *s, int c, lumo_size_t n) {
  auto *p = static_cast<unsigned char *>(s);
  unsigned char byte = static_cast<unsigned char>(c);
  for (; n > 0 && (reinterpret_cast<uintptr_t>(p) & WORD_MASK); n--)
    *p++ = byte;
  lumo_word_t word = byte * 0x01010101U;
  for (; n >= sizeof(lumo_word_t); n -= sizeof(lumo_word_t)) {
    *reinterpret_cast<lumo_word_t *>(p) = word;
    p += sizeof(lumo_word_t);
  }
  for (; n > 0; n--)
    *p++ = byte;
  return s;
}

int lumo_memcmp(const void *a, const void *b, lumo_size_t n) {
  auto *p = static_cast<const unsigned char *>(a);
  auto *q = static_cast<const unsigned char *>(b);
  for (; n > 0; n--, p++, q++)
    if (*p != *q)
      return *p - *q;
  return 0;
}

int lumo_strcmp(const char *a, const char *b) {
  auto *p = reinterpret_cast<const unsigned char *>(a);
  auto *q = reinterpret_cast<const unsigned char *>(b);
  while (*p && *p == *q) {
    p++;
    q++;
  }
  return *p - *q;
}

int lumo_strncmp(const char *a, const char *b, lumo_size_t n) {
  auto *p = reinterpret_cast<const unsigned char *>(a);
  auto *q = reinterpret_cast<const unsigned char *>(b);
  if (n == 0)
    return 0;
  while (--n > 0 && *p && *p == *q) {
    p++;
    q++;
  }
  return *p - *q;
}

char *lumo_strcpy(char *dest, const char *src) {
  char *d = dest;
  while ((*d++ = *src++) != '\0')
    ;
  return dest;
}

lumo_size_t lumo_strlen(const char *s) {
  const char *p = s;
  while (*p)
    p++;
  return p - s;
}

char *lumo_strchr(const char *s, int c) {
  char ch = static_cast<char>(c);
  for (;; s++) {
    if (*s == ch)
      return const_cast<char *>(s);
    if (*s == '\0')
      return nullptr;
  }
}

char *lumo_strrchr(const char *s, int c) {
  char ch = static_cast<char>(c);
  const char *last = nullptr;
  for (;; s++) {
    if (*s == ch)
      last = s;
    if (*s == '\0')
      return const_cast<char *>(last);
  }
}

char *lumo_strdup(const char *s) {
  lumo_size_t size = lumo_strlen(s) + 1;
  auto *copy = static_cast<char *>(lumo_malloc(size));
  if (copy)
    lumo_memmove(copy, s, size);
  return copy;
}

char *lumo_strndup(const char *s, lumo_size_t n) {
  lumo_size_t len = 0;
  while (len < n && s[len])
    len++;
  auto *copy = static_cast<char *>(lumo_malloc(len + 1));
  if (!copy)
    return nullptr;
  lumo_memmove(copy, s, len);
  copy[len] = '\0';
  return copy;
}

int lumo_isspace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int lumo_strword(const char *haystack, const char *needle) {
  lumo_size_t len = 0;
  while (needle[len] && !is_word_separator(needle[len]))
    len++;
  if (len == 0)
    return 0;

  const char *p = haystack;
  for (;;) {
    while (*p && is_word_separator(*p))
      p++;
    if (*p == '\0')
      return 0;
    const char *word = p;
    while (*p && !is_word_separator(*p))
      p++;
    if (static_cast<lumo_size_t>(p - word) == len && lumo_memcmp(word, needle, len) == 0)
      return 1;
  }
}
