// <ctype.h> of the libraries: the classes of the C locale, on bytes.
#ifndef LUMO_SHIM_CTYPE_H
#define LUMO_SHIM_CTYPE_H 1

#define isdigit(c) ((unsigned)(c) - '0' < 10)

#endif
