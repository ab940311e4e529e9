// Error codes, the pending error and the error stack.
#ifndef LUMO_ERR_H
#define LUMO_ERR_H 1

#include <lumo/types.h>

// The numbers are visible to scripts as command results; never renumber.
enum {
  /* Zero is the one value that means no error, so a code can be tested as a plain truth value. */
  LUMO_ERR_NONE = 0,
  LUMO_ERR_TEST_FAILURE = 1,
  LUMO_ERR_BAD_MODULE = 2,
  LUMO_ERR_OUT_OF_MEMORY = 3,
  LUMO_ERR_BAD_FILE_TYPE = 4,
  LUMO_ERR_FILE_NOT_FOUND = 5,
  LUMO_ERR_FILE_READ_ERROR = 6,
  LUMO_ERR_BAD_FILENAME = 7,
  LUMO_ERR_UNKNOWN_FS = 8,
  LUMO_ERR_BAD_FS = 9,
  LUMO_ERR_BAD_NUMBER = 10,
  LUMO_ERR_OUT_OF_RANGE = 11,
  LUMO_ERR_UNKNOWN_DEVICE = 12,
  LUMO_ERR_BAD_DEVICE = 13,
  LUMO_ERR_READ_ERROR = 14,
  LUMO_ERR_WRITE_ERROR = 15,
  LUMO_ERR_UNKNOWN_COMMAND = 16,
  LUMO_ERR_INVALID_COMMAND = 17,
  LUMO_ERR_BAD_ARGUMENT = 18,
  LUMO_ERR_BAD_PART_TABLE = 19,
  /* The numbering skips 20, and has further gaps before 38, 42 and 45; each value is written out
     so that adding an entry cannot shift the others. */
  LUMO_ERR_BAD_OS = 21,
  LUMO_ERR_NO_KERNEL = 22,
  LUMO_ERR_BAD_FONT = 23,
  LUMO_ERR_NOT_IMPLEMENTED_YET = 24,
  LUMO_ERR_SYMLINK_LOOP = 25,
  LUMO_ERR_BAD_COMPRESSED_DATA = 26,
  LUMO_ERR_MENU = 27,
  LUMO_ERR_TIMEOUT = 28,
  LUMO_ERR_IO = 29,
  LUMO_ERR_ACCESS_DENIED = 30,
  LUMO_ERR_EXTRACTOR = 31,
  LUMO_ERR_NET_BAD_ADDRESS = 32,
  LUMO_ERR_NET_ROUTE_LOOP = 33,
  LUMO_ERR_NET_NO_ROUTE = 34,
  LUMO_ERR_NET_NO_ANSWER = 35,
  LUMO_ERR_NET_NO_CARD = 36,
  LUMO_ERR_INTERNAL = 38,
  LUMO_ERR_NET_PORT_CLOSED = 39,
  LUMO_ERR_NET_PACKET_TOO_BIG = 42,
  LUMO_ERR_NET_NO_DOMAIN = 43,
  LUMO_ERR_BAD_SIGNATURE = 45,
};

/* Counts the terminator: the text in lumo_errmsg can be at most 255 bytes long. */
#define LUMO_MAX_ERROR_MSG_LEN 256
#define LUMO_ERROR_STACK_SIZE 10

LUMO_BEGIN_DECLS

extern lumo_err_t lumo_errno;
extern char lumo_errmsg[LUMO_MAX_ERROR_MSG_LEN];
extern unsigned lumo_err_printed_errors;

// Translation hook; the result is not owned by the caller.
typedef const char *(*lumo_lingua_fn)(const char *text);
extern lumo_lingua_fn lumo_lingua;

lumo_err_t lumo_error(lumo_err_t code, const char *fmt, ...);
/* Lets cleanup or a fallback make calls that may fail without losing the error pending before it:
   push first, pop afterwards. The stack size is 10, so nesting has a limit. */
void lumo_error_push(void);
int lumo_error_pop(void);
void lumo_print_error(void);

LUMO_NORETURN void lumo_fatal(const char *fmt, ...);

LUMO_END_DECLS

#endif
