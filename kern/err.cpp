// The pending error, the error stack and the fatal stop.
#include <lumo/efi/efi.h>
#include <lumo/err.h>
#include <lumo/misc.h>
#include <lumo/term.h>

namespace {

const char *lingua_identity(const char *text) { return text; }

struct error_entry {
  lumo_err_t code;
  char msg[LUMO_MAX_ERROR_MSG_LEN];
};

error_entry error_stack[LUMO_ERROR_STACK_SIZE];
// Counts the saved entries and is also the index of the next free slot, from 0 up to
// LUMO_ERROR_STACK_SIZE.
int error_stack_pos;
bool error_stack_overflow;

} // namespace

lumo_err_t lumo_errno;
char lumo_errmsg[LUMO_MAX_ERROR_MSG_LEN];
unsigned lumo_err_printed_errors;
// Starts as the identity function, so messages can go through it without a null check.
lumo_lingua_fn lumo_lingua = lingua_identity;

lumo_err_t lumo_error(lumo_err_t code, const char *fmt, ...) {
  // Formatted aside: the arguments may point into lumo_errmsg itself, and
  // formatting may clear the pending error when it runs out of memory.
  char msg[LUMO_MAX_ERROR_MSG_LEN];
  va_list ap;
  va_start(ap, fmt);
  lumo_vsnprintf(msg, sizeof(msg), lumo_lingua(fmt), ap);
  va_end(ap);

  lumo_memmove(lumo_errmsg, msg, sizeof(msg));
  lumo_errno = code;
  return code;
}

void lumo_error_push(void) {
  if (error_stack_pos < LUMO_ERROR_STACK_SIZE) {
    error_entry *e = &error_stack[error_stack_pos++];
    e->code = lumo_errno;
    lumo_memmove(e->msg, lumo_errmsg, sizeof(e->msg));
  } else {
    error_stack_overflow = true;
  }
  lumo_errno = LUMO_ERR_NONE;
}

int lumo_error_pop(void) {
  if (error_stack_pos == 0) {
    lumo_errno = LUMO_ERR_NONE;
    return 0;
  }
  const error_entry *e = &error_stack[--error_stack_pos];
  lumo_errno = e->code;
  lumo_memmove(lumo_errmsg, e->msg, sizeof(lumo_errmsg));
  return 1;
}

void lumo_print_error(void) {
  do {
    if (lumo_errno != LUMO_ERR_NONE) {
      lumo_printf(lumo_lingua("error: %s.\n"), lumo_errmsg);
      lumo_err_printed_errors++;
    }
  } while (lumo_error_pop());

  if (error_stack_overflow) {
    lumo_printf("assert: error stack overflow detected!\n");
    error_stack_overflow = false;
  }
}

void lumo_fatal(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  lumo_vprintf(lumo_lingua(fmt), ap);
  va_end(ap);

  lumo_refresh();
  lumo_printf_("\nAborted.");
  if (lumo_term_inputs) {
    lumo_printf_(" Press any key to exit.");
    lumo_getkey();
  }
  lumo_exit();
}
