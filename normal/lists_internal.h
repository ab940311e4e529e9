// The list files under the prefix: what normal mode calls to read them,
// and what their readers share.
#ifndef LUMO_NORMAL_LISTS_INTERNAL_H
#define LUMO_NORMAL_LISTS_INTERNAL_H 1

#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/types.h>

LUMO_BEGIN_DECLS

// The list files that make commands, file systems, digests, ciphers and
// terminals load their plug-ins on first use, each read from PREFIX/i386-efi.
void read_command_list(const char *prefix);
void read_fs_list(const char *prefix);
void read_crypto_list(const char *prefix);
void read_terminal_list(const char *prefix);
// Reads the list files under the current prefix, and under every new
// prefix before it is stored.
void lumo_normal_lists_watch_prefix(void);
// Removes the placeholder commands, the lists and the autoload hook.
void lumo_normal_lists_fini(void);

LUMO_END_DECLS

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
// Gives the placeholder of that name (its first name_len bytes) a copy of
// the usage line its plug-in registers the command with.
void set_placeholder_usage(const char *name, lumo_size_t name_len, const char *usage);
// Removes the placeholder commands of command.lst.
void remove_placeholders();
// Drops the file-system module list, the terminal lists and the crypto
// providers.
void free_fs_list();
void free_terminal_lists();
void free_crypto_list();

// A cursor over one line of a list file: every step checks the end of the
// line, so the parsers never read past it.
class line_cursor {
public:
  explicit line_cursor(const char *line) : p_(line), end_(line + lumo_strlen(line)) {}

  bool done() const { return p_ == end_; }
  char peek() const { return done() ? '\0' : *p_; }
  const char *position() const { return p_; }
  void advance() {
    if (!done())
      p_++;
  }
  void skip_space() {
    while (!done() && lumo_isspace(*p_))
      p_++;
  }
  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t')
      p_++;
  }
  // Moves to the next c; false, staying put, when the line has none.
  bool find(char c) {
    for (const char *q = p_; q != end_; q++)
      if (*q == c) {
        p_ = q;
        return true;
      }
    return false;
  }
  // A copy of the rest of the line.
  char *copy_rest() const { return lumo_strndup(p_, lumo_size_t(end_ - p_)); }

private:
  const char *p_;
  const char *end_;
};

inline bool is_printable(char c) { return c >= 0x21 && c <= 0x7e; }

} // namespace lumo::lists

#endif
