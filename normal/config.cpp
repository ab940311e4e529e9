// Reading the configuration file: its lines go one by one to the script
// engine, with config_file and config_directory naming the file meanwhile.
#include <lumo/env.h>
#include <lumo/err.h>
#include <lumo/file.h>
#include <lumo/menu.h>
#include <lumo/misc.h>
#include <lumo/mm.h>
#include <lumo/normal.h>
#include <lumo/normal_term.h>
#include <lumo/readahead.h>
#include <lumo/script.h>

#include "lists_internal.h"

char *lumo_file_getline(lumo_file_t file) {
  lumo_size_t size = 64, used = 0;
  char *line = static_cast<char *>(lumo_malloc(size));
  if (!line)
    return nullptr;
  bool read_any = false;
  char c;
  lumo_ssize_t got;
  while ((got = lumo_file_read(file, &c, 1)) == 1) {
    read_any = true;
    if (c == '\n')
      break;
    if (c == '\r')
      continue;
    if (used + 1 == size) {
      char *grown = static_cast<char *>(lumo_realloc(line, size * 2));
      if (!grown) {
        lumo_free(line);
        return nullptr;
      }
      line = grown;
      size *= 2;
    }
    line[used++] = c;
  }
  if (got < 0 || !read_any) {
    lumo_free(line);
    return nullptr;
  }
  line[used] = '\0';
  return line;
}

namespace {

// A configuration file being read, with the position its parse errors
// name.
struct config_reader {
  lumo_file_t file;
  lumo_script_source source;
};

// Lines starting with '#' never reach the engine, continuation lines
// included, but are counted; at the end no line and the pending error.
lumo_err_t config_getline(char **line, int, void *data) {
  auto *reader = static_cast<config_reader *>(data);
  for (;;) {
    *line = lumo_file_getline(reader->file);
    if (!*line)
      return lumo_errno;
    reader->source.line++;
    if ((*line)[0] != '#')
      return lumo_errno;
    lumo_free(*line);
  }
}

// The file's name without its device and directories.
const char *base_name(const char *path) {
  const char *name = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == ')')
      name = p + 1;
  return name;
}

// A variable's value to be put back afterwards; none when it was unset.
struct Saved {
  const char *name;
  char *value;
};

Saved save(const char *name) {
  const char *value = lumo_env_get(name);
  return {name, value ? lumo_strdup(value) : nullptr};
}

void restore(Saved &saved) {
  if (saved.value)
    lumo_env_set(saved.name, saved.value);
  else
    lumo_env_unset(saved.name);
  lumo_free(saved.value);
}

void name_config(const char *config) {
  const char *root = lumo_env_get("root");
  char *file = config[0] == '(' ? lumo_strdup(config)
                                : lumo_xasprintf("(%s)%s", root ? root : "", config);
  if (!file)
    return;
  lumo_env_set("config_file", file);
  char *slash = lumo_strrchr(file, '/');
  if (slash)
    *slash = '\0';
  lumo_env_set("config_directory", file);
  lumo_env_export("config_file");
  lumo_env_export("config_directory");
  lumo_free(file);
}

// False when the file cannot be opened.
bool run_file(const char *config) {
  lumo_file_t file = lumo_buffile_open(config, LUMO_FILE_TYPE_CONFIG, 0);
  if (!file)
    return false;
  config_reader reader = {file, {base_name(config), 0}};
  Saved file_var = save("config_file");
  Saved dir_var = save("config_directory");
  name_config(config);
  for (;;) {
    lumo_print_error();
    lumo_errno = LUMO_ERR_NONE;
    char *line;
    if (config_getline(&line, 0, &reader) || !line) {
      lumo_free(line);
      break;
    }
    lumo_normal_parse_file_line(line, config_getline, &reader, &reader.source);
    lumo_free(line);
  }
  restore(file_var);
  restore(dir_var);
  lumo_file_close(file);
  return true;
}

// The menu of the current context, made empty when there is none.
lumo_menu_t context_menu(void) {
  lumo_menu_t menu = lumo_env_get_menu();
  if (!menu) {
    menu = static_cast<lumo_menu_t>(lumo_zalloc(sizeof(lumo_menu)));
    if (menu)
      lumo_env_set_menu(menu);
  }
  return menu;
}

} // namespace

// The message catalogs come with the plug-in that reads them.  The entries
// the file defines go to the current context's menu, which is shown unless
// the file only adds to it; a nested file's menu goes once shown.  Errors
// the file printed stay on the screen until a key or a timeout, before
// the menu and its countdown replace them.
lumo_err_t lumo_normal_execute(const char *config, int nested, int batch) {
  if (!nested)
    lumo_normal_lists_watch_prefix();
  if (!config || !context_menu())
    return LUMO_ERR_NONE;
  unsigned printed = lumo_err_printed_errors;
  bool opened = run_file(config);
  // The configuration may be missing; a file asked for by name may not.
  if (!opened && nested)
    return lumo_errno;
  lumo_errno = LUMO_ERR_NONE;
  if (!opened || batch)
    return LUMO_ERR_NONE;
  if (lumo_err_printed_errors != printed)
    lumo_wait_after_message();
  lumo_menu_t menu = lumo_env_get_menu();
  if (!menu || menu->size <= 0)
    return LUMO_ERR_NONE;
  lumo_show_menu(menu, nested, 0);
  if (nested)
    lumo_normal_free_menu(menu);
  return LUMO_ERR_NONE;
}
