// Debug trace, switched on per condition word by the variable "debug".
#include <lumo/env.h>
#include <lumo/misc.h>
#include <lumo/term.h>

int lumo_debug_enabled(const char *condition) {
  const char *debug = lumo_env_get("debug");
  if (!debug)
    return 0;
  return lumo_strword(debug, "all") || lumo_strword(debug, condition);
}

void lumo_real_dprintf(const char *file, int line, const char *condition, const char *fmt,
                       ...) {
  if (!lumo_debug_enabled(condition))
    return;

  lumo_printf("%s:%d: ", file, line);
  va_list ap;
  va_start(ap, fmt);
  lumo_vprintf(fmt, ap);
  va_end(ap);
  lumo_refresh();
}
