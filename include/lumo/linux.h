// The Linux loader's command-line builder, offered to other loaders.
#ifndef LUMO_LINUX_H
#define LUMO_LINUX_H 1

#include <lumo/types.h>
#include <lumo/verify.h>

LUMO_BEGIN_DECLS

// Writes the arguments into buf as one line of at most size bytes,
// terminator included: separated by spaces, an argument with a space in
// double quotes, a backslash before every apostrophe, backslash and double
// quote.  The first argument that does not fit ends the line.  Then the
// verifiers check the line as a string of that kind.
LUMO_EXPORT lumo_err_t lumo_create_loader_cmdline(int argc, char *argv[], char *buf,
                                                  lumo_size_t size,
                                                  enum lumo_verify_string_type type);
// The buffer size the whole line needs, at least 1.
LUMO_EXPORT lumo_size_t lumo_loader_cmdline_size(int argc, char *argv[]);

LUMO_END_DECLS

#endif
