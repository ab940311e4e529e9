// <wchar.h> of the libraries: the wide-character types of wide.cpp.
#ifndef LUMO_SHIM_WCHAR_H
#define LUMO_SHIM_WCHAR_H 1

#include <stddef.h>

typedef unsigned int wint_t;
#define WEOF 0xffffffffU

#endif
