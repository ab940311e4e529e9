// POSIX regular expressions: musl's, built from its Debian source package
// (third_party/), under lumo_ names.  Patterns and subjects are UTF-8; what
// the character classes hold above ASCII is in third_party/shim/libc/wide.cpp.
// A plug-in links them with LIBRARIES musl_regex.
#ifndef LUMO_REGEX_H
#define LUMO_REGEX_H 1

#include <lumo/types.h>

LUMO_BEGIN_DECLS

// Offsets into the subject, as musl has them on i386.
typedef int lumo_regoff_t;

// musl's code reads and writes re_nsub and __opaque (its compiled automaton).
typedef struct lumo_regex {
  size_t re_nsub;
  void *__opaque;
} lumo_regex_t;

typedef struct lumo_regmatch {
  lumo_regoff_t rm_so;
  lumo_regoff_t rm_eo;
} lumo_regmatch_t;

#define REG_EXTENDED 1
#define REG_ICASE 2
#define REG_NEWLINE 4
#define REG_NOSUB 8

#define REG_NOTBOL 1
#define REG_NOTEOL 2

#define REG_OK 0
#define REG_NOMATCH 1
#define REG_BADPAT 2
#define REG_ECOLLATE 3
#define REG_ECTYPE 4
#define REG_EESCAPE 5
#define REG_ESUBREG 6
#define REG_EBRACK 7
#define REG_EPAREN 8
#define REG_EBRACE 9
#define REG_BADBR 10
#define REG_ERANGE 11
#define REG_ESPACE 12
#define REG_BADRPT 13

int lumo_regcomp(lumo_regex_t *preg, const char *pattern, int cflags);
int lumo_regexec(const lumo_regex_t *preg, const char *string, size_t nmatch,
                 lumo_regmatch_t *pmatch, int eflags);
void lumo_regfree(lumo_regex_t *preg);
// The message of an error code, cut to size bytes; returns the size it needs.
size_t lumo_regerror(int errcode, const lumo_regex_t *preg, char *buf, size_t size);

LUMO_END_DECLS

#endif
