// fs.lst: one file-system plug-in per line.  When no loaded file system
// recognises a device, the kernel asks the hook below for one more.
#include <lumo/dl.h>
#include <lumo/err.h>
#include <lumo/fs.h>
#include <lumo/misc.h>
#include <lumo/normal.h>

#include "lists_internal.h"

namespace {

struct fs_module {
  fs_module *next;
  char *name;
};

// Taken from the head, added at the tail, so the file's order is kept.
fs_module *modules;
fs_module **modules_tail = &modules;

void drop_first() {
  fs_module *m = modules;
  modules = m->next;
  if (!modules)
    modules_tail = &modules;
  lumo_free(m->name);
  lumo_free(m);
}

void add_module(const char *line) {
  lumo::lists::line_cursor c(line);
  c.skip_space();
  const char *start = c.position();
  const char *end = start;
  for (; !c.done(); c.advance())
    if (!lumo_isspace(c.peek()))
      end = c.position() + 1;
  if (end == start)
    return;
  auto *m = static_cast<fs_module *>(lumo_zalloc(sizeof(fs_module)));
  char *name = m ? lumo_strndup(start, lumo_size_t(end - start)) : nullptr;
  if (!name) {
    lumo_free(m);
    lumo_errno = LUMO_ERR_NONE;
    return;
  }
  m->name = name;
  *modules_tail = m;
  modules_tail = &m->next;
}

// Loads the next listed plug-in that is not loaded yet; 1 when one was.
int autoload_fs(void) {
  while (modules) {
    lumo_dl_t mod = nullptr;
    if (!lumo::lists::module_loaded(modules->name)) {
      mod = lumo_dl_load(modules->name);
      if (!mod)
        lumo_print_error();
    }
    drop_first();
    if (mod)
      return 1;
  }
  return 0;
}

} // namespace

namespace lumo::lists {

void free_fs_list() {
  while (modules)
    drop_first();
}

} // namespace lumo::lists

void read_fs_list(const char *prefix) {
  lumo_fs_autoload_hook = nullptr;
  lumo::lists::read_list(prefix, "fs.lst", lumo::lists::free_fs_list, add_module);
  lumo_fs_autoload_hook = autoload_fs;
}
