// The readahead plug-in: a buffered reader over an open file.
#ifndef LUMO_READAHEAD_H
#define LUMO_READAHEAD_H 1

#include <lumo/file.h>
#include <lumo/types.h>

#define LUMO_READAHEAD_DEFAULT_BLOCK 8192U
#define LUMO_READAHEAD_MAX_BLOCK 1048576U

LUMO_BEGIN_DECLS

// Wraps the file (block size 0 means the default); nothing on allocation
// failure, and then the given file stays open.
LUMO_EXPORT lumo_file_t lumo_readahead_open(lumo_file_t file, lumo_size_t block_size);
// Opens the file by name and wraps it; closes it when the wrapping fails.
LUMO_EXPORT lumo_file_t lumo_buffile_open(const char *name, lumo_file_type_t type,
                                          lumo_size_t block_size);

LUMO_END_DECLS

#endif
