// The symbol registry: the kernel's exports and the globals of loaded
// modules, 509 hash buckets, newest first within a bucket.
#include <lumo/dl.h>
#include <lumo/dl_symbol.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

namespace {

constexpr unsigned bucket_count = 509;
// An entry is reachable only through its bucket, so the links and heads are changed together on
// insert and removal.
constinit lumo_symbol *buckets[bucket_count];

// Bytes from 0x80 up count as negative on every platform. For "a", h is 97, h >> 5 is 3 and the
// bucket is 100.
unsigned bucket_of(const char *name) {
  uint32_t h = 0;
  for (const char *p = name; *p; p++)
    h = h * 65599 + uint32_t(int32_t(static_cast<signed char>(*p)));
  return (h + (h >> 5)) % bucket_count;
}

} // namespace

lumo_symbol *lumo_dl_resolve_symbol(const char *name) {
  // A later registration of a name hides an earlier one until it is removed.
  for (lumo_symbol *sym = buckets[bucket_of(name)]; sym; sym = sym->next)
    if (lumo_strcmp(sym->name, name) == 0)
      return sym;
  return nullptr;
}

lumo_err_t lumo_dl_register_symbol(const char *name, void *addr, int isfunc,
                                   lumo_dl_t mod) {
  auto *sym = static_cast<lumo_symbol *>(lumo_zalloc(sizeof(lumo_symbol)));
  if (!sym)
    return lumo_errno;
  if (mod) {
    // A module's entry owns a copy of the name; with a null mod the caller's string is kept and
    // must outlive the entry.
    sym->name = lumo_strdup(name);
    if (!sym->name) {
      lumo_free(sym);
      return lumo_errno;
    }
  } else {
    sym->name = const_cast<char *>(name);
  }
  sym->addr = addr;
  sym->isfunc = isfunc;
  sym->mod = mod;
  lumo_symbol **head = &buckets[bucket_of(name)];
  sym->next = *head;
  *head = sym;
  return LUMO_ERR_NONE;
}

// Needs a non-null mod: it frees names, and those stored with a null mod were not copied. p points
// at the link itself, so a bucket's first entry needs no special case.
void lumo_dl_unregister_symbols(lumo_dl_t mod) {
  for (lumo_symbol *&head : buckets)
    for (lumo_symbol **p = &head; *p;) {
      lumo_symbol *sym = *p;
      if (sym->mod != mod) {
        p = &sym->next;
        continue;
      }
      *p = sym->next;
      lumo_free(sym->name);
      lumo_free(sym);
    }
}

void lumo_register_exported_symbols(void) {
  for (const lumo_export *e = lumo_kernel_exports; e->name[0]; e++)
    lumo_dl_register_symbol(e->name, e->addr, e->isfunc, nullptr);
}
