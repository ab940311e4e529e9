// The formatting engine behind every message.
//
// A format is read twice: the first pass gives every argument number the
// class of the conversion that uses it, so that all arguments can be fetched
// from the argument list in order with their right sizes (this is what makes
// positional conversions work); the second pass writes the text.
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/term.h>
#include <lumo/utf8.h>

namespace {

enum arg_class : uint32_t {
  ARG_INT = 0,
  ARG_LONG = 1,
  ARG_LONGLONG = 2,
  ARG_UNSIGNED = 3,
  ARG_UNSIGNED_LONG = 4,
  ARG_UNSIGNED_LONGLONG = 5,
  ARG_STRING = 6,
};

constexpr int NOT_AN_ARGUMENT = -1;
constexpr lumo_size_t PREALLOC_ARGS = 32;
constexpr lumo_size_t PRINTF_BUFSIZE = 256;

// Each slot holds its argument's class until the arguments are fetched, and
// the argument's value from then on.
struct printf_args {
  lumo_size_t count;
  uint64_t *slots;
  uint64_t prealloc[PREALLOC_ARGS];
};

struct conversion {
  bool left;
  char fill;
  lumo_size_t width;
  bool has_precision;
  lumo_size_t precision;
  bool positional;
  lumo_size_t position; // 1-based
  int longness;         // number of 'l'
  char ch;
};

// Writes what fits into max bytes and counts what the whole text needs.
struct output {
  char *buf;
  lumo_size_t max;
  lumo_size_t count;

  void put(char c) {
    if (count < max)
      buf[count] = c;
    count++;
  }

  void repeat(char c, lumo_size_t n) {
    for (; n > 0 && count < max; n--)
      buf[count++] = c;
    count += n;
  }

  void write(const char *s, lumo_size_t n) {
    for (; n > 0; n--)
      put(*s++);
  }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Saturates instead of overflowing.
const char *read_number(const char *p, lumo_size_t *value) {
  lumo_size_t n = 0;
  for (; is_digit(*p); p++) {
    unsigned digit = *p - '0';
    n = n > (LUMO_UINT32_MAX - digit) / 10 ? LUMO_UINT32_MAX : n * 10 + digit;
  }
  *value = n;
  return p;
}

// p points just after the '%'.  Returns the position after the conversion
// character, or the terminating NUL when the format ends inside the
// conversion (ch is then NUL).
const char *parse_conversion(const char *p, conversion *c) {
  c->positional = false;
  c->position = 0;
  for (;;) {
    c->left = false;
    c->fill = ' ';
    c->width = 0;
    c->has_precision = false;
    c->precision = 0;
    lumo_size_t last_number = 0;

    if (*p == '-') {
      c->left = true;
      p++;
    }
    if (*p == '0')
      c->fill = '0';
    if (is_digit(*p)) {
      p = read_number(p, &c->width);
      last_number = c->width;
    }
    if (*p == '.') {
      c->has_precision = true;
      p = read_number(p + 1, &c->precision);
      last_number = c->precision;
    }
    if (*p != '$')
      break;
    c->positional = true;
    c->position = last_number;
    p++;
  }

  c->longness = 0;
  if (*p == 'l') {
    c->longness = 1;
    p++;
    if (*p == 'l') {
      c->longness = 2;
      p++;
    }
  }
  c->ch = *p;
  return *p ? p + 1 : p;
}

// The class of the argument a conversion consumes, or NOT_AN_ARGUMENT for
// "%%" and for characters the engine does not know.
int conversion_class(const conversion &c) {
  switch (c.ch) {
  case 'c':
  case 'C':
    return ARG_INT;
  case 'd':
    return c.longness == 0 ? ARG_INT : c.longness == 1 ? ARG_LONG : ARG_LONGLONG;
  case 'u':
  case 'x':
  case 'X':
    return c.longness == 0   ? ARG_UNSIGNED
           : c.longness == 1 ? ARG_UNSIGNED_LONG
                             : ARG_UNSIGNED_LONGLONG;
  case 'p':
    return ARG_UNSIGNED;
  case 's':
    return ARG_STRING;
  default:
    return NOT_AN_ARGUMENT;
  }
}

// The argument number of a conversion; next_implicit advances for every
// conversion that takes an argument, positional or not.  Position 0 gives a
// number beyond every record.
lumo_size_t argument_number(const conversion &c, lumo_size_t *next_implicit) {
  lumo_size_t n = c.positional ? c.position - 1 : *next_implicit;
  (*next_implicit)++;
  return n;
}

void free_args(printf_args *args) {
  if (args->slots != args->prealloc)
    lumo_free(args->slots);
  args->slots = args->prealloc;
}

// First pass.  In strict mode (format checking) positions and unknown
// conversions are errors and more than max_args arguments fail; otherwise
// unknown conversions are skipped.  The record is always safe to free.
lumo_err_t parse_args(const char *fmt, printf_args *args, bool strict,
                      lumo_size_t max_args) {
  args->count = 0;
  args->slots = args->prealloc;

  lumo_size_t count = 0;
  conversion c;
  for (const char *p = fmt; *p;) {
    if (*p++ != '%')
      continue;
    p = parse_conversion(p, &c);
    if (c.ch == '%')
      continue;
    if (strict && c.positional)
      return lumo_error(LUMO_ERR_BAD_ARGUMENT, "positional arguments are not supported");
    if (conversion_class(c) == NOT_AN_ARGUMENT) {
      if (strict)
        return lumo_error(LUMO_ERR_BAD_ARGUMENT, "unexpected format");
      continue;
    }
    if (++count > max_args)
      return lumo_error(LUMO_ERR_BAD_ARGUMENT, "too many arguments");
  }

  if (count > PREALLOC_ARGS) {
    auto *slots = static_cast<uint64_t *>(lumo_malloc(count * sizeof(uint64_t)));
    if (slots) {
      args->slots = slots;
    } else {
      lumo_errno = LUMO_ERR_NONE;
      count = PREALLOC_ARGS;
    }
  }
  args->count = count;

  for (lumo_size_t i = 0; i < count; i++)
    args->slots[i] = ARG_INT;
  lumo_size_t next = 0;
  for (const char *p = fmt; *p;) {
    if (*p++ != '%')
      continue;
    p = parse_conversion(p, &c);
    int cls = conversion_class(c);
    if (cls == NOT_AN_ARGUMENT)
      continue;
    lumo_size_t n = argument_number(c, &next);
    if (n < count)
      args->slots[n] = cls;
  }
  return LUMO_ERR_NONE;
}

void fetch_args(printf_args *args, va_list ap) {
  for (lumo_size_t i = 0; i < args->count; i++) {
    uint64_t *slot = &args->slots[i];
    switch (*slot) {
    case ARG_INT:
      *slot = static_cast<int64_t>(va_arg(ap, int));
      break;
    case ARG_LONG:
      *slot = static_cast<int64_t>(va_arg(ap, long));
      break;
    case ARG_LONGLONG:
      *slot = va_arg(ap, long long);
      break;
    case ARG_UNSIGNED:
      *slot = va_arg(ap, unsigned);
      break;
    case ARG_UNSIGNED_LONG:
      *slot = va_arg(ap, unsigned long);
      break;
    case ARG_UNSIGNED_LONGLONG:
      *slot = va_arg(ap, unsigned long long);
      break;
    case ARG_STRING:
      *slot = reinterpret_cast<uintptr_t>(va_arg(ap, const char *));
      break;
    }
  }
}

void put_padded(output *out, const conversion &c, const char *text, lumo_size_t len) {
  lumo_size_t pad = c.width > len ? c.width - len : 0;
  if (!c.left)
    out->repeat(c.fill, pad);
  out->write(text, len);
  if (c.left)
    out->repeat(c.fill, pad);
}

// Writes the digits backwards, ending just before end; returns the first.
char *number_text(char *end, uint64_t value, unsigned base, bool upper) {
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char *p = end;
  do {
    unsigned digit;
    if (base == 16) {
      digit = value & 0xf;
      value >>= 4;
    } else {
      uint64_t rem;
      value = lumo_divmod64(value, base, &rem);
      digit = static_cast<unsigned>(rem);
    }
    *--p = digits[digit];
  } while (value);
  return p;
}

void put_number(output *out, const conversion &c, uint64_t value, unsigned base,
                bool upper, bool negative) {
  char text[24];
  char *end = text + sizeof(text);
  char *start = number_text(end, value, base, upper);
  if (negative)
    *--start = '-';
  put_padded(out, c, start, end - start);
}

// A code point above 0x10FFFF comes out as '?'.
void put_utf8(output *out, uint32_t code) {
  if (code > lumo::utf8::max_code) {
    out->put(static_cast<char>(lumo::utf8::replacement));
    return;
  }
  char bytes[4];
  out->write(bytes, lumo::utf8::put(bytes, code) - bytes);
}

void put_string(output *out, const conversion &c, const char *s) {
  if (!s)
    s = "(null)";
  lumo_size_t len = 0;
  while (s[len] && !(c.has_precision && len >= c.precision))
    len++;
  put_padded(out, c, s, len);
}

void put_conversion(output *out, const conversion &c, uint64_t value) {
  // Without "ll" a conversion uses the low 32 bits, whatever the class its
  // argument got from other conversions.
  bool wide = c.longness == 2;
  switch (c.ch) {
  case 'd': {
    int64_t v = wide ? static_cast<int64_t>(value)
                     : static_cast<int32_t>(static_cast<uint32_t>(value));
    uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : v;
    put_number(out, c, magnitude, 10, false, v < 0);
    break;
  }
  case 'u':
    put_number(out, c, wide ? value : static_cast<uint32_t>(value), 10, false, false);
    break;
  case 'x':
  case 'X':
    put_number(out, c, wide ? value : static_cast<uint32_t>(value), 16, c.ch == 'X',
               false);
    break;
  case 'p':
    out->write("0x", 2);
    put_number(out, c, static_cast<uint32_t>(value), 16, false, false);
    break;
  case 'c':
    out->put(static_cast<char>(value));
    break;
  case 'C':
    put_utf8(out, static_cast<uint32_t>(value));
    break;
  case 's':
    put_string(out, c, reinterpret_cast<const char *>(static_cast<uintptr_t>(value)));
    break;
  }
}

// Second pass.  buf has room for max bytes of text and the NUL; returns the
// length of the complete text.
lumo_size_t format_text(char *buf, lumo_size_t max, const char *fmt,
                        const printf_args *args) {
  output out = {buf, max, 0};
  lumo_size_t next = 0;
  conversion c;
  for (const char *p = fmt; *p;) {
    if (*p != '%') {
      out.put(*p++);
      continue;
    }
    p = parse_conversion(p + 1, &c);
    if (c.ch == '%') {
      out.put('%');
      continue;
    }
    if (conversion_class(c) == NOT_AN_ARGUMENT)
      continue;
    lumo_size_t n = argument_number(c, &next);
    if (n < args->count)
      put_conversion(&out, c, args->slots[n]);
  }
  buf[out.count < max ? out.count : max] = '\0';
  return out.count;
}

// Formats into buf (PRINTF_BUFSIZE bytes), or into an exact heap buffer
// when the text is longer, and writes the text out.
int print_with_buffer(char *buf, const char *fmt, va_list ap) {
  printf_args args;
  parse_args(fmt, &args, false, LUMO_UINT32_MAX);
  fetch_args(&args, ap);

  lumo_size_t len = format_text(buf, PRINTF_BUFSIZE - 1, fmt, &args);
  char *text = buf;
  if (len > PRINTF_BUFSIZE - 1) {
    char *big = static_cast<char *>(lumo_malloc(len + 1));
    if (big) {
      format_text(big, len, fmt, &args);
      text = big;
    } else {
      lumo_errno = LUMO_ERR_NONE;
      lumo_memmove(buf + PRINTF_BUFSIZE - 4, "...", 3);
    }
  }
  free_args(&args);

  lumo_xputs(text);
  if (text != buf)
    lumo_free(text);
  return static_cast<int>(len);
}

// Used while the static buffer is in use further up the stack.
__attribute__((noinline)) int print_nested(const char *fmt, va_list ap) {
  char buf[PRINTF_BUFSIZE];
  return print_with_buffer(buf, fmt, ap);
}

} // namespace

int lumo_vprintf(const char *fmt, va_list ap) {
  // Output hooks and terminal drivers may print while the text is being
  // written, so only the outermost call may use the static buffer.
  static char buf[PRINTF_BUFSIZE];
  static bool buf_busy;

  if (buf_busy)
    return print_nested(fmt, ap);
  buf_busy = true;
  int len = print_with_buffer(buf, fmt, ap);
  buf_busy = false;
  return len;
}

int lumo_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int len = lumo_vprintf(fmt, ap);
  va_end(ap);
  return len;
}

int lumo_printf_(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int len = lumo_vprintf(lumo_lingua(fmt), ap);
  va_end(ap);
  return len;
}

int lumo_puts_(const char *s) {
  lumo_xputs(lumo_lingua(s));
  lumo_xputs("\n");
  return 1;
}

int lumo_vsnprintf(char *str, lumo_size_t n, const char *fmt, va_list ap) {
  if (n == 0)
    return 0;

  printf_args args;
  parse_args(fmt, &args, false, LUMO_UINT32_MAX);
  fetch_args(&args, ap);
  lumo_size_t len = format_text(str, n - 1, fmt, &args);
  free_args(&args);
  return static_cast<int>(len < n - 1 ? len : n - 1);
}

int lumo_snprintf(char *str, lumo_size_t n, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int len = lumo_vsnprintf(str, n, fmt, ap);
  va_end(ap);
  return len;
}

char *lumo_xvasprintf(const char *fmt, va_list ap) {
  char *buf = static_cast<char *>(lumo_malloc(PRINTF_BUFSIZE));
  if (!buf)
    return nullptr;

  printf_args args;
  parse_args(fmt, &args, false, LUMO_UINT32_MAX);
  fetch_args(&args, ap);
  lumo_size_t len = format_text(buf, PRINTF_BUFSIZE - 1, fmt, &args);
  if (len > PRINTF_BUFSIZE - 1) {
    lumo_free(buf);
    buf = static_cast<char *>(lumo_malloc(len + 1));
    if (buf)
      format_text(buf, len, fmt, &args);
  }
  free_args(&args);
  return buf;
}

char *lumo_xasprintf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *s = lumo_xvasprintf(fmt, ap);
  va_end(ap);
  return s;
}

lumo_err_t lumo_printf_fmt_check(const char *fmt, const char *fmt_expected) {
  if (!fmt || !fmt_expected)
    return lumo_error(LUMO_ERR_BAD_ARGUMENT, "invalid format");

  printf_args expected;
  printf_args actual;
  lumo_err_t err = parse_args(fmt_expected, &expected, true, LUMO_UINT32_MAX);
  if (err == LUMO_ERR_NONE) {
    err = parse_args(fmt, &actual, true, expected.count);
    for (lumo_size_t i = 0; err == LUMO_ERR_NONE && i < actual.count; i++)
      if (actual.slots[i] != expected.slots[i])
        err = lumo_error(LUMO_ERR_BAD_ARGUMENT, "arguments types do not match");
    free_args(&actual);
  }
  free_args(&expected);
  return err;
}
