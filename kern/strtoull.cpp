// Number parsing for command arguments, variables and file contents.
#include <lumo/err.h>
#include <lumo/misc.h>

namespace {

// Letters of either case continue the digits at 10; anything else is no
// digit in any base.
unsigned digit_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 10;
  return ~0U;
}

} // namespace

unsigned long long lumo_strtoull(const char *str, const char **end, int base) {
  while (lumo_isspace(*str))
    str++;

  if (str[0] == '0' && str[1] == 'x' && (base == 0 || base == 16)) {
    str += 2;
    base = 16;
  } else if (base == 0) {
    base = (str[0] == '0' && str[1] >= '0' && str[1] <= '7') ? 8 : 10;
  }

  // value * base + digit stays in range exactly when value < limit, or
  // value == limit and digit <= limit_rem.
  uint64_t limit_rem;
  uint64_t limit = lumo_divmod64(LUMO_UINT64_MAX, base, &limit_rem);
  uint64_t value = 0;
  const char *p = str;
  for (;; p++) {
    unsigned digit = digit_value(*p);
    if (digit >= static_cast<unsigned>(base))
      break;
    if (value > limit || (value == limit && digit > limit_rem)) {
      lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
      if (end)
        *end = p;
      return LUMO_UINT64_MAX;
    }
    value = value * base + digit;
  }

  if (p == str) {
    lumo_error(LUMO_ERR_BAD_NUMBER, "unrecognized number");
    if (end)
      *end = str;
    return 0;
  }
  if (end)
    *end = p;
  return value;
}

unsigned long lumo_strtoul(const char *str, const char **end, int base) {
  unsigned long long value = lumo_strtoull(str, end, base);
  if (value > LUMO_UINT32_MAX) {
    lumo_error(LUMO_ERR_OUT_OF_RANGE, "overflow is detected");
    return LUMO_UINT32_MAX;
  }
  return static_cast<unsigned long>(value);
}
