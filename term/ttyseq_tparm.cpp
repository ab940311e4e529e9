// Expansion of parameterised escape strings: the stack language of
// terminal capability strings (parameters %p1..%p9, variables, constants,
// arithmetic, conditionals and printf-like output of numbers).
#include <lumo/mm.h>
#include <lumo/ttyseq.h>

#include <stdarg.h>

#include "ttyseq_internal.h"

namespace {

// A capability string is run as a small stack program: expand walks it, copies plain characters to
// the output, and lets % codes push, pop or print through one expansion object. That object lives
// for a single call, while the output buffer is shared between calls, so a returned string lasts
// only until the next expansion or the release. Popping an empty stack gives 0, pushes onto a full
// one are dropped and unknown codes are skipped, so a malformed string still yields output. A
// failed allocation yields an empty string instead.
constexpr int stack_depth = 20;
constexpr int max_params = 9;
// A width or precision beyond this is taken as this: strings come from the
// terminal table, but nothing may make one expansion huge.
constexpr int max_field = 256;

constinit char *buffer = nullptr;
constinit lumo_size_t buffer_size = 0;

struct expansion {
  lumo_size_t len = 0;
  bool failed = false;
  int stack[stack_depth] = {};
  int depth = 0;
  int params[max_params] = {};
  int dynamic_vars[26] = {};
  int static_vars[26] = {};

  // The buffer starts at 64 bytes and doubles when one spare byte would no longer remain, so the
  // 64th character moves it to 128. The old pointer is replaced only on success, which keeps it
  // valid for later calls; after a failure the rest of this expansion is discarded.
  void add(char c) {
    if (failed)
      return;
    if (len + 1 >= buffer_size) {
      lumo_size_t size = buffer_size ? buffer_size * 2 : 64;
      auto *grown = static_cast<char *>(lumo_realloc(buffer, size));
      if (!grown) {
        failed = true;
        return;
      }
      buffer = grown;
      buffer_size = size;
    }
    buffer[len++] = c;
  }
  void push(int v) {
    if (depth < stack_depth)
      stack[depth++] = v;
  }
  int pop() { return depth ? stack[--depth] : 0; }
};

struct format {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  int width = 0;
  int precision = -1;
};

// Digits are consumed to the end even once the value is too large, so the conversion letter is
// still found. "9999" stops accumulating at 999 and returns 256; no digits at all give 0.
int read_field(const char *&s) {
  int v = 0;
  while (*s >= '0' && *s <= '9') {
    if (v < max_field)
      v = v * 10 + (*s - '0');
    s++;
  }
  return v < max_field ? v : max_field;
}

// Writes v by conversion c ('d', 'o', 'x', 'X') with the flags of f.
void put_number(expansion &e, const format &f, char c, int v) {
  // The longest case is a 32-bit value in octal, 11 digits. They are stored lowest first and
  // written out backwards.
  char digits[16];
  int n = 0;
  const char *set = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  const unsigned base = c == 'o' ? 8 : (c == 'd' ? 10 : 16);
  bool negative = c == 'd' && v < 0;
  // Negating as unsigned gives INT32_MIN its magnitude 2147483648 without signed overflow.
  uint32_t u = negative ? 0U - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  while (u) {
    digits[n++] = set[u % base];
    u /= base;
  }
  // Zero produces no digits in the loop above, so without a precision one '0' is supplied here.
  // With precision 5, the value 42 gets three zeros and prints as 00042.
  int zeros = f.precision >= 0 ? f.precision - n : (n ? 0 : 1);
  if (zeros < 0)
    zeros = 0;
  if (f.alternate && c == 'o' && zeros == 0 && (n == 0 || digits[n - 1] != '0'))
    zeros = 1;
  char prefix[3] = {};
  int plen = 0;
  if (negative)
    prefix[plen++] = '-';
  else if (c == 'd' && f.plus)
    prefix[plen++] = '+';
  else if (c == 'd' && f.space)
    prefix[plen++] = ' ';
  else if (f.alternate && (c == 'x' || c == 'X') && v != 0) {
    prefix[plen++] = '0';
    prefix[plen++] = c;
  }
  // Width 8 and precision 4 with -42 leave 8 - (1 + 2 + 2) = 3 spaces. Right alignment uses them
  // up before the number, so the last loop writes only for left alignment.
  int pad = f.width - (plen + zeros + n);
  if (!f.left)
    for (; pad > 0; pad--)
      e.add(' ');
  for (int i = 0; i < plen; i++)
    e.add(prefix[i]);
  for (; zeros > 0; zeros--)
    e.add('0');
  while (n)
    e.add(digits[--n]);
  for (; pad > 0; pad--)
    e.add(' ');
}

// Moves s past the part of a conditional that is not taken: to just after
// the matching "%e" (when stop_at_else) or "%;" on the same level.
void skip_branch(const char *&s, bool stop_at_else) {
  int level = 0;
  while (*s) {
    if (*s++ != '%')
      continue;
    char c = *s;
    if (!c)
      return;
    s++;
    if (c == '?') {
      level++;
    } else if (c == ';') {
      if (level == 0)
        return;
      level--;
    } else if (c == 'e' && level == 0 && stop_at_else) {
      return;
    }
  }
}

// x was pushed before y, so pushing 5, then 3, then "%-" gives 2. Sums, differences and products
// wrap as unsigned, avoiding signed overflow.
int arith(char op, int x, int y) {
  const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  switch (op) {
  case '+':
    return static_cast<int>(ux + uy);
  case '-':
    return static_cast<int>(ux - uy);
  case '*':
    return static_cast<int>(ux * uy);
  // Division by zero and the one overflowing quotient give 0.
  case '/':
    return (y == 0 || (y == -1 && x == INT32_MIN)) ? 0 : x / y;
  case 'm':
    return (y == 0 || y == -1) ? 0 : x % y;
  case '&':
    return x & y;
  case '|':
    return x | y;
  case '^':
    return x ^ y;
  case '=':
    return x == y;
  case '<':
    return x < y;
  case '>':
    return x > y;
  case 'A':
    return x && y;
  case 'O':
    return x || y;
  default:
    return 0;
  }
}

// The minus sign counts as a character: -15 gives 3.
int decimal_length(int v) {
  uint32_t u = v < 0 ? 0U - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  int n = v < 0 ? 2 : 1;
  while (u >= 10) {
    u /= 10;
    n++;
  }
  return n;
}

void expand(expansion &e, const char *s) {
  while (*s) {
    if (*s != '%') {
      e.add(*s++);
      continue;
    }
    s++;
    if (!*s)
      return;
    format f;
    const char *start = s;
    // The colon is what allows '-' and '+' as flags; without it they are the arithmetic operators.
    if (*s == ':') {
      s++;
      for (;; s++) {
        if (*s == '-')
          f.left = true;
        else if (*s == '+')
          f.plus = true;
        else if (*s == ' ')
          f.space = true;
        else if (*s == '#')
          f.alternate = true;
        else
          break;
      }
    } else {
      for (;; s++) {
        if (*s == '#')
          f.alternate = true;
        else if (*s == ' ')
          f.space = true;
        else
          break;
      }
    }
    f.width = read_field(s);
    if (*s == '.') {
      s++;
      f.precision = read_field(s);
    }
    const bool formatted = s != start;
    char c = *s;
    if (!c)
      return;
    s++;
    // Flags or a width make sense only for printing codes. With another code the whole item is
    // swallowed and the stack is left alone.
    if (formatted && c != 'd' && c != 'o' && c != 'x' && c != 'X' && c != 's' && c != 'c')
      continue;
    switch (c) {
    case '%':
      e.add('%');
      break;
    case 'c': {
      int v = e.pop();
      // A zero byte cannot stand in the string; it is left out.
      if (v & 0xff)
        e.add(static_cast<char>(v));
      break;
    }
    // Parameters are all integers, so "%s" prints a number just as "%d" does.
    case 's':
    case 'd':
      put_number(e, f, 'd', e.pop());
      break;
    case 'o':
    case 'x':
    case 'X':
      put_number(e, f, c, e.pop());
      break;
    case 'l':
      e.push(decimal_length(e.pop()));
      break;
    case 'p':
      if (*s >= '1' && *s <= '9')
        e.push(e.params[*s - '1']);
      if (*s)
        s++;
      break;
    // The value is popped or pushed even if the name is not a letter, which keeps the stack in
    // step for the codes that follow.
    case 'P':
    case 'g': {
      char v = *s;
      int *slot = nullptr;
      if (v >= 'a' && v <= 'z')
        slot = &e.dynamic_vars[v - 'a'];
      else if (v >= 'A' && v <= 'Z')
        slot = &e.static_vars[v - 'A'];
      if (v)
        s++;
      if (c == 'P') {
        int value = e.pop();
        if (slot)
          *slot = value;
      } else {
        e.push(slot ? *slot : 0);
      }
      break;
    }
    case '\'':
      if (*s) {
        e.push(static_cast<uint8_t>(*s));
        s++;
      }
      if (*s == '\'')
        s++;
      break;
    case '{': {
      bool negative = *s == '-';
      if (negative)
        s++;
      uint32_t v = 0;
      while (*s >= '0' && *s <= '9')
        v = v * 10 + static_cast<uint32_t>(*s++ - '0');
      if (*s == '}')
        s++;
      e.push(static_cast<int>(negative ? 0U - v : v));
      break;
    }
    case '+':
    case '-':
    case '*':
    case '/':
    case 'm':
    case '&':
    case '|':
    case '^':
    case '=':
    case '<':
    case '>':
    case 'A':
    case 'O': {
      int y = e.pop();
      int x = e.pop();
      e.push(arith(c, x, y));
      break;
    }
    case '!':
      e.push(!e.pop());
      break;
    case '~':
      e.push(~e.pop());
      break;
    // Turns zero-based positions into one-based ones, and must precede the pushes it is to affect:
    // "%i%p1%d;%p2%d" with 4 and 9 gives "5;10".
    case 'i':
      e.params[0]++;
      e.params[1]++;
      break;
    case '?':
    case ';':
      break;
    // With "%?%p1%t1%e0%;", a zero parameter jumps past "%e" and prints 0. Otherwise 1 is printed,
    // and reaching "%e" then skips to after "%;".
    case 't':
      if (!e.pop())
        skip_branch(s, true);
      break;
    case 'e':
      skip_branch(s, false);
      break;
    default:
      break;
    }
  }
}

} // namespace

// Each variable argument must be an int, as va_arg reads it as one; those beyond the ninth are
// ignored. The caller must not free the result, which may be a literal.
const char *lumo_ttyseq_tparm(const char *str, unsigned nparams, ...) {
  if (!str)
    return "";
  expansion e;
  va_list ap;
  va_start(ap, nparams);
  for (unsigned i = 0; i < nparams && i < max_params; i++)
    e.params[i] = va_arg(ap, int);
  va_end(ap);
  expand(e, str);
  // The terminator goes through add so that it gets room like any other character, and so that
  // even an empty expansion allocates the buffer.
  e.add(0);
  if (e.failed || !buffer)
    return "";
  return buffer;
}

void lumo_ttyseq_tparm_release(void) {
  lumo_free(buffer);
  buffer = nullptr;
  buffer_size = 0;
}
