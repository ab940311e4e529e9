// <regex.h> of musl's regex files: the interface of <lumo/regex.h> under
// the standard names, so that the functions and types musl defines come out
// with the lumo_ prefix, and host tests can link them beside the host's own.
#ifndef LUMO_SHIM_MUSL_REGEX_H
#define LUMO_SHIM_MUSL_REGEX_H 1

// musl's internal <features.h>, which its <regex.h> brings, defines this for
// tre.h; the host's <features.h> must stay the host's.
#define hidden __attribute__((__visibility__("hidden")))

#define regex_t lumo_regex_t
#define regmatch_t lumo_regmatch_t
#define regoff_t lumo_regoff_t
#define regcomp lumo_regcomp
#define regexec lumo_regexec
#define regfree lumo_regfree
#define regerror lumo_regerror

#include <lumo/regex.h>

#endif
