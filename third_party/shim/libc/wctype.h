// <wctype.h> of the libraries: the character classes and case mappings of
// wide.cpp, on Unicode code points.
#ifndef LUMO_SHIM_WCTYPE_H
#define LUMO_SHIM_WCTYPE_H 1

#include <wchar.h>
#include <lumo/types.h>

// A class as wctype() names it: an index into wide.cpp's table, 0 for none.
typedef unsigned long wctype_t;

#define iswalnum(c) lumo_iswalnum(c)
#define iswalpha(c) lumo_iswalpha(c)
#define iswblank(c) lumo_iswblank(c)
#define iswcntrl(c) lumo_iswcntrl(c)
#define iswdigit(c) lumo_iswdigit(c)
#define iswgraph(c) lumo_iswgraph(c)
#define iswlower(c) lumo_iswlower(c)
#define iswprint(c) lumo_iswprint(c)
#define iswpunct(c) lumo_iswpunct(c)
#define iswspace(c) lumo_iswspace(c)
#define iswupper(c) lumo_iswupper(c)
#define iswxdigit(c) lumo_iswxdigit(c)
#define towlower(c) lumo_towlower(c)
#define towupper(c) lumo_towupper(c)
#define wctype(name) lumo_wctype(name)
#define iswctype(c, type) lumo_iswctype((c), (type))

LUMO_BEGIN_DECLS
int lumo_iswalnum(wint_t c);
int lumo_iswalpha(wint_t c);
int lumo_iswblank(wint_t c);
int lumo_iswcntrl(wint_t c);
int lumo_iswdigit(wint_t c);
int lumo_iswgraph(wint_t c);
int lumo_iswlower(wint_t c);
int lumo_iswprint(wint_t c);
int lumo_iswpunct(wint_t c);
int lumo_iswspace(wint_t c);
int lumo_iswupper(wint_t c);
int lumo_iswxdigit(wint_t c);
wint_t lumo_towlower(wint_t c);
wint_t lumo_towupper(wint_t c);
wctype_t lumo_wctype(const char *name);
int lumo_iswctype(wint_t c, wctype_t type);
LUMO_END_DECLS

#endif
