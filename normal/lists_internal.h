// Shared by the readers of the list files under the prefix.
#ifndef LUMO_NORMAL_LISTS_INTERNAL_H
#define LUMO_NORMAL_LISTS_INTERNAL_H 1

#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/mm.h>
#include <lumo/normal.h>

namespace lumo::lists {

// Opens "PREFIX/i386-efi/NAME"; none when the prefix is unset or the file
// cannot be opened.
lumo_file_t open_list(const char *prefix, const char *name);

bool module_loaded(const char *name);

// Hands every line of the file to fn and closes the file.
template <typename Fn> void each_line(lumo_file_t file, Fn fn) {
  while (char *line = lumo_file_getline(file)) {
    fn(line);
    lumo_free(line);
  }
  lumo_file_close(file);
}

// Reads the list NAME under the prefix: when the file opens, what the list
// read before gave is dropped (drop) and fn gets every line.  Neither a
// missing list nor a bad line leaves an error behind.
template <typename Drop, typename Fn>
void read_list(const char *prefix, const char *name, Drop drop, Fn fn) {
  if (lumo_file_t file = open_list(prefix, name)) {
    drop();
    each_line(file, fn);
  }
  lumo_errno = LUMO_ERR_NONE;
}

// A placeholder command under the first name_len bytes of name for the
// plug-in modname.
lumo_err_t register_placeholder(const char *name, lumo_size_t name_len,
                                const char *modname, int prio);
// Removes the placeholder commands of command.lst.
void remove_placeholders();
// Drops the file-system module list and the terminal lists.
void free_fs_list();
void free_terminal_lists();

} // namespace lumo::lists

#endif
