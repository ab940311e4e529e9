// crypto.lst: lines "name: module" naming the plug-in that provides each
// digest and cipher.  The crypto registry asks the hook below for the
// providers of a name it does not know.
#include <lumo/crypto.h>
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/mm.h>

#include "lists_internal.h"

namespace {

struct provider {
  provider *next;
  char *name;
  char *module;
};

provider *providers;
bool autoloading;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool same_name(const char *a, const char *b) {
  for (; *a && ascii_lower(*a) == ascii_lower(*b); a++, b++)
    ;
  return ascii_lower(*a) == ascii_lower(*b);
}

void add_provider(const char *line) {
  lumo::lists::line_cursor c(line);
  c.skip_space();
  const char *name = c.position();
  if (!c.find(':') || c.position() == name)
    return;
  const lumo_size_t name_len = lumo_size_t(c.position() - name);
  c.advance();
  c.skip_blanks();
  const char *module = c.position();
  const char *end = module;
  for (; !c.done(); c.advance())
    if (!lumo_isspace(c.peek()))
      end = c.position() + 1;
  if (end == module)
    return;
  auto *p = static_cast<provider *>(lumo_zalloc(sizeof(provider)));
  char *n = p ? lumo_strndup(name, name_len) : nullptr;
  char *m = n ? lumo_strndup(module, lumo_size_t(end - module)) : nullptr;
  if (!m) {
    lumo_free(n);
    lumo_free(p);
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  p->name = n;
  p->module = m;
  p->next = providers;
  providers = p;
}

// Loads every listed provider of the name; a provider's own lookups while
// it starts do not come back here.
void autoload_crypto(const char *name) {
  if (autoloading)
    return;
  autoloading = true;
  for (provider *p = providers; p; p = p->next) {
    if (!same_name(p->name, name))
      continue;
    lumo_dl_t mod = lumo_dl_load(p->module);
    if (mod)
      lumo_dl_ref(mod);
    else
      lumo_print_error();
  }
  lumo_errno = LUMO_ERR_NONE;
  autoloading = false;
}

} // namespace

namespace lumo::lists {

void free_crypto_list() {
  while (providers) {
    provider *p = providers;
    providers = p->next;
    lumo_free(p->name);
    lumo_free(p->module);
    lumo_free(p);
  }
}

} // namespace lumo::lists

void read_crypto_list(const char *prefix) {
  lumo::lists::read_list(prefix, "crypto.lst", lumo::lists::free_crypto_list,
                         add_provider);
  lumo_crypto_autoload_hook = autoload_crypto;
}
