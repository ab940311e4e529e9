// <stdio.h> of the libraries: included by libgcrypt's files, which print
// nothing in the parts compiled here, and by musl's regerror, which formats
// its message with snprintf.
#ifndef LUMO_SHIM_STDIO_H
#define LUMO_SHIM_STDIO_H 1

#include <lumo/misc.h>
#include <stddef.h>

#define snprintf lumo_snprintf

#endif
