// The text writer normal mode installs as the kernel's, and clearing the
// screen.
#include <lumo/env.h>
#include <lumo/misc.h>
#include <lumo/normal.h>
#include <lumo/normal_term.h>
#include <lumo/term.h>

void lumo_xputs_normal(const char *str) {
  lumo_xnputs(str, lumo_strlen(str));
}

// With "debug" set the screen is kept, so that debug output stays readable.
void lumo_cls(void) {
  bool keep = lumo_env_get("debug") != nullptr;
  for (lumo_term_output_t term = lumo_term_outputs; term; term = term->next) {
    if (keep || !term->cls) {
      lumo_putcode('\n', term);
      if (term->refresh)
        term->refresh(term);
    } else {
      term->cls(term);
    }
  }
}
