// The text writer normal mode installs as the kernel's, clearing the
// screen, and the pause after a message.
#include <lumo/env.h>
#include <lumo/misc.h>
#include <lumo/normal.h>
#include <lumo/normal_term.h>
#include <lumo/term.h>
#include <lumo/time.h>

void lumo_xputs_normal(const char *str) { lumo_xnputs(str, lumo_strlen(str)); }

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

void lumo_wait_after_message(void) {
  lumo_printf("\n");
  lumo_printf_("Press any key to continue...");
  lumo_refresh();
  const uint64_t start = lumo_get_time_ms();
  while (lumo_get_time_ms() - start < 10000)
    if (lumo_getkey_noblock())
      break;
  lumo_printf("\n");
}
