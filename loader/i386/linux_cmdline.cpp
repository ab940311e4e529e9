// Command arguments joined into one kernel command line, quoted so that
// the kernel splits it back into the same arguments.
#include <lumo/linux.h>
#include <lumo/misc.h>
#include <lumo/verify.h>

namespace {

// Joins arguments in two passes: one finds the escaped and quoted length of an argument, which the
// size function sums up for the caller's buffer, and the building function measures again so that
// it can stop before an argument that would overrun the buffer.
bool needs_backslash(char c) { return c == '\'' || c == '\\' || c == '"'; }

struct escaped {
  lumo_size_t length;
  bool quoted;
};

escaped measure(const char *arg) {
  escaped e = {0, false};
  for (const char *p = arg; *p; p++) {
    e.length += needs_backslash(*p) ? 2 : 1;
    if (*p == ' ')
      e.quoted = true;
  }
  if (e.quoted)
    e.length += 2;
  return e;
}

} // namespace

LUMO_EXTERN_C lumo_size_t lumo_loader_cmdline_size(int argc, char *argv[]) {
  lumo_size_t size = 0;
  for (int i = 0; i < argc; i++)
    size += measure(argv[i]).length + 1;
  // With no arguments the terminator still needs its byte.
  return size ? size : 1;
}

LUMO_EXTERN_C lumo_err_t lumo_create_loader_cmdline(int argc, char *argv[], char *buf,
                                                    lumo_size_t size,
                                                    enum lumo_verify_string_type type) {
  char *out = buf;
  lumo_size_t left = size;
  for (int i = 0; i < argc; i++) {
    escaped e = measure(argv[i]);
    // An argument goes in whole or not at all, and the cut ends the list. The extra byte is its
    // separator: a b takes 3 + 2 quotes + 1 = 6 bytes.
    if (left < e.length + 1)
      break;
    if (e.quoted)
      *out++ = '"';
    for (const char *p = argv[i]; *p; p++) {
      if (needs_backslash(*p))
        *out++ = '\\';
      *out++ = *p;
    }
    if (e.quoted)
      *out++ = '"';
    *out++ = ' ';
    left -= e.length + 1;
  }
  // The last separator becomes the terminator.
  if (out != buf)
    out--;
  if (size)
    *out = 0;
  return lumo_verify_string(buf, type);
}
