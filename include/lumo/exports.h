// Every kernel interface a plug-in may use; the generated export table
// includes this to take the addresses of the listed symbols.
#ifndef LUMO_EXPORTS_H
#define LUMO_EXPORTS_H 1

#include <lumo/charset.h>
#include <lumo/command.h>
#include <lumo/cpu/io.h>
#include <lumo/device.h>
#include <lumo/disk.h>
#include <lumo/dl.h>
#include <lumo/efi/disk.h>
#include <lumo/efi/efi.h>
#include <lumo/efi/secureboot.h>
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/fs.h>
#include <lumo/kernel.h>
#include <lumo/lockdown.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/parser.h>
#include <lumo/partition.h>
#include <lumo/pci.h>
#include <lumo/term.h>
#include <lumo/time.h>
#include <lumo/verify.h>

LUMO_BEGIN_DECLS
void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
LUMO_END_DECLS

#endif
