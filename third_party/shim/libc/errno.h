// <errno.h> of the libraries: the heap is the only thing that fails with
// errno in the files built, and it fails for want of memory alone.
#ifndef LUMO_SHIM_ERRNO_H
#define LUMO_SHIM_ERRNO_H 1

#define ENOMEM 12
#define errno ENOMEM

#endif
