// File verifiers: records consulted through file filter slot 0.
#ifndef LUMO_VERIFY_H
#define LUMO_VERIFY_H 1

#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/list.h>
#include <lumo/types.h>

// Flags a verifier's init reports; none set means it checks the file.
enum lumo_verify_flags {
  LUMO_VERIFY_PASS = 1,       // this verifier does not look at the file
  LUMO_VERIFY_WHOLE_FILE = 2, // wants the whole file in one write
  LUMO_VERIFY_REQUIRE = 4,    // insists that another verifier checks it
};

// Kinds of strings handed to lumo_verify_string.
enum lumo_verify_string_type {
  LUMO_VERIFY_KERNEL_CMDLINE = 0,
  LUMO_VERIFY_COMMAND = 2,
};

LUMO_BEGIN_DECLS

// One verifier; statically allocated, never freed.
struct lumo_file_verifier {
  struct lumo_file_verifier *next;
  struct lumo_file_verifier **prev;
  const char *name;
  // Called for every file reaching the filter: stores this verifier's
  // flags for the file and may create a context (only when it reports
  // neither PASS nor REQUIRE: nothing else releases it).
  lumo_err_t (*init)(lumo_file_t file, lumo_file_type_t type, void **context,
                     uint32_t *flags);
  // Optional; receives the whole content.
  lumo_err_t (*write)(void *context, void *buf, lumo_size_t size);
  // Optional; an error rejects the file.
  lumo_err_t (*fini)(void *context);
  // Optional; releases the context.
  void (*close)(void *context);
  // Optional.
  lumo_err_t (*verify_string)(char *str, enum lumo_verify_string_type type);
};
typedef struct lumo_file_verifier *lumo_file_verifier_t;

// Newest first.
extern struct lumo_file_verifier *lumo_file_verifiers;

// The filter of slot 0: the same file, a new file serving the verified
// content from memory, or nothing with the error set.
lumo_file_t lumo_verifiers_open(lumo_file_t file, lumo_file_type_t type);
// The first non-zero result of the verifiers' string checks, else 0.
lumo_err_t lumo_verify_string(char *str, enum lumo_verify_string_type type);

LUMO_END_DECLS

#ifdef __cplusplus
inline void lumo_verifier_register(lumo_file_verifier_t v) {
  lumo_list_push_item(&lumo_file_verifiers, v);
}

static_assert(__builtin_offsetof(struct lumo_file_verifier, init) == 12);
static_assert(sizeof(struct lumo_file_verifier) == 32);
#endif

#endif
