// <stdio.h> of the libraries: included by libgcrypt's files, which print
// nothing in the parts compiled here.
#ifndef LUMO_SHIM_STDIO_H
#define LUMO_SHIM_STDIO_H 1

#include <stddef.h>

#endif
