// The loader's symbol registry (kernel-internal).
#ifndef LUMO_DL_SYMBOL_H
#define LUMO_DL_SYMBOL_H 1

#include <lumo/dl.h>

LUMO_BEGIN_DECLS

struct lumo_symbol {
  struct lumo_symbol *next;
  char *name;
  void *addr;
  int isfunc;
  lumo_dl_t mod; // owner; none for the kernel
};

struct lumo_symbol *lumo_dl_resolve_symbol(const char *name);
void lumo_dl_unregister_symbols(lumo_dl_t mod);

LUMO_END_DECLS

#endif
