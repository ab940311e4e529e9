// The module loader: ELF32 i386 relocatable plug-ins linked at run time.
#ifndef LUMO_DL_H
#define LUMO_DL_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

struct lumo_dl;

struct lumo_dl_dep {
  struct lumo_dl_dep *next;
  struct lumo_dl *mod;
};

struct lumo_dl_segment {
  struct lumo_dl_segment *next;
  void *addr;
  lumo_size_t size;
  unsigned section;
};

struct lumo_dl {
  char *name;
  int ref_count;
  struct lumo_dl_dep *dep;
  struct lumo_dl_segment *segment;
  void *symtab;
  lumo_size_t symsize;
  void (*init)(struct lumo_dl *mod);
  void (*fini)(void);
  void *base;
  lumo_size_t size;
  struct lumo_dl *next;
};
typedef struct lumo_dl *lumo_dl_t;

// One entry of the kernel's export table; the table ends with an entry
// whose name is empty.
struct lumo_export {
  const char *name;
  void *addr;
  int isfunc;
};

extern lumo_dl_t lumo_dl_head;
extern const struct lumo_export lumo_kernel_exports[];

void lumo_register_exported_symbols(void);
lumo_err_t lumo_dl_register_symbol(const char *name, void *addr, int isfunc,
                                   lumo_dl_t mod);
lumo_dl_t lumo_dl_get(const char *name);
lumo_dl_t lumo_dl_load_core_noinit(void *addr, lumo_size_t size);
lumo_dl_t lumo_dl_load_core(void *addr, lumo_size_t size);
lumo_dl_t lumo_dl_load_file(const char *filename);
lumo_dl_t lumo_dl_load(const char *name);
int lumo_dl_ref(lumo_dl_t mod);
int lumo_dl_unref(lumo_dl_t mod);
int lumo_dl_ref_count(lumo_dl_t mod);
int lumo_dl_unload(lumo_dl_t mod);

LUMO_END_DECLS

// A plug-in's entry points.  The target build gives every plug-in the
// names the loader looks for; the host build links plug-ins into one test
// program, so there each gets its own names.
#ifdef LUMO_HOST
#define LUMO_MOD_INIT(name) LUMO_EXTERN_C void lumo_mod_init_##name(lumo_dl_t mod)
#define LUMO_MOD_FINI(name) LUMO_EXTERN_C void lumo_mod_fini_##name(void)
#else
#define LUMO_MOD_INIT(name) LUMO_EXTERN_C LUMO_EXPORT void lumo_mod_init(lumo_dl_t mod)
#define LUMO_MOD_FINI(name) LUMO_EXTERN_C LUMO_EXPORT void lumo_mod_fini(void)
#endif

#endif
