// Shared by the environment-block commands: opening the block file named by
// the "file" option or by `prefix`, and reading it whole into a block.
#ifndef LUMO_COMMANDS_VARBLOCK_INTERNAL_H
#define LUMO_COMMANDS_VARBLOCK_INTERNAL_H 1

#include <lumo/envblk.h>
#include <lumo/file.h>
#include <lumo/optcall.h>

enum { VARBLOCK_OPTION_FILE, VARBLOCK_OPTION_SKIP_SIG };

// The option "file" alone, as save_env takes it.
extern const lumo_arg_option varblock_file_option[];

// Opens the block file of the command's "file" option, or `prefix`/lumoenv.
lumo_file_t varblock_open_file(const char *option, lumo_file_type_t type);

// The whole file as a block, or none: a file that yields fewer bytes than
// its size fails with "premature end of file %s" (unless the read set an
// error of its own), a bad block with "invalid environment block".
lumo_envblk_t varblock_read(lumo_file_t file);

lumo_err_t varblock_save(lumo_optcall_context *ctxt, int argc, char **argv);

#endif
