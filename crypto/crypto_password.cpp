// The password prompt: a line read without echo.
#include <lumo/crypto.h>
#include <lumo/misc.h>
#include <lumo/term.h>

#include "crypto_internal.h"

int lumo_password_get(char *buffer, lumo_size_t size) {
  lumo_size_t stored = 0;
  int entered = 0;
  for (;;) {
    int key = lumo_getkey();
    if (key == '\n' || key == '\r') {
      entered = 1;
      break;
    }
    if (key == 27) {
      stored = 0;
      break;
    }
    if (key == 8) {
      if (stored > 0)
        buffer[--stored] = 0;
    } else if (key >= 32 && key <= 126 && stored + 2 < size) {
      // Two bytes stay free, so a terminator always fits; buffers below
      // three bytes keep nothing.
      buffer[stored++] = char(key);
    }
  }
  if (size > stored)
    lumo::crypto::wipe(buffer + stored, size - stored);
  lumo_printf("\n");
  lumo_refresh();
  return entered;
}
