// The wide characters musl's regular expressions work on: UTF-8 decoding,
// character classes and case mappings of Unicode code points.
//
// Decoding: a well-formed UTF-8 sequence (shortest form, no surrogate, at
// most U+10FFFF) is its code point.  Any other byte is one character of its
// own, U+DF00 + byte (U+DF80..U+DFFF, surrogates no sequence decodes to, as
// musl's C locale maps them), so that every byte string can be matched and a
// stray byte matches only itself.
//
// Classes: those of the C locale, exactly, for ASCII.  Above it, U+0080..
// U+009F are controls; stray bytes are graphic and printable; every other
// code point up to U+10FFFF counts as a letter (alpha, alnum, graph, print)
// so that words of other scripts stay words.  Nothing above ASCII is a digit,
// space, blank, punctuation, upper or lower case, and case mappings leave it
// as it is.
#include <stdlib.h>
#include <wctype.h>
#include <lumo/misc.h>

namespace {

constexpr wint_t stray_base = 0xdf00;

bool is_stray(wint_t c) { return c >= stray_base + 0x80 && c <= stray_base + 0xff; }

bool is_letter_above_ascii(wint_t c) {
  return c >= 0xa0 && c <= 0x10ffff && !(c >= 0xd800 && c <= 0xdfff);
}

bool ascii_upper(wint_t c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(wint_t c) { return c >= 'a' && c <= 'z'; }
bool ascii_digit(wint_t c) { return c >= '0' && c <= '9'; }

} // namespace

extern "C" {

int lumo_mbtowc(wchar_t *wc, const char *s, size_t n) {
  if (!s)
    return 0;
  if (n == 0)
    return -1;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  wint_t c = p[0];
  int len = 1;
  wint_t min = 0;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
    c &= 0x1f;
    min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    c &= 0x0f;
    min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    c &= 0x07;
    min = 0x10000;
  } else if (c >= 0x80) {
    len = 0;
  }
  if (len > 1 && static_cast<size_t>(len) <= n) {
    for (int i = 1; i < len; i++) {
      if ((p[i] & 0xc0) != 0x80) {
        len = 0;
        break;
      }
      c = (c << 6) | (p[i] & 0x3f);
    }
    if (len && (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)))
      len = 0;
  } else if (len > 1) {
    len = 0;
  }
  if (len == 0) {
    c = stray_base + p[0];
    len = 1;
  }
  if (wc)
    *wc = static_cast<wchar_t>(c);
  return c ? len : 0;
}

int lumo_iswupper(wint_t c) { return ascii_upper(c); }
int lumo_iswlower(wint_t c) { return ascii_lower(c); }
int lumo_iswdigit(wint_t c) { return ascii_digit(c); }

int lumo_iswxdigit(wint_t c) {
  return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int lumo_iswalpha(wint_t c) {
  return ascii_upper(c) || ascii_lower(c) || is_letter_above_ascii(c);
}

int lumo_iswalnum(wint_t c) { return lumo_iswalpha(c) || ascii_digit(c); }
int lumo_iswblank(wint_t c) { return c == ' ' || c == '\t'; }
int lumo_iswspace(wint_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
int lumo_iswcntrl(wint_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

int lumo_iswgraph(wint_t c) {
  return (c > ' ' && c < 0x7f) || is_stray(c) || is_letter_above_ascii(c);
}

int lumo_iswprint(wint_t c) { return c == ' ' || lumo_iswgraph(c); }
int lumo_iswpunct(wint_t c) { return c > ' ' && c < 0x7f && !lumo_iswalnum(c); }

wint_t lumo_towlower(wint_t c) { return ascii_upper(c) ? c + ('a' - 'A') : c; }
wint_t lumo_towupper(wint_t c) { return ascii_lower(c) ? c - ('a' - 'A') : c; }

} // extern "C"

namespace {

struct wide_class {
  const char *name;
  int (*test)(wint_t);
};

// wctype() answers an index into this table, plus one.
constexpr wide_class classes[] = {
    {"alnum", lumo_iswalnum}, {"alpha", lumo_iswalpha}, {"blank", lumo_iswblank},
    {"cntrl", lumo_iswcntrl}, {"digit", lumo_iswdigit}, {"graph", lumo_iswgraph},
    {"lower", lumo_iswlower}, {"print", lumo_iswprint}, {"punct", lumo_iswpunct},
    {"space", lumo_iswspace}, {"upper", lumo_iswupper}, {"xdigit", lumo_iswxdigit},
};

} // namespace

extern "C" {

wctype_t lumo_wctype(const char *name) {
  for (wctype_t i = 0; i < sizeof classes / sizeof classes[0]; i++)
    if (lumo_strcmp(classes[i].name, name) == 0)
      return i + 1;
  return 0;
}

int lumo_iswctype(wint_t c, wctype_t type) {
  if (type == 0 || type > sizeof classes / sizeof classes[0])
    return 0;
  return classes[type - 1].test(c);
}

} // extern "C"
