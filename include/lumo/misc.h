// Formatted output, debug trace and the string and number helpers.
#ifndef LUMO_MISC_H
#define LUMO_MISC_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

void *lumo_memmove(void *dest, const void *src, lumo_size_t n);
void *lumo_memset(void *s, int c, lumo_size_t n);
int lumo_memcmp(const void *a, const void *b, lumo_size_t n);
int lumo_strcmp(const char *a, const char *b);
int lumo_strncmp(const char *a, const char *b, lumo_size_t n);
char *lumo_strcpy(char *dest, const char *src);
lumo_size_t lumo_strlen(const char *s);
char *lumo_strchr(const char *s, int c);
char *lumo_strrchr(const char *s, int c);
char *lumo_strdup(const char *s);
char *lumo_strndup(const char *s, lumo_size_t n);
int lumo_isspace(int c);
int lumo_strword(const char *haystack, const char *needle);
uint64_t lumo_divmod64(uint64_t n, uint64_t d, uint64_t *r);
unsigned long long lumo_strtoull(const char *str, const char **end, int base);
unsigned long lumo_strtoul(const char *str, const char **end, int base);

int lumo_printf(const char *fmt, ...);
int lumo_printf_(const char *fmt, ...);
int lumo_puts_(const char *s);
int lumo_vprintf(const char *fmt, va_list args);
int lumo_snprintf(char *str, lumo_size_t n, const char *fmt, ...);
int lumo_vsnprintf(char *str, lumo_size_t n, const char *fmt, va_list args);
char *lumo_xasprintf(const char *fmt, ...);
char *lumo_xvasprintf(const char *fmt, va_list args);
lumo_err_t lumo_printf_fmt_check(const char *fmt, const char *fmt_expected);

int lumo_debug_enabled(const char *condition);
void lumo_real_dprintf(const char *file, int line, const char *condition, const char *fmt,
                       ...);

// A debug line starts with the source file's path in the tree (the build
// strips the source directory) and the line number; it is printed when the
// variable "debug" lists the condition word or "all".
#define lumo_dprintf(condition, ...)                                                     \
  lumo_real_dprintf(LUMO_FILE, __LINE__, condition, __VA_ARGS__)

#ifndef LUMO_FILE
#define LUMO_FILE __FILE__
#endif

LUMO_END_DECLS

#endif
