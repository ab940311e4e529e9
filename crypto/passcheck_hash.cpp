// The text of a hashed password (<lumo/passcheck.h>): read from
// configurations, written by lumo-mkpasswd.  Uses no loader service, so
// that the host tool builds it as it stands.
#include <lumo/passcheck.h>
#include <lumo/reader.h>

namespace {

// Serves both bases: the iteration count uses the first ten entries, the salt and key all sixteen.
constexpr char digits[] = "0123456789abcdef";

// The bytes of the text up to the next ':' (or the end), which the reader
// steps over.
lumo::reader field(lumo::reader &text) {
  // The length is counted on a copy, so `text` itself moves only once the end of the field is
  // known. From "12:ab" the result is "12" and "ab" is left; without a ':' the whole text is taken
  // and the following fields come out empty.
  lumo::reader probe = text;
  size_t n = 0;
  while (probe.remaining() && probe.get_u8() != ':')
    n++;
  lumo::reader f = text.sub(n);
  if (text.remaining())
    text.skip(1);
  return f;
}

// Ten digits at most keep the value below 10^10, so the 64-bit sum cannot overflow before the
// range test. 4294967295 is the largest count accepted, and 0 is refused.
bool read_iterations(lumo::reader f, uint32_t *out) {
  if (!f.remaining() || f.remaining() > 10)
    return false;
  uint64_t value = 0;
  while (f.remaining()) {
    uint8_t c = f.get_u8();
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  if (value == 0 || value > 0xffffffffu)
    return false;
  *out = uint32_t(value);
  return true;
}

// The length limits are in bytes, two digits each, and are checked before anything is stored, so
// `out` needs room for `max` bytes. "0aff" gives 0x0a and 0xff. A bad digit can leave some bytes
// stored, which lumo_passcheck_hash_read then clears.
bool read_hex(lumo::reader f, uint8_t *out, lumo_size_t *len, lumo_size_t min,
              lumo_size_t max) {
  size_t n = f.remaining();
  if (n % 2 || n / 2 < min || n / 2 > max)
    return false;
  for (size_t i = 0; i < n / 2; i++) {
    int high = lumo::hex_digit_value(f.get_u8());
    int low = lumo::hex_digit_value(f.get_u8());
    if (high < 0 || low < 0)
      return false;
    out[i] = uint8_t(high << 4 | low);
  }
  *len = lumo_size_t(n / 2);
  return true;
}

// The volatile stores keep the compiler from dropping the clearing when the structure is not read
// afterwards.
void clear(lumo_passcheck_hash *h) {
  volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(h);
  for (size_t i = 0; i < sizeof *h; i++)
    p[i] = 0;
}

// Returns the new position, or null if `s` does not fit before `end`; it adds no terminator. Text
// that ends exactly at `end` still fits.
char *put(char *at, const char *end, const char *s) {
  while (*s && at < end)
    *at++ = *s++;
  return *s ? nullptr : at;
}

char *put_hex(char *at, const char *end, const uint8_t *p, lumo_size_t n) {
  for (lumo_size_t i = 0; i < n; i++) {
    if (end - at < 2)
      return nullptr;
    *at++ = digits[p[i] >> 4];
    *at++ = digits[p[i] & 15];
  }
  return at;
}

} // namespace

// Returns 1 on success and 0 otherwise. `out` is cleared first and again on a bad field, so a
// refused text never leaves part of a hash behind.
int lumo_passcheck_hash_read(const char *text, lumo_size_t len,
                             lumo_passcheck_hash *out) {
  clear(out);
  lumo::reader r(text, len);
  constexpr size_t prefix_len = sizeof LUMO_PASSCHECK_PREFIX - 1;
  lumo::reader prefix = r.sub(prefix_len);
  for (size_t i = 0; i < prefix_len; i++)
    if (prefix.get_u8() != uint8_t(LUMO_PASSCHECK_PREFIX[i]))
      return 0;
  lumo::reader iterations = field(r);
  lumo::reader salt = field(r);
  // The key is the rest: a ':' in it makes it no hexadecimal.
  lumo::reader key = r.sub(r.remaining());
  bool ok = prefix.ok() && read_iterations(iterations, &out->iterations) &&
            read_hex(salt, out->salt, &out->salt_len, LUMO_PASSCHECK_SALT_MIN,
                     LUMO_PASSCHECK_SALT_MAX) &&
            read_hex(key, out->key, &out->key_len, LUMO_PASSCHECK_KEY_MIN,
                     LUMO_PASSCHECK_KEY_MAX);
  if (!ok)
    clear(out);
  return ok;
}

lumo_size_t lumo_passcheck_hash_write(const lumo_passcheck_hash *hash, char *out,
                                      lumo_size_t size) {
  if (!size)
    return 0;
  // The last byte is held back for the terminator.
  const char *end = out + size - 1;
  // Ten digits of the largest 32-bit number and a terminator. The digits are filled in from the
  // back: 1203 is stored as 3, 0, 2, 1, and 0 still gives one digit.
  char count[11];
  char *c = count + sizeof count;
  *--c = '\0';
  uint32_t n = hash->iterations;
  do
    *--c = digits[n % 10];
  while (n /= 10);
  char *at = put(out, end, LUMO_PASSCHECK_PREFIX);
  // Once a step runs out of room, `at` is null and the remaining steps are skipped, leaving a
  // single test at the end.
  if (at)
    at = put(at, end, c);
  if (at)
    at = put(at, end, ":");
  if (at)
    at = put_hex(at, end, hash->salt, hash->salt_len);
  if (at)
    at = put(at, end, ":");
  if (at)
    at = put_hex(at, end, hash->key, hash->key_len);
  // A cut-off hash is never handed out: the caller gets an empty string and a length of 0.
  if (!at) {
    out[0] = '\0';
    return 0;
  }
  *at = '\0';
  return lumo_size_t(at - out);
}
